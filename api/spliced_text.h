// A text with some of its byte ranges replaced: the common last step of the splices that write
// values into a user's file without rewriting it. Not installed.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace norvak::oxa {

// The bytes [begin, end) of a text replaced by `text` (an insertion when begin == end).
struct TextSplice {
  std::size_t begin;
  std::size_t end;
  std::string text;
};

// `text` with every splice applied, in the order of their starts (insertions at one place in
// the order given); nullopt when two of them overlap or one reaches past the end.
std::optional<std::string> SplicedText(const std::string& text, std::vector<TextSplice> splices);

}  // namespace norvak::oxa
