// Writing values into a YAML text without rewriting it: the new values are spliced into the
// original bytes, so comments, quoting, styles, key order, anchors, other documents, line ends
// and a byte order mark all stay as they were. Not installed.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "api/spliced_text.h"
#include "api/yaml_splice_refused.h"

namespace norvak::oxa {

struct YamlEventTree;

// The entries of one mapping of a YAML text (a "section": the value of a key of a document's
// root mapping), whose own mappings get values written into them.
class YamlValueSplice {
 public:
  // Parses `text` (UTF-8, a byte order mark allowed). Throws YAML::Exception when it is not
  // YAML, and YamlSpliceRefused, its message naming what the text holds, when it is not UTF-8
  // text or holds what other readers take as a line end and the YAML library as text.
  explicit YamlValueSplice(std::string text);
  ~YamlValueSplice();
  YamlValueSplice(const YamlValueSplice&) = delete;
  YamlValueSplice& operator=(const YamlValueSplice&) = delete;

  // Selects the value of `key` in the first document's root mapping; false when it has none.
  // Throws YamlSpliceRefused when the mapping has the key more than once.
  bool SelectSection(const std::string& key);

  // Writes `values` (key and YAML text of a plain scalar) into the entry named `entry` of the
  // selected section: an existing key's value is replaced whole (quotes, tag, alias included;
  // of a literal or folded scalar, the header and content, not the comment after the header),
  // a missing key is appended in the entry's own style (flow or block); an empty entry becomes
  // a flow mapping of the values. Returns false when the
  // section has no such entry (or is empty). Throws YamlSpliceRefused, before anything is
  // changed, when the section is not a mapping, or the entry is not a mapping, is named more
  // than once, is shared through an alias or anchor, holds a merge key, or may come from a
  // merge key, or a value's key is there more than once or the value cannot be replaced on its
  // own. An entry written again takes the values of both writes, the later one's where they
  // share a key.
  bool Write(const std::string& entry,
             const std::vector<std::pair<std::string, std::string>>& values);

  // The text with every write applied. Throws YamlSpliceRefused when a replaced range may hold
  // a comment, or the result does not read back as the original with exactly those values
  // written.
  std::string Result() const;

 private:
  // The parsed text: nodes with the offsets where their text starts.
  using Tree = YamlEventTree;
  std::string text_;
  std::unique_ptr<Tree> tree_;
  std::string section_name_;
  int section_ = -1;
  // What is written into one entry: its splices, and what the result must read back as (the
  // value nodes replaced, the pairs appended).
  struct Plan {
    std::vector<std::pair<std::string, std::string>> values;
    std::vector<TextSplice> edits;
    std::vector<std::pair<int, std::string>> replaced;
    std::vector<std::pair<std::string, std::string>> appended;
  };
  std::map<int, Plan> plans_;  // by the entry's node
};

}  // namespace norvak::oxa
