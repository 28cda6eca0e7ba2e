/*
 * These tests cover _Format. Each "{}" takes the next argument in order. A placeholder with no
 * argument left is removed, and extra arguments are dropped. Inserted text is not searched again
 * for placeholders. Numbers are printed as with printf, with doubles shown to six decimals.
 */
#include <cstdint>
#include <string>

#include <gtest/gtest.h>

#include "base/format.h"

namespace {

using norvak::base::fmt::_Format;

TEST(Format, PlaceholdersTakeArgumentsInTurn) {
  const std::string x = "X";
  const struct {
    const char* label;
    std::string got;
    std::string want;
  } cases[] = {
      {"fewer args than placeholders", _Format("a{}b{}c", x), "aXbc"},
      {"more args than placeholders", _Format("{}", x, std::string("Y")), "X"},
      {"no args removes placeholders", _Format("{}{}"), ""},
      {"no placeholder", _Format("plain text", x), "plain text"},
      {"outer braces are text", _Format("{{}}", x), "{X}"},
      {"argument is not searched", _Format("{}", std::string("{}")), "{}"},
      {"argument with placeholder then arg", _Format("{}-{}", std::string("{}"), x), "{}-X"},
      {"braces with content are text", _Format("{x} { } {", x), "{x} { } {"},
      {"placeholder at both ends", _Format("{}mid{}", x, x), "XmidX"},
      {"unsigned", _Format("{}/{}", 3u, 12u), "3/12"},
      {"signed negative", _Format("{}", -5), "-5"},
      {"64-bit", _Format("{}", int64_t{-9000000000}), "-9000000000"},
      {"double six decimals", _Format("{}", 2.0), "2.000000"},
      {"double rounding", _Format("{}", 1.23456789), "1.234568"},
      {"C string", _Format("<{}>", "abc"), "<abc>"},
      {"empty pattern", _Format("", x), ""},
  };
  // In "{{}}" only the inner pair is a placeholder, so the result is "{X}".
  for (const auto& c : cases) EXPECT_EQ(c.got, c.want) << c.label;
}

}  // namespace
