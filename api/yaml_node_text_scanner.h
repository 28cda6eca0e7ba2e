// Finding where a node's text ends in a YAML text, from where the parser says it starts (the
// parser gives only the start): what a splice needs to replace a value or add after it. Kept
// apart from the splice, which only decides what to write where. Not installed.
#pragma once

#include <cstddef>
#include <string>

#include "api/yaml_event_tree.h"

namespace norvak::oxa {

// Every result is checked afterwards by reading the new text back, so a form these scans
// misjudge is refused, never written.
class YamlNodeTextScanner {
 public:
  using Tree = YamlEventTree;
  // No such place: the end cannot be told, or nothing is written there.
  static constexpr std::size_t kNone = std::string::npos;

  YamlNodeTextScanner(const std::string& text, const Tree& tree)
      : t_(text), n_(text.size()), tree_(tree) {}

  // Past the node's properties (tag and anchor) and the blanks after them.
  std::size_t SkipProperties(std::size_t p) const;

  // The column of offset `p`: its distance from the start of its line.
  std::size_t Column(std::size_t p) const;

  // Past the last character of node `i`; kNone when it cannot be told.
  std::size_t NodeEnd(int i) const;

  // Past the last byte the value of node `i` is read from: as NodeEnd, but a literal or folded
  // scalar (also as the last of a collection) reaches past the line break of its last content
  // line unless it strips it ("-"), and past the blank lines after it when it keeps them ("+").
  std::size_t ValueEnd(int i) const;

  std::size_t SkipBlanks(std::size_t p) const;

  // Past the text of the null value `null` written after its key's colon at `p`; kNone when
  // nothing is written there (up to a line break, a comment or, in a flow collection, an
  // indicator).
  std::size_t WrittenNullEnd(std::size_t p, int null) const;

  // Past the key `key` and, when there is one, past the colon after it (`colon` true).
  std::size_t AfterKey(int key, bool& colon) const;

  // Past the bracket that closes the one at `p`; `last` gets the end of the last character
  // of its content outside comments (just past `p` when it holds none).
  std::size_t FlowEnd(std::size_t p, std::size_t* last) const;

  // The end of the line holding `p`, before its line break.
  std::size_t LineEnd(std::size_t p) const;

  // Past the header of the literal or folded scalar whose indicator is at `p`: the indicator
  // and its indentation and chomping indicators, not the blanks or comment after them.
  std::size_t BlockScalarHeaderEnd(std::size_t p) const;

  // True when [begin, end) may hold a comment: a '#' at the start of the text or after a blank
  // or line break, wherever it is (also inside quotes or a block scalar's content, where it is
  // text).
  bool MayHoldComment(std::size_t begin, std::size_t end) const;

 private:
  // The column of the keys of a block mapping (of the items of a block sequence).
  std::size_t Indent(int collection) const;

  bool IsKey(int i) const;

  // NodeEnd, or ValueEnd when `value`.
  std::size_t End(int i, bool value) const;

  std::size_t QuotedEnd(std::size_t p) const;

  // One line's part of a plain scalar from `p`: the end of its last non-blank character;
  // `more` tells whether the scalar may go on after the line break.
  std::size_t PlainLine(std::size_t p, bool flow, bool& more) const;

  // A plain scalar from `p`. In a block collection it goes on over the following lines
  // indented more than `indent` (none for a key, kNone); in a flow collection up to the next
  // indicator.
  std::size_t PlainEnd(std::size_t p, bool flow, std::size_t indent) const;

  // A literal or folded scalar whose indicator is at `p`, in a collection whose entries are at
  // column `indent`: the end of its last content line that is not blank, or of its header when
  // it has none. Its content lines are indented by the indentation indicator past `indent`, or
  // else as far as its first line that is not blank (blank lines before it included), at least
  // one past `indent`; the first line indented less, a comment included, ends it. A line of
  // blanks past that indentation is content. `kept`, when given, gets the end of its value's
  // text, as ValueEnd tells it.
  std::size_t BlockScalarEnd(std::size_t p, std::size_t indent, std::size_t* kept = nullptr) const;

  const std::string& t_;
  std::size_t n_;
  const Tree& tree_;
};

}  // namespace norvak::oxa
