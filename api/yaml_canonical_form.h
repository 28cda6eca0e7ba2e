// A canonical form of a YAML event tree, for the splice's read-back check: the spliced text is
// parsed again and its form must equal the original's with the intended changes applied, so a
// splice that would change anything else is refused. Not installed.
#pragma once

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "api/yaml_event_tree.h"

namespace norvak::oxa {

// A form of the tree in which two trees compare equal when they read the same: kinds, tags,
// values, styles, the nodes that aliases point at, and the bytes of each literal or folded
// scalar of `text` (the text of `tree`) up to the end of its value, so that its line breaks
// need not be read right by the YAML library; `replaced` and `appended` are the changes to
// apply on the way.
class YamlCanonicalForm {
 public:
  using Tree = YamlEventTree;

  YamlCanonicalForm(
      const Tree& tree, const std::string& text, const std::map<int, std::string>& replaced,
      const std::map<int, std::vector<std::pair<std::string, std::string>>>& appended);

  // The form as text: equal for two trees that read the same.
  std::string Text() const;

 private:
  void Paths(int i, const std::string& path);

  static void Scalar(const std::string& tag, const std::string& value, std::string& out);

  // The pairs appended to node `i`, as plain keys and values.
  void Appended(int i, std::string& out) const;

  void Write(int i, std::string& out) const;

  const Tree& tree_;
  const std::string& text_;
  const std::map<int, std::string>& replaced_;
  const std::map<int, std::vector<std::pair<std::string, std::string>>>& appended_;
  std::vector<std::string> paths_;
};

}  // namespace norvak::oxa
