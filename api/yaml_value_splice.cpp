#include "api/yaml_value_splice.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <sstream>

#include <yaml-cpp/eventhandler.h>
#include <yaml-cpp/yaml.h>

namespace norvak::oxa {

namespace {

constexpr std::size_t kNone = std::string::npos;

bool IsBlank(char c) {
  return c == ' ' || c == '\t';
}
bool IsBreak(char c) {
  return c == '\n' || c == '\r';
}
bool IsSpace(char c) {
  return IsBlank(c) || IsBreak(c);
}
bool IsFlowIndicator(char c) {
  return c == ',' || c == '[' || c == ']' || c == '{' || c == '}';
}

// The byte order mark is not part of the text the YAML library reads, so its marks count
// from after it.
std::size_t BomLength(const std::string& text) {
  return text.compare(0, 3, "\xEF\xBB\xBF") == 0 ? 3 : 0;
}

}  // namespace

struct YamlValueSplice::Tree {
  enum Kind { kScalar, kNull, kAlias, kMap, kSeq };
  struct Node {
    Kind kind = kNull;
    std::size_t start = 0;  // byte offset of its first character, properties included
    std::string tag;
    bool flow = false;  // a flow collection
    std::string value;
    int target = -1;          // an alias: the anchored node
    bool referenced = false;  // the target of an alias
    int parent = -1;
    std::vector<int> children;  // a mapping: key and value alternately
  };
  std::vector<Node> nodes;
  std::vector<int> documents;

