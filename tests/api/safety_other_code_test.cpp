// A build whose access code is another one: this test links the digest of another code in
// place of the configured one, as the build setting would make it.
#include <memory>
#include <stdexcept>
#include <string>

#include "api/safety.h"
#include "tests/api/tool_fixture.h"

namespace norvak::oxa::test {
namespace {

using SafetyOtherCodeTest = AccessoryFixture;

TEST_F(SafetyOtherCodeTest, OnlyTheConfiguredCodeOpensTheSafetySettings) {
  const std::string other = NORVAK_TEST_OTHER_SAFETY_ACCESS_CODE;
  const std::string configured_by_default = NORVAK_TEST_SAFETY_ACCESS_CODE;
  ASSERT_NE(other, configured_by_default);
  EXPECT_EQ(Thrown([&] { Safety(*robot, other); }), "no exception");
  EXPECT_EQ(
      Thrown([&] { Safety(*robot, configured_by_default); }),
      Expected<std::invalid_argument>("[norvak::oxa::Safety] The provided password is incorrect"));
}

}  // namespace
}  // namespace norvak::oxa::test
