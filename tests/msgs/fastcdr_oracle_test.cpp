// Our XCDR1 bytes against Fast CDR's, for random records of every type.
#include <random>
#include <string>

#include <gtest/gtest.h>

#include "fastcdr_oracle.h"
#include "msgs/builtin_interfaces/msg/Time.h"
#include "msgs/norvak_vyk_msgs/msg/AllBasicStreamData.h"
#include "msgs/norvak_vyk_msgs/msg/EventLog.h"
#include "msgs/norvak_vyk_msgs/msg/RPCReply.h"
#include "msgs/norvak_vyk_msgs/msg/RPCRequest.h"
#include "msgs/oxa_msgs/msg/MotionCommands.h"
#include "msgs/oxa_msgs/msg/RPCReply.h"
#include "msgs/oxa_msgs/msg/RPCRequest.h"
#include "msgs/oxa_msgs/msg/RealtimeStates.h"
#include "msgs/std_msgs/msg/Bool.h"
#include "msgs_test_util.h"

namespace {

using namespace norvak::msgs::test;
namespace cdr = norvak::msgs::cdr;

// Fills any record with random values, strings without NUL, sequences of 0..5 elements.
class Randomizer {
 public:
  // A fixed seed makes every run draw the same records, so a failure reproduces.
  explicit Randomizer(unsigned seed) : rng_(seed) {}

  template <class T>
  void fill(T& v) {
    if constexpr (std::is_same_v<T, bool>) {
      // Only the low bit of the draw is used.
      v = rng_() & 1;
    } else if constexpr (std::is_same_v<T, float>) {
      v = std::uniform_real_distribution<float>(-1e3f, 1e3f)(rng_);
    } else if constexpr (cdr::is_primitive_v<T>) {
      // Two 32-bit draws are joined into 64 bits and cast to T, so narrower integer types keep the
      // low bits.
      v = static_cast<T>(rng_() | (std::uint64_t{rng_()} << 32));
    } else if constexpr (cdr::is_string_v<T>) {
      // Letters a to z with length 0 to 5, so empty strings are drawn too and NUL never appears.
      std::string s(small(), 'a');
      for (auto& c : s) c = static_cast<char>('a' + rng_() % 26);
      v = s;
    } else if constexpr (cdr::is_array<T>::value) {
      for (auto& e : v) fill(e);
    } else if constexpr (cdr::is_vector<T>::value) {
      v.resize(small());
      for (auto& e : v) fill(e);
    } else {
      // Records are filled member by member, recursing into nested records, arrays and vectors.
      T::members(v, [this](auto&... m) { (fill(m), ...); });
    }
  }

 private:
  // Returns a value from 0 to 5, used for both string lengths and sequence lengths.
  std::size_t small() { return rng_() % 6; }
  std::mt19937 rng_;
};

template <class T>
class FastCdrOracle : public ::testing::Test {};

using AllTypes = ::testing::Types<
    std_msgs::msg::Bool, builtin_interfaces::msg::Time, oxa_msgs::msg::SystemStatus,
    oxa_msgs::msg::GripperStates, oxa_msgs::msg::RealtimeStates, oxa_msgs::msg::ToolParams,
    oxa_msgs::msg::RPCRequest, oxa_msgs::msg::RPCReply, oxa_msgs::msg::JointCommands,
    oxa_msgs::msg::CartesianCommands, oxa_msgs::msg::MotionCommands,
    norvak_vyk_msgs::msg::RPCRequest, norvak_vyk_msgs::msg::RPCReply,
    norvak_vyk_msgs::msg::EventLog, norvak_vyk_msgs::msg::SystemStatus,
    norvak_vyk_msgs::msg::BasicJointData, norvak_vyk_msgs::msg::BasicCartesianData,
    norvak_vyk_msgs::msg::AllBasicStreamData>;
TYPED_TEST_SUITE(FastCdrOracle, AllTypes);

TYPED_TEST(FastCdrOracle, SameBytesBothWays) {
  using eprosima::fastcdr::Cdr;
  // One generator runs through all 50 iterations, so each iteration gets a different record.
  Randomizer random(1234);
  for (int i = 0; i < 50; ++i) {
    TypeParam record;
    random.fill(record);
    for (auto order : {Cdr::LITTLE_ENDIANNESS, Cdr::BIG_ENDIANNESS}) {
      // 64 KiB leaves room for these records, whose strings and sequences hold at most 5 elements
      // each.
      std::vector<char> theirs(1 << 16, 0);
      const std::size_t n =
          norvak::msgs::oracle::fc_encode(record, theirs.data(), theirs.size(), order);
      const Bytes ours = cdr::encode(
          record, cdr::Encoding::kXcdr1,
          order == Cdr::LITTLE_ENDIANNESS ? cdr::ByteOrder::kLittle : cdr::ByteOrder::kBig);
      // Comparing hex text makes a mismatch show the differing bytes in the failure message.
      ASSERT_EQ(to_hex(ours), to_hex(Bytes(theirs.begin(), theirs.begin() + n)));

      TypeParam from_theirs;
      // Our decoder must read Fast CDR's bytes back into a record equal to the original.
      ASSERT_TRUE(
          cdr::decode(reinterpret_cast<const std::uint8_t*>(theirs.data()), n, from_theirs));
      EXPECT_TRUE(from_theirs == record);

      TypeParam by_them;
      // fc_decode takes a non-const char pointer, so our bytes are copied into a char vector.
      std::vector<char> copy(ours.begin(), ours.end());
      norvak::msgs::oracle::fc_decode(copy.data(), copy.size(), by_them);
      EXPECT_TRUE(by_them == record);
    }
    // XCDR2 round trip through our own reader.
    TypeParam back;
    // Beyond matching Fast CDR, XCDR2 is checked only against this library itself: the bytes must
    // decode back, and their length must equal encoded_size for kXcdr2.
    ASSERT_TRUE(cdr::decode(x2(record).data(), x2(record).size(), back));
    EXPECT_TRUE(back == record);
    EXPECT_EQ(cdr::encoded_size(record, cdr::Encoding::kXcdr2), x2(record).size());
  }
}

}  // namespace
