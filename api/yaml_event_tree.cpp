#include "api/yaml_event_tree.h"

#include <algorithm>
#include <map>
#include <sstream>

#include <yaml-cpp/eventhandler.h>
#include <yaml-cpp/yaml.h>

#include "api/yaml_splice_refused.h"

namespace norvak::oxa {

namespace {

// The byte order mark is not part of the text the YAML library reads, so its marks count
// from after it.
std::size_t BomLength(const std::string& text) {
  return text.compare(0, 3, "\xEF\xBB\xBF") == 0 ? 3 : 0;
}

using Tree = YamlEventTree;

// What the YAML library takes as text where other readers end a line (a carriage return alone;
// next line, line and paragraph separators, line ends to YAML 1.1 readers), so that the two
// would read different keys and values; nullptr when the text has none.
const char* ForeignLineEnd(const std::string& text) {
  for (std::size_t cr = text.find('\r'); cr != std::string::npos; cr = text.find('\r', cr + 1)) {
    if (cr + 1 == text.size() || text[cr + 1] != '\n') {
      return "a carriage return without a line feed";
    }
  }
  if (text.find("\xC2\x85") != std::string::npos) return "a next line character";
  if (text.find("\xE2\x80\xA8") != std::string::npos ||
      text.find("\xE2\x80\xA9") != std::string::npos) {
    return "a line or paragraph separator";
  }
  return nullptr;
}

// Builds the tree from the parser's events; `offset` turns the parser's marks into offsets
// in the file's bytes.
class TreeBuilder : public YAML::EventHandler {
 public:
  TreeBuilder(Tree& tree, std::size_t offset) : tree_(tree), offset_(offset) {}

  void OnDocumentStart(const YAML::Mark& mark) override {
    // Some malformed texts make the parser report empty documents at one place without end.
    if (mark.pos == last_document_) throw YAML::ParserException(mark, "no further document");
    last_document_ = mark.pos;
    anchors_.clear();
    stack_.clear();
  }
  void OnDocumentEnd() override {}
  void OnNull(const YAML::Mark& mark, YAML::anchor_t anchor) override {
    Add(Tree::kNull, mark, "", anchor);
  }
  void OnAlias(const YAML::Mark& mark, YAML::anchor_t anchor) override {
    const int i = Add(Tree::kAlias, mark, "", 0);
    const auto found = anchors_.find(anchor);
    if (found == anchors_.end()) throw YAML::ParserException(mark, "unknown anchor");
    tree_.nodes[i].target = found->second;
    tree_.nodes[found->second].referenced = true;
  }
  void OnScalar(const YAML::Mark& mark, const std::string& tag, YAML::anchor_t anchor,
                const std::string& value) override {
    const int i = Add(Tree::kScalar, mark, tag, anchor);
    tree_.nodes[i].value = value;
  }
  void OnSequenceStart(const YAML::Mark& mark, const std::string& tag, YAML::anchor_t anchor,
                       YAML::EmitterStyle::value style) override {
    Open(Add(Tree::kSeq, mark, tag, anchor), style);
  }
  void OnSequenceEnd() override { stack_.pop_back(); }
  void OnMapStart(const YAML::Mark& mark, const std::string& tag, YAML::anchor_t anchor,
                  YAML::EmitterStyle::value style) override {
    Open(Add(Tree::kMap, mark, tag, anchor), style);
  }
  void OnMapEnd() override { stack_.pop_back(); }

 private:
  int Add(Tree::Kind kind, const YAML::Mark& mark, const std::string& tag, YAML::anchor_t anchor) {
    const int i = static_cast<int>(tree_.nodes.size());
    Tree::Node node;
    node.kind = kind;
    node.start = static_cast<std::size_t>(std::max(mark.pos, 0)) + offset_;
    node.tag = tag;
    node.parent = stack_.empty() ? -1 : stack_.back();
    tree_.nodes.push_back(std::move(node));
    if (stack_.empty()) {
      tree_.documents.push_back(i);
    } else {
      tree_.nodes[stack_.back()].children.push_back(i);
    }
    if (anchor != 0) anchors_[anchor] = i;
    return i;
  }
  void Open(int i, YAML::EmitterStyle::value style) {
    tree_.nodes[i].flow = style == YAML::EmitterStyle::Flow;
    stack_.push_back(i);
  }

  Tree& tree_;
  std::size_t offset_;
  std::vector<int> stack_;
  std::map<YAML::anchor_t, int> anchors_;
  int last_document_ = -1;
};

}  // namespace

bool YamlEventTree::AnyReferenced(int i) const {
  if (nodes[i].referenced) return true;
  for (int c : nodes[i].children) {
    if (AnyReferenced(c)) return true;
  }
  return false;
}

std::vector<int> YamlEventTree::Lookup(int map, const std::string& key) const {
  std::vector<int> found;
  const auto& c = nodes[map].children;
  for (std::size_t k = 0; k + 1 < c.size(); k += 2) {
    const int resolved = Resolve(c[k]);
    if (resolved >= 0 && nodes[resolved].kind == kScalar && nodes[resolved].value == key &&
        !IsMergeKey(c[k])) {
      found.push_back(c[k + 1]);
    }
  }
  return found;
}

bool YamlEventTree::MergesIn(int map, const std::string& key, int depth) const {
  if (depth > 64) return true;  // a cycle cannot be ruled out: assume it does
  const auto& c = nodes[map].children;
  for (std::size_t k = 0; k + 1 < c.size(); k += 2) {
    if (!IsMergeKey(c[k])) continue;
    std::vector<int> sources;
    const int v = Resolve(c[k + 1]);
    if (v < 0) continue;
    if (nodes[v].kind == kMap) sources.push_back(v);
    if (nodes[v].kind == kSeq) {
      for (int s : nodes[v].children) sources.push_back(Resolve(s));
    }
    for (int s : sources) {
      if (s < 0 || nodes[s].kind != kMap) continue;
      if (!Lookup(s, key).empty() || MergesIn(s, key, depth + 1)) return true;
    }
  }
  return false;
}

std::unique_ptr<YamlEventTree> YamlEventTree::Parse(const std::string& text) {
  if (text.find('\0') != std::string::npos || text.compare(0, 2, "\xFE\xFF") == 0 ||
      text.compare(0, 2, "\xFF\xFE") == 0) {
    throw YamlSpliceRefused("text that is not UTF-8");
  }
  const char* line_end = ForeignLineEnd(text);
  if (line_end != nullptr) {
    throw YamlSpliceRefused(std::string("line ends the YAML reader does not take (") + line_end +
                            ")");
  }
  auto tree = std::make_unique<Tree>();
  std::istringstream in(text);
  YAML::Parser parser(in);
  TreeBuilder builder(*tree, BomLength(text));
  while (parser.HandleNextDocument(builder)) {
  }
  return tree;
}

}  // namespace norvak::oxa
