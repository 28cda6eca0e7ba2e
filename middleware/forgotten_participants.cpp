#include "middleware/forgotten_participants.h"

#include <algorithm>
#include <cstring>
#include <limits>

namespace norvak {
namespace middleware {

namespace {

std::uint64_t Mix(std::uint64_t x) {
  // splitmix64's finaliser: every input bit reaches every output bit.
  x ^= x >> 30;
  x *= 0xbf58476d1ce4e5b9ULL;
  x ^= x >> 27;
  x *= 0x94d049bb133111ebULL;
  x ^= x >> 31;
  return x;
}

}  // namespace

ForgottenParticipants::ForgottenParticipants(const ForgottenParticipants& other)
    : cells_(other.cells_ ? std::make_unique<Cells>(*other.cells_) : nullptr) {}

ForgottenParticipants& ForgottenParticipants::operator=(const ForgottenParticipants& other) {
  if (this != &other) cells_ = other.cells_ ? std::make_unique<Cells>(*other.cells_) : nullptr;
  return *this;
}

std::size_t ForgottenParticipants::Cell(const ParticipantId& participant, std::size_t row) {
  std::uint64_t high = 0;
  std::uint32_t low = 0;
  std::memcpy(&high, participant.data(), sizeof(high));
  std::memcpy(&low, participant.data() + sizeof(high), sizeof(low));
  const std::uint64_t hash = Mix(high ^ Mix(low + 0x9e3779b97f4a7c15ULL * (row + 1)));
  return static_cast<std::size_t>(hash % kCellsPerRow);
}

void ForgottenParticipants::Remember(const ParticipantId& participant, std::uint64_t due) {
  if (due == 0) return;
  if (!cells_) cells_ = std::make_unique<Cells>();
  // A participant's due count stays far below a cell's range (the ledger holds writes back past
  // a thousand due, but for a probe a second).
  const auto count = static_cast<std::uint32_t>(
      std::min<std::uint64_t>(due, std::numeric_limits<std::uint32_t>::max()));
  for (std::size_t row = 0; row < kRows; ++row) {
    std::uint32_t& cell = (*cells_)[row][Cell(participant, row)];
    cell = std::max(cell, count);
  }
}

std::uint64_t ForgottenParticipants::MayAnswer(const ParticipantId& participant) const {
  if (!cells_) return 0;
  std::uint32_t least = std::numeric_limits<std::uint32_t>::max();
  for (std::size_t row = 0; row < kRows; ++row) {
    least = std::min(least, (*cells_)[row][Cell(participant, row)]);
  }
  return least;
}

}  // namespace middleware
}  // namespace norvak