  int Resolve(int i) const {
    while (i >= 0 && nodes[i].kind == kAlias) i = nodes[i].target;
    return i;
  }
  bool InFlow(int i) const { return nodes[i].parent >= 0 && nodes[nodes[i].parent].flow; }
  // A plain scalar "<<" as a key: the merge key.
  bool IsMergeKey(int key) const {
    const Node& k = nodes[key];
    return k.kind == kScalar && k.value == "<<" &&
           (k.tag == "?" || k.tag == "tag:yaml.org,2002:merge");
  }
  bool AnyReferenced(int i) const {
    if (nodes[i].referenced) return true;
    for (int c : nodes[i].children) {
      if (AnyReferenced(c)) return true;
    }
    return false;
  }
  // The value nodes of `map` whose key reads as `key`.
  std::vector<int> Lookup(int map, const std::string& key) const {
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
  // True when a merge key of `map` brings in an entry `key`, through any depth of merges.
  bool MergesIn(int map, const std::string& key, int depth = 0) const {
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
};

namespace {

using Tree = YamlValueSplice::Tree;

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

std::unique_ptr<Tree> Parse(const std::string& text) {
  if (text.find('\0') != std::string::npos || text.compare(0, 2, "\xFE\xFF") == 0 ||
      text.compare(0, 2, "\xFF\xFE") == 0) {
    throw YamlSpliceRefused("The template YAML is not UTF-8 text");
  }
  auto tree = std::make_unique<Tree>();
  std::istringstream in(text);
  YAML::Parser parser(in);
  TreeBuilder builder(*tree, BomLength(text));
  while (parser.HandleNextDocument(builder)) {
  }
  return tree;
}

// Finding where a node's text ends, from where the parser says it starts. Every result is
// checked afterwards by reading the new text back, so a form these scans misjudge is refused,
// never written.
class Scanner {
 public:
  Scanner(const std::string& text, const Tree& tree) : t_(text), n_(text.size()), tree_(tree) {}

  // Past the node's properties (tag and anchor) and the blanks after them.
  std::size_t SkipProperties(std::size_t p) const {
    while (p < n_ && (t_[p] == '!' || t_[p] == '&')) {
      while (p < n_ && !IsSpace(t_[p])) ++p;
      while (p < n_ && IsBlank(t_[p])) ++p;
    }
    return p;
  }

  std::size_t Column(std::size_t p) const {
    const std::size_t line = t_.find_last_of("\r\n", p == 0 ? 0 : p - 1);
    return (line == kNone || p == 0) ? p : p - line - 1;
  }

  // The column of the keys of a block mapping (of the items of a block sequence).
  std::size_t Indent(int collection) const {
    const auto& c = tree_.nodes[collection].children;
    return c.empty() ? 0 : Column(tree_.nodes[c.front()].start);
  }

  // Past the last character of node `i`; kNone when it cannot be told. `indent` is the
  // indentation of the block collection that holds it.
  std::size_t NodeEnd(int i) const {
    const Tree::Node& node = tree_.nodes[i];
    const bool flow = tree_.InFlow(i);
    const std::size_t indent = node.parent >= 0 ? Indent(node.parent) : 0;
    const std::size_t p = SkipProperties(node.start);
    if (p >= n_) return kNone;
    switch (node.kind) {
      case Tree::kAlias: {
        if (t_[p] != '*') return kNone;
        std::size_t e = p + 1;
        while (e < n_ && !IsSpace(t_[e]) && !(flow && IsFlowIndicator(t_[e]))) ++e;
        return e;
      }
      case Tree::kScalar:
        if (t_[p] == '"' || t_[p] == '\'') return QuotedEnd(p);
        if (t_[p] == '|' || t_[p] == '>') return flow ? kNone : BlockScalarEnd(p, indent);
        return PlainEnd(p, flow, IsKey(i) ? kNone : indent);
      case Tree::kMap:
      case Tree::kSeq: {
        if (node.flow) return t_[p] == '{' || t_[p] == '[' ? FlowEnd(p, nullptr) : kNone;
        if (node.children.empty()) return kNone;
        const int last = node.children.back();
        if (tree_.nodes[last].kind != Tree::kNull) return NodeEnd(last);
        if (node.kind != Tree::kMap) return kNone;
        bool colon = false;
        const std::size_t e = AfterKey(node.children[node.children.size() - 2], colon);
        return colon ? e : kNone;
      }
      case Tree::kNull:
        return kNone;
    }
    return kNone;
  }

  std::size_t SkipBlanks(std::size_t p) const {
    while (p < n_ && IsBlank(t_[p])) ++p;
    return p;
  }

  // Past the text of the null value `null` written after its key's colon at `p`; kNone when
  // nothing is written there (up to a line break, a comment or, in a flow collection, an
  // indicator).
  std::size_t WrittenNullEnd(std::size_t p, int null) const {
    const bool flow = tree_.InFlow(null);
    p = SkipBlanks(p);
    if (p >= n_ || IsBreak(t_[p]) || t_[p] == '#' || (flow && IsFlowIndicator(t_[p]))) return kNone;
    bool more = false;
    return PlainLine(SkipProperties(p), flow, more);
  }

  // Past the key `key` and, when there is one, past the colon after it (`colon` true).
  std::size_t AfterKey(int key, bool& colon) const {
    colon = false;
    std::size_t e = NodeEnd(key);
    if (e == kNone) return kNone;
    std::size_t q = e;
    while (q < n_ && IsBlank(t_[q])) ++q;
    if (q < n_ && t_[q] == ':') {
      colon = true;
      return q + 1;
    }
    return e;
  }

  // Past the bracket that closes the one at `p`; `last` gets the end of the last character
  // of its content outside comments (just past `p` when it holds none).
  std::size_t FlowEnd(std::size_t p, std::size_t* last) const {
    int depth = 0;
    std::size_t significant = p + 1;
    for (std::size_t i = p; i < n_; ++i) {
      const char c = t_[i];
      if (c == '#' && i > 0 && IsSpace(t_[i - 1])) {
        while (i + 1 < n_ && !IsBreak(t_[i + 1])) ++i;
        continue;
      }
      if ((c == '"' || c == '\'') && i > 0 && std::strchr(" \t\r\n{[,:", t_[i - 1]) != nullptr) {
        const std::size_t e = QuotedEnd(i);
        if (e == kNone) return kNone;
        i = e - 1;
        significant = e;
        continue;
      }
      if (c == '{' || c == '[') {
        if (depth++ > 0) significant = i + 1;
        continue;
      }
      if (c == '}' || c == ']') {
        if (--depth == 0) {
          if (last != nullptr) *last = significant;
          return i + 1;
        }
        significant = i + 1;
        continue;
      }
      if (!IsSpace(c)) significant = i + 1;
    }
    return kNone;
  }

  // The end of the line holding `p`, before its line break.
  std::size_t LineEnd(std::size_t p) const {
    while (p < n_ && !IsBreak(t_[p])) ++p;
    return p;
  }

 private:
  bool IsKey(int i) const {
    const int parent = tree_.nodes[i].parent;
    if (parent < 0 || tree_.nodes[parent].kind != Tree::kMap) return false;
    const auto& c = tree_.nodes[parent].children;
    const auto at = std::find(c.begin(), c.end(), i);
    return (at - c.begin()) % 2 == 0;
  }

  std::size_t QuotedEnd(std::size_t p) const {
    const char quote = t_[p];
    for (std::size_t i = p + 1; i < n_; ++i) {
      if (quote == '"' && t_[i] == '\\') {
        ++i;
        continue;
      }
      if (t_[i] != quote) continue;
      if (quote == '\'' && i + 1 < n_ && t_[i + 1] == '\'') {
        ++i;
        continue;
      }
      return i + 1;
    }
    return kNone;
  }

  // One line's part of a plain scalar from `p`: the end of its last non-blank character;
  // `more` tells whether the scalar may go on after the line break.
  std::size_t PlainLine(std::size_t p, bool flow, bool& more) const {
    std::size_t e = p;
    std::size_t i = p;
    more = false;
    for (; i < n_ && !IsBreak(t_[i]); ++i) {
      const char c = t_[i];
      if (c == '#' && i > 0 && IsBlank(t_[i - 1])) return e;
      if (c == ':' && (i + 1 >= n_ || IsSpace(t_[i + 1]) || (flow && IsFlowIndicator(t_[i + 1])))) {
        return e;
      }
      if (flow && IsFlowIndicator(c)) return e;
      if (!IsBlank(c)) e = i + 1;
    }
    more = i < n_;
    return e;
  }

  // A plain scalar from `p`. In a block collection it goes on over the following lines
  // indented more than `indent` (none for a key, kNone); in a flow collection up to the next
  // indicator.
  std::size_t PlainEnd(std::size_t p, bool flow, std::size_t indent) const {
    bool more = false;
    std::size_t e = PlainLine(p, flow, more);
    while (more && (flow || indent != kNone)) {
      std::size_t q = LineEnd(e);
      // The next line that holds more than blanks.
      std::size_t start = kNone;
      std::size_t column = 0;
      while (q < n_) {
        while (q < n_ && IsBreak(t_[q])) ++q;
        const std::size_t line = q;
        while (q < n_ && IsBlank(t_[q])) ++q;
        if (q < n_ && !IsBreak(t_[q])) {
          start = q;
          column = q - line;
          break;
        }
      }
      if (start == kNone) break;
      if (!flow && (column <= indent || t_[start] == '#')) break;
      if (flow && (t_[start] == '#' || IsFlowIndicator(t_[start]) || t_[start] == ':')) break;
      const std::size_t next = PlainLine(start, flow, more);
      if (next == start) break;
      e = next;
    }
    return e;
  }

  // A literal or folded scalar whose indicator is at `p`: its header and every following line
  // that is blank or indented more than `indent`, up to its last line that is not blank.
  std::size_t BlockScalarEnd(std::size_t p, std::size_t indent) const {
    bool more = false;
    std::size_t e = PlainLine(p, false, more);
    std::size_t q = LineEnd(p);
    while (q < n_) {
      if (t_[q] == '\r' && q + 1 < n_ && t_[q + 1] == '\n') ++q;
      ++q;
      const std::size_t line = q;
      while (q < n_ && t_[q] == ' ') ++q;
      const std::size_t end = LineEnd(q);
      if (q == end) continue;  // blank
      if (q - line <= indent) break;
      e = end;
      q = end;
    }
    return e;
  }

  const std::string& t_;
  std::size_t n_;
  const Tree& tree_;
};

// A form of the tree in which two trees compare equal when they read the same: kinds, tags,
// values, styles, the nodes that aliases point at; `replaced` and `appended` are the changes
// to apply on the way.
class Canonical {
 public:
  Canonical(const Tree& tree, const std::map<int, std::string>& replaced,
            const std::map<int, std::vector<std::pair<std::string, std::string>>>& appended)
      : tree_(tree), replaced_(replaced), appended_(appended), paths_(tree.nodes.size()) {
    for (std::size_t d = 0; d < tree.documents.size(); ++d) {
      Paths(tree.documents[d], std::to_string(d));
    }
  }

  std::string Text() const {
    std::string out;
    for (int root : tree_.documents) {
      Write(root, out);
      out += '\n';
    }
    return out;
  }

 private:
  void Paths(int i, const std::string& path) {
    paths_[i] = path;
    const auto& c = tree_.nodes[i].children;
    for (std::size_t k = 0; k < c.size(); ++k) Paths(c[k], path + "/" + std::to_string(k));
  }

  static void Scalar(const std::string& tag, const std::string& value, std::string& out) {
    out +=
        "S" + std::to_string(tag.size()) + ":" + tag + std::to_string(value.size()) + ":" + value;
  }

  void Write(int i, std::string& out) const {
    const auto replaced = replaced_.find(i);
    if (replaced != replaced_.end()) {
      Scalar("?", replaced->second, out);
      return;
    }
    // An anchor shows only in the aliases that point at it: one that no alias reads any more
    // (its alias was a value replaced) changes nothing.
    const Tree::Node& node = tree_.nodes[i];
    switch (node.kind) {
      case Tree::kScalar:
        Scalar(node.tag, node.value, out);
        return;
      case Tree::kNull: {
        // An empty entry that values were written into reads as a flow mapping of them.
        const auto appended = appended_.find(i);
        if (appended == appended_.end()) {
          out += "N";
          return;
        }
        out += "Mf1:?(";
        for (const auto& [key, value] : appended->second) {
          Scalar("?", key, out);
          Scalar("?", value, out);
        }
        out += ")";
        return;
      }
      case Tree::kAlias:
        out += "*" + paths_[node.target] + ";";
        return;
      case Tree::kMap:
      case Tree::kSeq: {
        out += node.kind == Tree::kMap ? "M" : "Q";
        out += node.flow ? "f" : "b";
        out += std::to_string(node.tag.size()) + ":" + node.tag + "(";
        for (int c : node.children) Write(c, out);
        const auto appended = appended_.find(i);
        if (appended != appended_.end()) {
          for (const auto& [key, value] : appended->second) {
            Scalar("?", key, out);
            Scalar("?", value, out);
          }
        }
        out += ")";
        return;
      }
    }
  }

  const Tree& tree_;
  const std::map<int, std::string>& replaced_;
  const std::map<int, std::vector<std::pair<std::string, std::string>>>& appended_;
  std::vector<std::string> paths_;
};

}  // namespace

YamlValueSplice::YamlValueSplice(std::string text) : text_(std::move(text)), tree_(Parse(text_)) {}

YamlValueSplice::~YamlValueSplice() = default;

bool YamlValueSplice::SelectSection(const std::string& key) {
  section_name_ = key;
  for (int root : tree_->documents) {
    const int map = tree_->Resolve(root);
    if (map < 0 || tree_->nodes[map].kind != Tree::kMap) continue;
    const std::vector<int> found = tree_->Lookup(map, key);
    if (!found.empty()) {
      section_ = found.front();
      return true;
    }
  }
  return false;
}

bool YamlValueSplice::Write(const std::string& entry,
                            const std::vector<std::pair<std::string, std::string>>& values) {
  const Tree& tree = *tree_;
  if (section_ < 0) return false;
  const int section = tree.Resolve(section_);
  if (tree.nodes[section].kind == Tree::kNull) return false;
  if (tree.nodes[section].kind != Tree::kMap) {
    throw YamlSpliceRefused("The <" + section_name_ +
                            "> node in the template YAML is not a mapping");
  }
  const std::string what =
      "Entry [" + entry + "] under <" + section_name_ + "> in the template YAML ";
  const std::vector<int> found = tree.Lookup(section, entry);
  if (found.empty()) {
    if (tree.MergesIn(section, entry)) throw YamlSpliceRefused(what + "comes from a merge key");
    return false;
  }
  if (values.empty()) return true;

  Scanner scan(text_, tree);
  // An empty value (after the key `key`) has no place of its own: the text goes after the
  // colon, or in place of a written null ("~", "null").
  const auto fill_null = [&](int key, int null, const std::string& text, std::vector<Edit>& edits) {
    bool colon = false;
    const std::size_t at = scan.AfterKey(key, colon);
    if (at == kNone) return false;
    const std::size_t end = colon ? scan.WrittenNullEnd(at, null) : kNone;
    if (end != kNone) {
      edits.push_back({scan.SkipBlanks(at), end, text});
    } else {
      edits.push_back({at, at, (colon ? " " : ": ") + text});
    }
    return true;
  };
  std::map<int, Plan> plans;
  for (const int e : found) {
    // Written again (a joint named twice), the entry takes the union, the later value winning.
    Plan& plan = plans[e];
    const auto earlier = plans_.find(e);
    if (earlier != plans_.end()) plan.values = earlier->second.values;
    for (const auto& [key, number] : values) {
      const auto same = std::find_if(plan.values.begin(), plan.values.end(),
                                     [&key = key](const auto& v) { return v.first == key; });
      if (same != plan.values.end()) {
        same->second = number;
      } else {
        plan.values.emplace_back(key, number);
      }
    }
    auto& edits = plan.edits;
    auto& missing = plan.appended;
    // Shared through an alias: a change would also reach every other place that reads it.
    bool shared = tree.nodes[section_].kind == Tree::kAlias || tree.nodes[e].kind == Tree::kAlias;
    for (int up = e; up >= 0; up = tree.nodes[up].parent)
      shared = shared || tree.nodes[up].referenced;
    if (shared) throw YamlSpliceRefused(what + "is shared through an alias or an anchor");
    if (tree.nodes[e].kind == Tree::kNull) {
      // An empty entry becomes a flow mapping of the values.
      std::string map;
      for (const auto& [key, number] : plan.values) {
        map += (map.empty() ? "{" : ", ") + key + ": " + number;
      }
      const auto& siblings = tree.nodes[tree.nodes[e].parent].children;
      const auto at = std::find(siblings.begin(), siblings.end(), e);
      if (!fill_null(*(at - 1), e, map + "}", edits)) {
        throw YamlSpliceRefused(what + "cannot take new keys in place");
      }
      missing = plan.values;
      continue;
    }
    if (tree.nodes[e].kind != Tree::kMap) throw YamlSpliceRefused(what + "is not a mapping");
    const auto& children = tree.nodes[e].children;
    for (std::size_t k = 0; k < children.size(); k += 2) {
      if (tree.IsMergeKey(children[k])) throw YamlSpliceRefused(what + "holds a merge key");
    }

    for (const auto& [key, number] : plan.values) {
      bool present = false;
      for (std::size_t k = 0; k + 1 < children.size(); k += 2) {
        const int resolved = tree.Resolve(children[k]);
        if (resolved < 0 || tree.nodes[resolved].kind != Tree::kScalar ||
            tree.nodes[resolved].value != key) {
          continue;
        }
        present = true;
        const int v = children[k + 1];
        const std::string value_what = "The value of [" + key + "] of entry [" + entry +
                                       "] under <" + section_name_ + "> in the template YAML ";
        if (tree.AnyReferenced(v))
          throw YamlSpliceRefused(value_what + "is shared through an anchor");
        if (tree.nodes[v].kind == Tree::kNull) {
          if (!fill_null(children[k], v, number, edits)) {
            throw YamlSpliceRefused(value_what + "cannot be replaced in place");
          }
        } else {
          const std::size_t begin = tree.nodes[v].start;
          const std::size_t end = scan.NodeEnd(v);
          const bool block_collection =
              (tree.nodes[v].kind == Tree::kMap || tree.nodes[v].kind == Tree::kSeq) &&
              !tree.nodes[v].flow;
          if (block_collection || end == kNone || end <= begin) {
            throw YamlSpliceRefused(value_what + "cannot be replaced in place");
          }
          edits.push_back({begin, end, number});
        }
        plan.replaced.emplace_back(v, number);
      }
      if (!present) missing.emplace_back(key, number);
    }
    if (missing.empty()) continue;

    const std::string cannot = what + "cannot take new keys in place";
    std::string added;
    if (tree.nodes[e].flow) {
      const std::size_t open = scan.SkipProperties(tree.nodes[e].start);
      std::size_t last = kNone;
      if (open >= text_.size() || text_[open] != '{' || scan.FlowEnd(open, &last) == kNone) {
        throw YamlSpliceRefused(cannot);
      }
      const char before = text_[last - 1];
      for (const auto& [key, number] : missing) {
        added += (added.empty() ? (before == '{'   ? ""
                                   : before == ',' ? " "
                                                   : ", ")
                                : ", ") +
                 key + ": " + number;
      }
      edits.push_back({last, last, added});
    } else {
      // New lines after the entry's last line, at the column of its keys.
      const std::size_t first = tree.nodes[children.front()].start;
      const std::size_t column = scan.Column(first);
      const std::string indent = text_.substr(first - column, column);
      const std::size_t end = scan.NodeEnd(e);
      if (end == kNone || indent.find_first_not_of(' ') != std::string::npos) {
        throw YamlSpliceRefused(cannot);
      }
      std::size_t at = scan.LineEnd(end);
      std::string eol = "\n";
      std::string lead;
      if (at < text_.size()) {
        if (text_.compare(at, 2, "\r\n") == 0)
          eol = "\r\n";
        else if (text_[at] == '\r')
          eol = "\r";
        at += eol.size();
      } else {
        // The file ends on the entry's last line: the new lines start with a line break of
        // the file's own kind.
        const std::size_t any = text_.find_first_of("\r\n");
        if (any != kNone && text_.compare(any, 2, "\r\n") == 0) eol = "\r\n";
        lead = eol;
      }
      for (const auto& [key, number] : missing) added += indent + key + ": " + number + eol;
      if (!lead.empty()) added = lead + added.substr(0, added.size() - eol.size());
      edits.push_back({at, at, added});
    }
  }
  for (auto& [e, plan] : plans) plans_[e] = std::move(plan);
  return true;
}

std::string YamlValueSplice::Result() const {
  const YamlSpliceRefused mixed(
      "The template YAML cannot be updated in place without changing "
      "other content");
  std::vector<Edit> edits;
  std::map<int, std::string> replaced;
  std::map<int, std::vector<std::pair<std::string, std::string>>> appended;
  for (const auto& [entry, plan] : plans_) {
    edits.insert(edits.end(), plan.edits.begin(), plan.edits.end());
    replaced.insert(plan.replaced.begin(), plan.replaced.end());
    if (!plan.appended.empty()) appended[entry] = plan.appended;
  }
  std::stable_sort(edits.begin(), edits.end(),
                   [](const Edit& a, const Edit& b) { return a.begin < b.begin; });
  std::string out;
  std::size_t at = 0;
  for (const Edit& edit : edits) {
    if (edit.begin < at || edit.end > text_.size()) throw mixed;
    out.append(text_, at, edit.begin - at);
    out += edit.text;
    at = edit.end;
  }
  out.append(text_, at, std::string::npos);

  // The new text must read as the old one with exactly these values written.
  const std::string expected = Canonical(*tree_, replaced, appended).Text();
  std::unique_ptr<Tree> reread;
  try {
    reread = Parse(out);
  } catch (const YAML::Exception&) {
    throw mixed;
  }
  if (Canonical(*reread, {}, {}).Text() != expected) throw mixed;
  return out;
}

}  // namespace norvak::oxa
