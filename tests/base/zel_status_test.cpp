/*
 * Tests the general status category: its name, the message for each code, the single shared
 * category instance, and the default ZelSt.
 */
#include <string>

#include <gtest/gtest.h>

#include "base/zel_status.h"

namespace {

TEST(ZelStatus, MessagesOfTheGeneralCategory) {
  const struct {
    int code;
    std::string text;
  } cases[] = {
      {100000, "OK"},
      {200000, "Warning"},
      {300000, "Fault"},
      {400000, "Critical fault"},
      {0, "(unrecognized)"},
      {-1, "(unrecognized)"},
      {299999, "(unrecognized)"},
      {300001, "(unrecognized)"},
      {500000, "(unrecognized)"},
  };
  // Only the four exact codes have messages; neighbours one below or above a code, zero, negatives
  // and larger codes all read "(unrecognized)".
  for (const auto& c : cases) {
    EXPECT_EQ(ZelGeneralStateCategory().message(c.code), c.text) << c.code;
  }
  EXPECT_STREQ(ZelGeneralStateCategory().name(), "General");
}

TEST(ZelStatus, MadeStatusKeepsCodeAndSharesTheOneCategory) {
  for (ZelGeneralState code :
       {kZelOk, kZelWarning, kZelFault, kZelCriticalFault, static_cast<ZelGeneralState>(42)}) {
    const ZelSt st = _MakeZelState(code);
    EXPECT_EQ(st.code, static_cast<int32_t>(code));
    EXPECT_EQ(st.category, &ZelGeneralStateCategory());
  }
  // Repeated calls return the same instance, so statuses can compare categories by address.
  EXPECT_EQ(&ZelGeneralStateCategory(), &ZelGeneralStateCategory());
}

TEST(ZelStatus, DefaultIsPlaceholderCodeZeroInGeneralCategory) {
  const ZelSt st;
  EXPECT_EQ(st.code, 0);
  ASSERT_EQ(st.category, &ZelGeneralStateCategory());
  // A default status has code 0, which the category reports as unrecognised.
  EXPECT_STREQ(st.category->message(st.code), "(unrecognized)");
}

}  // namespace
