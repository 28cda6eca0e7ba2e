#include "api/yaml_value_splice.h"

#include <algorithm>
#include <map>
#include <optional>

#include <yaml-cpp/exceptions.h>

#include "api/param_text.h"
#include "api/spliced_text.h"
#include "api/yaml_canonical_form.h"
#include "api/yaml_event_tree.h"
#include "api/yaml_node_text_scanner.h"

namespace norvak::oxa {

namespace {

constexpr std::size_t kNone = YamlNodeTextScanner::kNone;

}  // namespace

YamlValueSplice::YamlValueSplice(std::string text)
    : text_(std::move(text)), tree_(YamlEventTree::Parse(text_)) {}

YamlValueSplice::~YamlValueSplice() = default;

bool YamlValueSplice::SelectSection(const std::string& key) {
  section_name_ = key;
  // Only the first document is the template, as a YAML reader loading one document sees it;
  // the others are kept as they are.
  if (tree_->documents.empty()) return false;
  const int map = tree_->Resolve(tree_->documents.front());
  if (map < 0 || tree_->nodes[map].kind != Tree::kMap) return false;
  const std::vector<int> found = tree_->Lookup(map, key);
  if (found.empty()) return false;
  // A key given twice is not YAML: readers take either one, so neither can be written alone.
  if (found.size() > 1) {
    throw YamlSpliceRefused("More than one <" + section_name_ + "> root node in the template YAML");
  }
  section_ = found.front();
  return true;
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
      "Entry [" + PrintableText(entry) + "] under <" + section_name_ + "> in the template YAML ";
  const std::string cannot = what + "cannot take new keys in place";
  const std::vector<int> found = tree.Lookup(section, entry);
  if (found.empty()) {
    if (tree.MergesIn(section, entry)) throw YamlSpliceRefused(what + "comes from a merge key");
    return false;
  }
  if (found.size() > 1) throw YamlSpliceRefused(what + "appears more than once");
  if (values.empty()) return true;

  YamlNodeTextScanner scan(text_, tree);
  // An empty value (after the key `key`) has no place of its own: the text goes after the
  // colon, or in place of a written null ("~", "null").
  const auto fill_null = [&](int key, int null, const std::string& text,
                             std::vector<TextSplice>& edits) {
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
        throw YamlSpliceRefused(cannot);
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
      const std::string value_what = "The value of [" + key + "] of entry [" +
                                     PrintableText(entry) + "] under <" + section_name_ +
                                     "> in the template YAML ";
      const std::vector<int> present = tree.Lookup(e, key);
      if (present.empty()) {
        missing.emplace_back(key, number);
        continue;
      }
      if (present.size() > 1) {
        throw YamlSpliceRefused("The key [" + key + "] of entry [" + PrintableText(entry) +
                                "] under <" + section_name_ +
                                "> in the template YAML appears more than once");
      }
      const int v = present.front();
      if (tree.AnyReferenced(v))
        throw YamlSpliceRefused(value_what + "is shared through an anchor");
      if (tree.nodes[v].kind == Tree::kNull) {
        const int k = *(std::find(children.begin(), children.end(), v) - 1);
        if (!fill_null(k, v, number, edits)) {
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
        const std::size_t p = scan.SkipProperties(begin);
        if (tree.nodes[v].kind == Tree::kScalar && p < end &&
            (text_[p] == '|' || text_[p] == '>')) {
          // A literal or folded scalar: its header becomes the value and its content lines go;
          // the blanks and the comment after the header stay on their line.
          const std::size_t line = scan.LineEnd(p);
          edits.push_back({begin, scan.BlockScalarHeaderEnd(p), number});
          if (end > line) edits.push_back({line, end, ""});
        } else {
          edits.push_back({begin, end, number});
        }
      }
      plan.replaced.emplace_back(v, number);
    }
    if (missing.empty()) continue;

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
      // New lines after the entry's last line, at the column of its keys. A literal or folded
      // scalar there keeps its line breaks and blank lines: the new lines go after them, unless
      // it is a value replaced.
      const std::size_t first = tree.nodes[children.front()].start;
      const std::size_t column = scan.Column(first);
      const std::string indent = text_.substr(first - column, column);
      const bool last_replaced =
          std::any_of(plan.replaced.begin(), plan.replaced.end(),
                      [&](const auto& r) { return r.first == children.back(); });
      const std::size_t end = last_replaced ? scan.NodeEnd(e) : scan.ValueEnd(e);
      if (end == kNone || indent.find_first_not_of(' ') != std::string::npos) {
        throw YamlSpliceRefused(cannot);
      }
      // Past a block scalar's line break, the new lines start right there.
      const bool line_start = end > 0 && text_[end - 1] == '\n';
      std::size_t at = line_start ? end : scan.LineEnd(end);
      std::string eol = "\n";
      std::string lead;
      if (line_start) {
        if (end > 1 && text_[end - 2] == '\r') eol = "\r\n";
      } else if (at < text_.size()) {
        if (text_.compare(at, 2, "\r\n") == 0) eol = "\r\n";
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
  std::vector<TextSplice> edits;
  std::map<int, std::string> replaced;
  std::map<int, std::vector<std::pair<std::string, std::string>>> appended;
  for (const auto& [entry, plan] : plans_) {
    edits.insert(edits.end(), plan.edits.begin(), plan.edits.end());
    replaced.insert(plan.replaced.begin(), plan.replaced.end());
    if (!plan.appended.empty()) appended[entry] = plan.appended;
  }
  // Every byte outside the replaced ranges is copied as it is, but the read-back below compares
  // values only: a comment inside a range would be lost unseen, so a range that may hold one
  // is refused.
  const YamlNodeTextScanner scan(text_, *tree_);
  for (const TextSplice& edit : edits) {
    if (scan.MayHoldComment(edit.begin, edit.end)) {
      throw YamlSpliceRefused(
          "The template YAML cannot be updated in place: a value to replace holds a '#' after a "
          "blank, which may be a comment");
    }
  }
  const std::optional<std::string> spliced = SplicedText(text_, std::move(edits));
  if (!spliced) throw mixed;
  const std::string& out = *spliced;

  // The new text must read as the old one with exactly these values written.
  const std::string expected = YamlCanonicalForm(*tree_, text_, replaced, appended).Text();
  std::unique_ptr<Tree> reread;
  try {
    reread = YamlEventTree::Parse(out);
  } catch (const YAML::Exception&) {
    throw mixed;
  }
  if (YamlCanonicalForm(*reread, out, {}, {}).Text() != expected) throw mixed;
  return out;
}

}  // namespace norvak::oxa
