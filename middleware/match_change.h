// What a DDS match notification says of the remote endpoint it names.
#pragma once

#include <cstdint>

namespace norvak {
namespace middleware {

// kUnclear: the library folded two changes made at once (a match and a removal) into one
// notification, whose count change is then 0 and whose endpoint may be either of them: a
// notification is never dropped, as a match lost would leave an endpoint unknown.
enum class MatchChange { kMatched, kGone, kUnclear };

inline MatchChange MatchChangeOf(std::int32_t current_count_change) {
  if (current_count_change > 0) return MatchChange::kMatched;
  if (current_count_change < 0) return MatchChange::kGone;
  return MatchChange::kUnclear;
}

}  // namespace middleware
}  // namespace norvak
