// Participants the reply ledger no longer keeps, each with how many requests it may still answer,
// in a fixed amount of memory. A participant paused past its lease may come back at any time and
// answer what it holds; this tells how many of its replies can still be such answers. The table
// never tells less than was remembered for a participant (cells keep the largest count put in
// them, a query takes the smallest of its cells); it may tell more, for a participant whose cells
// others share, a participant never seen included: that costs calls, never a wrong answer.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>

namespace norvak {
namespace middleware {

using ParticipantId = std::array<std::uint8_t, 12>;

class ForgottenParticipants {
 public:
  static constexpr std::size_t kRows = 4;
  static constexpr std::size_t kCellsPerRow = std::size_t{1} << 16;

  ForgottenParticipants() = default;
  ForgottenParticipants(const ForgottenParticipants& other);
  ForgottenParticipants& operator=(const ForgottenParticipants& other);

  // The participant may still answer up to `due` requests.
  void Remember(const ParticipantId& participant, std::uint64_t due);
  // At least what was remembered for it; 0 when nothing was ever remembered.
  std::uint64_t MayAnswer(const ParticipantId& participant) const;
  // The memory taken: none until the first participant is remembered, then kRows x kCellsPerRow
  // cells of 4 bytes.
  std::size_t bytes() const { return cells_ ? sizeof(Cells) : 0; }

 private:
  using Cells = std::array<std::array<std::uint32_t, kCellsPerRow>, kRows>;
  static std::size_t Cell(const ParticipantId& participant, std::size_t row);

  std::unique_ptr<Cells> cells_;
};

}  // namespace middleware
}  // namespace norvak
