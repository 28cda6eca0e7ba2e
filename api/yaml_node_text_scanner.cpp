/*
 * Finds where a node's text ends in the YAML text, starting from the offset the tree gives and
 * reading the bytes forward. End dispatches on the node's kind: quoted scalars run to their
 * closing quote, literal and folded scalars are measured line by line in BlockScalarEnd, plain
 * scalars go through PlainLine and PlainEnd, flow collections through bracket matching in FlowEnd,
 * and block collections through their last entry. A block node's indentation limit is the column
 * of its parent's first child. The scanner only holds references to the text and the tree, so
 * calls can come in any order.
 */
#include "api/yaml_node_text_scanner.h"

#include <algorithm>
#include <cstring>

namespace norvak::oxa {

namespace {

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

}  // namespace

// Each property runs to the next space, then its blanks are skipped, so "!!str &a x" from 0
// returns 9, the offset of "x".
std::size_t YamlNodeTextScanner::SkipProperties(std::size_t p) const {
  while (p < n_ && (t_[p] == '!' || t_[p] == '&')) {
    while (p < n_ && !IsSpace(t_[p])) ++p;
    while (p < n_ && IsBlank(t_[p])) ++p;
  }
  return p;
}

std::size_t YamlNodeTextScanner::Column(std::size_t p) const {
  // Example: in "a:\n  b", p=5 finds the break at 2, giving column 5-2-1=2; with no break before
  // p, the column is p itself.
  const std::size_t line = t_.find_last_of("\r\n", p == 0 ? 0 : p - 1);
  return (line == kNone || p == 0) ? p : p - line - 1;
}

std::size_t YamlNodeTextScanner::Indent(int collection) const {
  const auto& c = tree_.nodes[collection].children;
  return c.empty() ? 0 : Column(tree_.nodes[c.front()].start);
}

std::size_t YamlNodeTextScanner::NodeEnd(int i) const {
  return End(i, false);
}

std::size_t YamlNodeTextScanner::ValueEnd(int i) const {
  return End(i, true);
}

std::size_t YamlNodeTextScanner::End(int i, bool value) const {
  const Tree::Node& node = tree_.nodes[i];
  const bool flow = tree_.InFlow(i);
  // A top-level node has no entries to align with, so its limit is column 0.
  const std::size_t indent = node.parent >= 0 ? Indent(node.parent) : 0;
  const std::size_t p = SkipProperties(node.start);
  if (p >= n_) return kNone;
  switch (node.kind) {
    case Tree::kAlias: {
      if (t_[p] != '*') return kNone;
      // An alias name runs to a space, or in a flow collection to an indicator.
      std::size_t e = p + 1;
      while (e < n_ && !IsSpace(t_[e]) && !(flow && IsFlowIndicator(t_[e]))) ++e;
      return e;
    }
    case Tree::kScalar:
      if (t_[p] == '"' || t_[p] == '\'') return QuotedEnd(p);
      if (t_[p] == '|' || t_[p] == '>') {
        // A literal or folded scalar inside a flow collection is not measured.
        if (flow) return kNone;
        std::size_t kept = kNone;
        const std::size_t e = BlockScalarEnd(p, indent, &kept);
        return value ? kept : e;
      }
      // A key gets kNone as its indent, so PlainEnd keeps it to a single line.
      return PlainEnd(p, flow, IsKey(i) ? kNone : indent);
    case Tree::kMap:
    case Tree::kSeq: {
      if (node.flow) return t_[p] == '{' || t_[p] == '[' ? FlowEnd(p, nullptr) : kNone;
      if (node.children.empty()) return kNone;
      const int last = node.children.back();
      // A block collection ends where its last entry ends, so ValueEnd of a mapping reaches past
      // the kept breaks of a trailing literal value.
      if (tree_.nodes[last].kind != Tree::kNull) return End(last, value);
      // A null last value has no text. A mapping then ends after its key's colon, found at
      // children[size-2]; a sequence gives kNone.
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

std::size_t YamlNodeTextScanner::SkipBlanks(std::size_t p) const {
  while (p < n_ && IsBlank(t_[p])) ++p;
  return p;
}

std::size_t YamlNodeTextScanner::WrittenNullEnd(std::size_t p, int null) const {
  const bool flow = tree_.InFlow(null);
  p = SkipBlanks(p);
  // Example: after "key:" in "key: ~ # c", blanks lead to "~" and PlainLine stops before the
  // comment, returning just past "~".
  if (p >= n_ || IsBreak(t_[p]) || t_[p] == '#' || (flow && IsFlowIndicator(t_[p]))) return kNone;
  bool more = false;
  return PlainLine(SkipProperties(p), flow, more);
}

std::size_t YamlNodeTextScanner::AfterKey(int key, bool& colon) const {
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

std::size_t YamlNodeTextScanner::FlowEnd(std::size_t p, std::size_t* last) const {
  // Only a bracket inside the outer one counts as content, because depth is already above 0 there.
  // Example: "[ a ]" sets last to 3 and returns 5; "[]" sets last to p+1.
  int depth = 0;
  std::size_t significant = p + 1;
  for (std::size_t i = p; i < n_; ++i) {
    const char c = t_[i];
    if (c == '#' && i > 0 && IsSpace(t_[i - 1])) {
      while (i + 1 < n_ && !IsBreak(t_[i + 1])) ++i;
      continue;
    }
    // A quote opens a string only after a space, a bracket, a comma or a colon, so an apostrophe
    // inside a plain word is not one.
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

std::size_t YamlNodeTextScanner::LineEnd(std::size_t p) const {
  while (p < n_ && !IsBreak(t_[p])) ++p;
  return p;
}

bool YamlNodeTextScanner::IsKey(int i) const {
  const int parent = tree_.nodes[i].parent;
  if (parent < 0 || tree_.nodes[parent].kind != Tree::kMap) return false;
  const auto& c = tree_.nodes[parent].children;
  const auto at = std::find(c.begin(), c.end(), i);
  // A key sits at an even position among its mapping's children, keys and values alternating.
  return (at - c.begin()) % 2 == 0;
}

std::size_t YamlNodeTextScanner::QuotedEnd(std::size_t p) const {
  const char quote = t_[p];
  for (std::size_t i = p + 1; i < n_; ++i) {
    // In double quotes a backslash hides the next byte; in single quotes a doubled quote stands
    // for one quote.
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

std::size_t YamlNodeTextScanner::PlainLine(std::size_t p, bool flow, bool& more) const {
  std::size_t e = p;
  std::size_t i = p;
  more = false;
  for (; i < n_ && !IsBreak(t_[i]); ++i) {
    const char c = t_[i];
    // e stays past the last non-blank byte, so blanks before a comment or an indicator are left
    // out.
    if (c == '#' && i > 0 && IsBlank(t_[i - 1])) return e;
    if (c == ':' && (i + 1 >= n_ || IsSpace(t_[i + 1]) || (flow && IsFlowIndicator(t_[i + 1])))) {
      return e;
    }
    if (flow && IsFlowIndicator(c)) return e;
    if (!IsBlank(c)) e = i + 1;
  }
  // more is true only when a line break ended the line, not an indicator or the end of the text.
  more = i < n_;
  return e;
}

std::size_t YamlNodeTextScanner::PlainEnd(std::size_t p, bool flow, std::size_t indent) const {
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
    // Example: with entries at column 0, "k: a\n  b\nx: 1" continues over "  b", at column 2, and
    // stops at "x".
    if (!flow && (column <= indent || t_[start] == '#')) break;
    if (flow && (t_[start] == '#' || IsFlowIndicator(t_[start]) || t_[start] == ':')) break;
    const std::size_t next = PlainLine(start, flow, more);
    // A line that ends the scalar at once, such as one opening with ": ", adds nothing.
    if (next == start) break;
    e = next;
  }
  return e;
}

std::size_t YamlNodeTextScanner::BlockScalarHeaderEnd(std::size_t p) const {
  // At most one indentation digit and one chomping sign, in either order.
  bool digit = false;
  bool chomp = false;
  // "|2-" and "|-2" both end 3 past p; "|22" stops after the first digit.
  std::size_t e = p + 1;
  for (; e < n_; ++e) {
    const char c = t_[e];
    if (!digit && c >= '1' && c <= '9') {
      digit = true;
    } else if (!chomp && (c == '+' || c == '-')) {
      chomp = true;
    } else {
      break;
    }
  }
  return e;
}

bool YamlNodeTextScanner::MayHoldComment(std::size_t begin, std::size_t end) const {
  for (std::size_t i = begin; i < end && i < n_; ++i) {
    if (t_[i] == '#' && (i == 0 || IsSpace(t_[i - 1]))) return true;
  }
  return false;
}

std::size_t YamlNodeTextScanner::BlockScalarEnd(std::size_t p, std::size_t indent,
                                                std::size_t* kept) const {
  const std::size_t header = BlockScalarHeaderEnd(p);
  // Example: entries at column 0 with header "|2" put the content at exactly column 2; without a
  // digit it is at least column 1.
  std::size_t content = indent + 1;
  bool detect = true;
  char chomping = ' ';
  for (std::size_t i = p + 1; i < header; ++i) {
    if (t_[i] >= '1' && t_[i] <= '9') {
      content = indent + static_cast<std::size_t>(t_[i] - '0');
      detect = false;
    } else {
      chomping = t_[i];
    }
  }
  // A CRLF counts as one break; at the end of the text nothing is added.
  const auto past_break = [&](std::size_t end) {
    if (end >= n_) return end;
    return end + (t_.compare(end, 2, "\r\n") == 0 ? 2 : 1);
  };
  // Without an indentation indicator the content is indented as far as its first line that
  // is not blank, or as the blank lines before it, as the YAML reader takes it.
  std::size_t e = header;
  std::size_t value = header;
  std::size_t q = LineEnd(p);
  while (q < n_) {
    if (t_[q] == '\r' && q + 1 < n_ && t_[q + 1] == '\n') ++q;
    ++q;
    const std::size_t line = q;
    while (q < n_ && t_[q] == ' ') ++q;
    const std::size_t column = q - line;
    const std::size_t end = LineEnd(q);
    if (detect) content = std::max(content, column);
    // A blank line; blanks past the content's indentation are content. Kept ("+"), its line
    // break is part of the value; without one, at the end of the text, it adds none.
    if (q == end && column <= content) {
      // With "+", a blank line's break belongs to the value unless the text ends on that line.
      if (chomping == '+' && end < n_) value = past_break(end);
      continue;
    }
    detect = false;
    // A line indented less ends the content, a comment included: it stays after the scalar.
    if (column < content) break;
    e = end;
    // Example: "k: |\n  a\n\nx: 1" gives e=8 and kept=9. With "-", kept would be 8; with "+", the
    // blank line brings it to 10.
    value = chomping == '-' ? end : past_break(end);
    q = end;
  }
  if (kept != nullptr) *kept = value;
  return e;
}

}  // namespace norvak::oxa
