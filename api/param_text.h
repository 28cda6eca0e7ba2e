// Parameter values as text: how primitive parameters, primitive states and global variables
// travel between the client and the robot. The writer knows each value's type; the reader
// decides the type from the text alone, so the two directions are not symmetric (a JPos comes
// back as a list of doubles, a string with blanks as a list of strings).
//
// Numbers are written and read in the classic locale whatever the program's locale is. Reals
// are written as the shortest general-notation text (at least the 6 significant digits form)
// that reads back to the same double.
#pragma once

#include <cstddef>
#include <map>
#include <string>
#include <string_view>
#include <utility>

#include "records/targets.h"

namespace norvak::oxa {

// Text elements of one Coord when it is read back: position (3), orientation (3), ref_frame (2),
// ref_q_m (7), ref_q_e (6).
constexpr std::size_t kElementsPerCoord = 21;

// Position of the first character of `text` that would change the structure of a named list or
// a primitive command if sent unchanged (NUL, line break, vertical tab, form feed, ',', '=',
// '(' or ')'), or std::string::npos when there is none.
std::size_t FindUnsafeTextChar(const std::string& text);

// `text` with control characters shown as escapes (\n, \0, \x1f), for messages.
std::string PrintableText(const std::string& text);

// Refuses a text that the robot would read otherwise than it was meant (a NUL ends it early):
// throws std::invalid_argument "<tag><what> [<text as PrintableText shows it>] contains a
// character that is not allowed (<described>)" when `text` holds a character of `refused`.
void RefuseTextChars(std::string_view tag, std::string_view what, const std::string& text,
                     std::string_view refused, std::string_view described);

// Decimal text of an integer.
std::string IntToText(int value);

// Shortest general-notation text of a finite real that reads back to the same double; the
// 6-significant-digit form whenever that form is exact. Throws std::invalid_argument for a
// non-finite value.
std::string RealToText(double value);

// The value text of one value. Throws std::invalid_argument for a non-finite real, a string
// (or a Coord frame name) holding a character of FindUnsafeTextChar, a Coord frame name that is
// empty or holds white space, and a Coord whose ref_q_e has values while ref_q_m has none.
std::string ParamValueToText(const ParamValue& value);

// Reads one value text. Every token counts, the ":" between the elements of a written list of
// JPos or Coord too, so such a list does not read back (it throws as below); plain runs of 21
// Coord elements without separators read back as a list of Coord (a single run as a Coord).
// Every finite real that RealToText writes reads back, subnormals included. Throws
// std::invalid_argument ("stoi") for a lone "-", std::out_of_range ("stoi", "stod") for an
// integer out of range or a real too small for any non-zero double ("1e-400"),
// std::logic_error for strings and numbers whose count is not a multiple of kElementsPerCoord,
// and std::out_of_range ("map::at") for a Coord element of the wrong kind.
ParamValue TextToParamValue(const std::string& text);

// "name = text, name = text" in map order (empty for an empty map). Throws
// std::invalid_argument for a name holding a character of FindUnsafeTextChar, and as
// ParamValueToText for a value.
std::string NamedListToText(const std::map<std::string, ParamValue>& values);

// The length in bytes of NamedListToText(values), worked out value by value without building
// the text (so a huge map is measured in little memory). Throws as NamedListToText does.
std::size_t NamedListTextLength(const std::map<std::string, ParamValue>& values);

// As NamedListToText, for a list whose values this library reads again (global variables):
// also throws std::invalid_argument for a value whose text TextToParamValue cannot read at all
// (a string "-" or "2147483648", words and numbers in a count that is no multiple of
// kElementsPerCoord, a Coord of 8 or 15 elements, a list of JPos or Coord), since the robot
// would keep that text and every later read would fail. A text that reads back as another kind
// (a JPos as a list of doubles, the string "12" as an integer) is written.
std::string ReadableNamedListToText(const std::map<std::string, ParamValue>& values);

// Splits a named entry sent by the robot ("name = text") into the name and the value text: the
// name is the text before the first '=' less the one character just before it; the value text
// is everything after the '='. Without '=', the whole entry is both; with '=' first, the whole
// entry is the name and the rest the value text.
std::pair<std::string, std::string> SplitNamedEntry(const std::string& entry);

// Reads named entries into a map (a repeated name keeps its first value).
template <class Entries>
std::map<std::string, ParamValue> NamedEntriesToMap(const Entries& entries) {
  std::map<std::string, ParamValue> values;
  for (const auto& entry : entries) {
    auto [name, text] = SplitNamedEntry(entry);
    values.emplace(std::move(name), TextToParamValue(text));
  }
  return values;
}

}  // namespace norvak::oxa
