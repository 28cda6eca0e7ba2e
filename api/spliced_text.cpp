/*
 * Builds the spliced copy by sorting splices by start, then appending each untouched gap and each
 * replacement text in turn, and finally the text's tail.
 */
#include "api/spliced_text.h"

#include <algorithm>

namespace norvak::oxa {

std::optional<std::string> SplicedText(const std::string& text, std::vector<TextSplice> splices) {
  std::stable_sort(splices.begin(), splices.end(),
                   [](const TextSplice& a, const TextSplice& b) { return a.begin < b.begin; });
  std::string out;
  std::size_t at = 0;
  for (const TextSplice& splice : splices) {
    // E.g. [2,5) then [4,6): 4 < at = 5, so the result is nullopt.
    if (splice.begin < at || splice.end > text.size()) return std::nullopt;
    out.append(text, at, splice.begin - at);
    out += splice.text;
    at = splice.end;
  }
  out.append(text, at, std::string::npos);
  return out;
}

}  // namespace norvak::oxa
