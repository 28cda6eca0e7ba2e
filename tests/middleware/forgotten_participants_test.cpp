// ForgottenParticipants on its own: the reply ledger counts on it never telling less than it was
// told for a participant, whoever else shares its cells; telling more only costs calls.
#include "middleware/forgotten_participants.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <random>
#include <vector>

namespace norvak {
namespace middleware {
namespace {

// Laid out as the DDS library's prefixes: vendor, host, process, and the participant's number in
// its process. `process` fills bytes 4-7 and `counter` bytes 8-11.
ParticipantId Participant(std::uint32_t process, std::uint32_t counter) {
  ParticipantId id{0x01, 0x0f, 0x7f, 0x01};
  for (int i = 0; i < 4; ++i) {
    id[4 + i] = static_cast<std::uint8_t>(process >> (8 * i));
    id[8 + i] = static_cast<std::uint8_t>(counter >> (8 * i));
  }
  return id;
}

TEST(ForgottenParticipantsTest, TakesNoMemoryAndTellsNothingUntilTheFirstParticipant) {
  ForgottenParticipants forgotten;
  EXPECT_EQ(forgotten.bytes(), 0u);
  EXPECT_EQ(forgotten.MayAnswer(Participant(1, 1)), 0u);
  // Nothing due is nothing to remember.
  forgotten.Remember(Participant(1, 1), 0);
  EXPECT_EQ(forgotten.bytes(), 0u);
  forgotten.Remember(Participant(1, 1), 3);
  EXPECT_EQ(forgotten.bytes(), std::size_t{1} << 20);
  EXPECT_EQ(forgotten.MayAnswer(Participant(1, 1)), 3u);
}

// One participant remembered several times (it was forgotten, came back and was forgotten again):
// the largest count stays, as a later, smaller one does not undo what it may still answer.
TEST(ForgottenParticipantsTest, KeepsTheLargestCountOfAParticipant) {
  struct Case {
    const char* name;
    std::vector<std::uint64_t> remembered;
    std::uint64_t told;
  };
  const Case cases[] = {
      {"one count", {7}, 7},
      {"a smaller one later", {7, 2}, 7},
      {"a larger one later", {2, 7}, 7},
      {"nothing due later", {7, 0}, 7},
      {"beyond a cell's range", {std::uint64_t{1} << 40, 5}, 0xffffffffu},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ForgottenParticipants forgotten;
    for (const std::uint64_t due : c.remembered) forgotten.Remember(Participant(9, 3), due);
    EXPECT_EQ(forgotten.MayAnswer(Participant(9, 3)), c.told);
  }
}

// Far more participants than a row has cells, so that cells are shared: each still gets at least
// its own largest count, and those remembered again with less keep it.
TEST(ForgottenParticipantsTest, NeverTellsLessThanRememberedWhenCellsAreShared) {
  std::mt19937_64 random(67);
  ForgottenParticipants forgotten;
  std::map<ParticipantId, std::uint64_t> largest;
  std::vector<ParticipantId> participants;
  for (std::uint32_t i = 0; i < 150'000; ++i) {
    participants.push_back(Participant(i / 4, i % 4 + (i & 0xff00)));
  }
  for (int round = 0; round < 3; ++round) {
    for (const ParticipantId& participant : participants) {
      const std::uint64_t due = std::uniform_int_distribution<std::uint64_t>(0, 1200)(random);
      forgotten.Remember(participant, due);
      std::uint64_t& most = largest[participant];
      most = std::max(most, due);
    }
  }
  std::size_t less = 0;
  for (const auto& [participant, due] : largest) less += forgotten.MayAnswer(participant) < due;
  EXPECT_EQ(less, 0u) << "of " << largest.size() << " participants";
}

// A few participants remembered: others, however close their ids (the same process, or the same
// number in another process), are told nothing, or the ledger would hold back a robot seen anew.
TEST(ForgottenParticipantsTest, ParticipantsDifferingInAnyPartOfTheirIdAreToldApart) {
  ForgottenParticipants forgotten;
  for (std::uint32_t i = 0; i < 500; ++i) {
    forgotten.Remember(Participant(1000 + i, 1), 40);
    forgotten.Remember(Participant(1, 1000 + i), 40);
  }
  std::size_t told = 0;
  for (std::uint32_t i = 0; i < 500; ++i) {
    told += forgotten.MayAnswer(Participant(2000 + i, 1)) != 0;
    told += forgotten.MayAnswer(Participant(1, 2000 + i)) != 0;
  }
  EXPECT_EQ(told, 0u) << "of 1000 participants never remembered";
}

// The ledger is copied with its table: a copy tells what the original did, and each goes on alone.
TEST(ForgottenParticipantsTest, CopiesAreWholeAndIndependent) {
  ForgottenParticipants original;
  original.Remember(Participant(5, 1), 4);
  ForgottenParticipants copy(original);
  EXPECT_EQ(copy.bytes(), original.bytes());
  EXPECT_EQ(copy.MayAnswer(Participant(5, 1)), 4u);
  copy.Remember(Participant(5, 2), 9);
  EXPECT_EQ(original.MayAnswer(Participant(5, 2)), 0u);

  ForgottenParticipants assigned;
  assigned = copy;
  EXPECT_EQ(assigned.MayAnswer(Participant(5, 2)), 9u);
  const ForgottenParticipants& self = assigned;
  assigned = self;
  EXPECT_EQ(assigned.MayAnswer(Participant(5, 1)), 4u);
  assigned = ForgottenParticipants();
  EXPECT_EQ(assigned.bytes(), 0u);
  EXPECT_EQ(assigned.MayAnswer(Participant(5, 1)), 0u);
}

}  // namespace
}  // namespace middleware
}  // namespace norvak
