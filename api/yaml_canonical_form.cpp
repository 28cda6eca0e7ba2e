#include "api/yaml_canonical_form.h"

#include "api/yaml_node_text_scanner.h"

namespace norvak::oxa {

YamlCanonicalForm::YamlCanonicalForm(
    const Tree& tree, const std::string& text, const std::map<int, std::string>& replaced,
    const std::map<int, std::vector<std::pair<std::string, std::string>>>& appended)
    : tree_(tree),
      text_(text),
      replaced_(replaced),
      appended_(appended),
      paths_(tree.nodes.size()) {
  for (std::size_t d = 0; d < tree.documents.size(); ++d) {
    Paths(tree.documents[d], std::to_string(d));
  }
}

std::string YamlCanonicalForm::Text() const {
  std::string out;
  for (int root : tree_.documents) {
    Write(root, out);
    out += '\n';
  }
  return out;
}

void YamlCanonicalForm::Paths(int i, const std::string& path) {
  paths_[i] = path;
  const auto& c = tree_.nodes[i].children;
  for (std::size_t k = 0; k < c.size(); ++k) Paths(c[k], path + "/" + std::to_string(k));
}

void YamlCanonicalForm::Scalar(const std::string& tag, const std::string& value, std::string& out) {
  out += "S" + std::to_string(tag.size()) + ":" + tag + std::to_string(value.size()) + ":" + value;
}

void YamlCanonicalForm::Appended(int i, std::string& out) const {
  const auto appended = appended_.find(i);
  if (appended == appended_.end()) return;
  for (const auto& [key, value] : appended->second) {
    Scalar("?", key, out);
    Scalar("?", value, out);
  }
}

void YamlCanonicalForm::Write(int i, std::string& out) const {
  const auto replaced = replaced_.find(i);
  if (replaced != replaced_.end()) {
    Scalar("?", replaced->second, out);
    return;
  }
  // An anchor shows only in the aliases that point at it: one that no alias reads any more
  // (its alias was a value replaced) changes nothing.
  const Tree::Node& node = tree_.nodes[i];
  switch (node.kind) {
    case Tree::kScalar: {
      Scalar(node.tag, node.value, out);
      // A literal or folded scalar reads the same when its bytes are the same: the YAML
      // library's own reading of its line breaks is not relied on.
      const YamlNodeTextScanner scan(text_, tree_);
      const std::size_t p = scan.SkipProperties(node.start);
      if (p < text_.size() && (text_[p] == '|' || text_[p] == '>')) {
        const std::size_t end = scan.ValueEnd(i);
        if (end != YamlNodeTextScanner::kNone && end > node.start) {
          const std::string bytes = text_.substr(node.start, end - node.start);
          out += "B" + std::to_string(bytes.size()) + ":" + bytes;
        }
      }
      return;
    }
    case Tree::kNull:
      // An empty entry that values were written into reads as a flow mapping of them.
      if (appended_.count(i) == 0) {
        out += "N";
        return;
      }
      out += "Mf1:?(";
      Appended(i, out);
      out += ")";
      return;
    case Tree::kAlias:
      out += "*" + paths_[node.target] + ";";
      return;
    case Tree::kMap:
    case Tree::kSeq: {
      out += node.kind == Tree::kMap ? "M" : "Q";
      out += node.flow ? "f" : "b";
      out += std::to_string(node.tag.size()) + ":" + node.tag + "(";
      for (int c : node.children) Write(c, out);
      Appended(i, out);
      out += ")";
      return;
    }
  }
}

}  // namespace norvak::oxa
