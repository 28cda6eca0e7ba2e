// Parameter values as text, without a robot: value -> text -> value, the refused inputs, the
// reader's own rules and the named forms, once in the classic locale and once under a global
// locale that writes numbers differently.
#include <cmath>
#include <limits>
#include <locale>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <variant>
#include <vector>

#include <gtest/gtest.h>

#include "api/param_text.h"

namespace norvak::oxa {
namespace {

// Exact comparison for any type with operator==; the overloads below take over for JPos, Coord,
// vectors and ParamValue. For doubles this is strict equality, so a read-back value must be the
// very same double, not a near one.
template <class T>
bool Same(const T& a, const T& b) {
  return a == b;
}
// Two JPos are the same only when both the q_m and q_e lists match element for element.
bool Same(const JPos& a, const JPos& b) {
  return a.q_m == b.q_m && a.q_e == b.q_e;
}
// All five members take part, so a Coord read back must also carry the same frame names and both
// reference lists.
bool Same(const Coord& a, const Coord& b) {
  return a.position == b.position && a.orientation == b.orientation && a.ref_frame == b.ref_frame &&
         a.ref_q_m == b.ref_q_m && a.ref_q_e == b.ref_q_e;
}
// Sizes are checked first, then each pair goes through Same. A vector of JPos or Coord therefore
// uses the member-wise overloads.
template <class T>
bool Same(const std::vector<T>& a, const std::vector<T>& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (!Same(a[i], b[i])) return false;
  }
  return true;
}
// Different alternatives never compare equal, even when numerically equal. An int 3 is not the
// same as a double 3.0, which is what lets the cases tell an int read-back from a real one.
bool Same(const ParamValue& a, const ParamValue& b) {
  if (a.index() != b.index()) return false;
  return std::visit(
      [&](const auto& x) {
        using T = std::decay_t<decltype(x)>;
        // With equal indices, b holds the same alternative T, so std::get<T> finds it.
        return Same(x, std::get<T>(b));
      },
      a);
}

// Used in failure messages. The index is always shown because texts such as "3" do not tell int
// from double. If ParamValueToText refuses the value, the exception text is shown instead.
std::string Show(const ParamValue& v) {
  try {
    return "index " + std::to_string(v.index()) + " [" + ParamValueToText(v) + "]";
  } catch (const std::exception& e) {
    return "index " + std::to_string(v.index()) + " (" + e.what() + ")";
  }
}

// Only position, orientation and frames are given. It is written as eight elements, which the
// reader refuses because Coord text must come in whole runs of kElementsPerCoord.
Coord WorldCoord() {
  return Coord({0.5, 0, 0.3}, {180, 0, 180}, {"WORLD", "WORLD"});
}
// Fills all 21 elements: 3 position, 3 orientation, 2 frames, 7 in ref_q_m and 6 in ref_q_e. It is
// the only single-Coord case here that reads back as a Coord.
Coord FullCoord() {
  return Coord({0.5, -0.25, 0.3}, {180, 0, 90.5}, {"WORLD", "TCP"}, {1, 2, 3, 4, 5, 6, 7.5},
               {0.5, 0, 0, 0, 0, 1});
}
// Seven arm values. The written text carries 13 numbers, the last six being zeros from q_e.
JPos ArmPos() {
  return JPos({10.5, -20, 30, 40, 50, 60, 70});
}

// value -> text -> value. `back` empty: the reader cannot read the text at all, so a value
// that is read again (a global variable) is refused before it is sent.
struct RoundTrip {
  // Shown through SCOPED_TRACE on every failure of the case.
  const char* name;
  ParamValue value;
  // The exact text ParamValueToText must produce, compared as a string.
  std::string text;
  // When set, it may differ in kind from value. The string "12" reads back as int 12, a JPos as a
  // plain number list, and the empty string as an empty string list.
  std::optional<ParamValue> back;
};

std::vector<RoundTrip> RoundTrips() {
  // A default JPos writes thirteen zeros, which the reader turns into 13 ints, not a JPos.
  const std::string zeros13 = "0 0 0 0 0 0 0 0 0 0 0 0 0";
  // Whole reals are written without a point and read back as ints, such as 3.0 as "3". Reals
  // beyond int range keep exponent form and stay double. The subnormal texts have few digits yet
  // still name the same double. Strings whose text the reader would take as other tokens have no
  // back value: a number among words, digits beyond int, a lone dash.
  return {
      {"int", 42, "42", ParamValue{42}},
      {"negative int", -7, "-7", ParamValue{-7}},
      {"int max", std::numeric_limits<int>::max(), "2147483647",
       ParamValue{std::numeric_limits<int>::max()}},
      {"exact real", 1.5, "1.5", ParamValue{1.5}},
      {"quarter", 0.25, "0.25", ParamValue{0.25}},
      {"tenth", 0.1, "0.1", ParamValue{0.1}},
      {"whole real reads as int", 3.0, "3", ParamValue{3}},
      {"negative zero", -0.0, "-0", ParamValue{0}},
      {"seven digits kept", 1234567.0, "1234567", ParamValue{1234567}},
      {"seven digits with fraction", 1234567.5, "1234567.5", ParamValue{1234567.5}},
      {"nine significant digits", 1.23456789, "1.23456789", ParamValue{1.23456789}},
      {"needs 17 digits", 0.30000000000000004, "0.30000000000000004",
       ParamValue{0.30000000000000004}},
      {"whole real beyond int", 123456789012.0, "1.23456789012e+11", ParamValue{123456789012.0}},
      {"small", 1e-5, "1e-05", ParamValue{1e-5}},
      {"large", 1e300, "1e+300", ParamValue{1e300}},
      {"large inexact", 1.2345678901234567e22, "1.2345678901234568e+22",
       ParamValue{1.2345678901234567e22}},
      {"subnormal", 1e-310, "1e-310", ParamValue{1e-310}},
      {"smallest subnormal", std::numeric_limits<double>::denorm_min(), "4.94066e-324",
       ParamValue{std::numeric_limits<double>::denorm_min()}},
      {"subnormal in a list", std::vector<double>{1.0, -2.5e-320}, "1 -2.49997e-320",
       ParamValue{std::vector<double>{1.0, -2.5e-320}}},
      {"string", std::string("hello"), "hello", ParamValue{std::string("hello")}},
      {"string with blank", std::string("two words"), "two words",
       ParamValue{std::vector<std::string>{"two", "words"}}},
      {"numeric string", std::string("12"), "12", ParamValue{12}},
      {"string with colon and quote", std::string("a:b\"c"), "a:b\"c",
       ParamValue{std::string("a:b\"c")}},
      {"empty string", std::string(), "", ParamValue{std::vector<std::string>{}}},
      {"string too large for a double", std::string("1e400"), "1e400",
       ParamValue{std::string("1e400")}},
      {"string of dashes", std::string("--"), "--", ParamValue{std::string("--")}},
      {"lone dash", std::string("-"), "-", std::nullopt},
      {"dash in a string list", std::vector<std::string>{"a", "-"}, "a -", std::nullopt},
      {"digits beyond int", std::string("2147483648"), "2147483648", std::nullopt},
      {"negative digits beyond int", std::string("-2147483649"), "-2147483649", std::nullopt},
      {"real text below any double", std::string("1e-400"), "1e-400", std::nullopt},
      {"words and a number", std::string("station 3"), "station 3", std::nullopt},
      {"number in a string list", std::vector<std::string>{"x", "1"}, "x 1", std::nullopt},
      {"zero JPos", JPos(), zeros13, ParamValue{std::vector<int>(13, 0)}},
      {"JPos", ArmPos(), "10.5 -20 30 40 50 60 70 0 0 0 0 0 0",
       ParamValue{std::vector<double>{10.5, -20, 30, 40, 50, 60, 70, 0, 0, 0, 0, 0, 0}}},
      {"Coord without references", WorldCoord(), "0.5 0 0.3 180 0 180 WORLD WORLD", std::nullopt},
      {"Coord with arm reference",
       Coord({1, 2, 3}, {4, 5, 6}, {"WORLD", "WORLD"}, {1, 0, 0, 0, 0, 0, 0}),
       "1 2 3 4 5 6 WORLD WORLD 1 0 0 0 0 0 0", std::nullopt},
      {"full Coord", FullCoord(),
       "0.5 -0.25 0.3 180 0 90.5 WORLD TCP 1 2 3 4 5 6 7.5 0.5 0 0 0 0 1", ParamValue{FullCoord()}},
      {"int list", std::vector<int>{1, 2, 3}, "1 2 3", ParamValue{std::vector<int>{1, 2, 3}}},
      {"real list", std::vector<double>{1.0, 2.5}, "1 2.5",
       ParamValue{std::vector<double>{1.0, 2.5}}},
      {"string list", std::vector<std::string>{"a", "b"}, "a b",
       ParamValue{std::vector<std::string>{"a", "b"}}},
      {"empty int list", std::vector<int>{}, "", ParamValue{std::vector<std::string>{}}},
      {"empty Coord list", std::vector<Coord>{}, "", ParamValue{std::vector<std::string>{}}},
      {"JPos list", std::vector<JPos>{JPos(), ArmPos()},
       zeros13 + " : 10.5 -20 30 40 50 60 70 0 0 0 0 0 0", std::nullopt},
      {"Coord list", std::vector<Coord>{FullCoord(), FullCoord()},
       "0.5 -0.25 0.3 180 0 90.5 WORLD TCP 1 2 3 4 5 6 7.5 0.5 0 0 0 0 1 : "
       "0.5 -0.25 0.3 180 0 90.5 WORLD TCP 1 2 3 4 5 6 7.5 0.5 0 0 0 0 1",
       std::nullopt},
      {"Coord list of short Coords", std::vector<Coord>{WorldCoord(), WorldCoord()},
       "0.5 0 0.3 180 0 180 WORLD WORLD : 0.5 0 0.3 180 0 180 WORLD WORLD", std::nullopt},
  };
}

// Shared by the classic-locale test and the comma-locale test, so both run the same table.
void CheckRoundTrips() {
  for (const auto& c : RoundTrips()) {
    SCOPED_TRACE(c.name);
    const std::string text = ParamValueToText(c.value);
    EXPECT_EQ(text, c.text);
    // The named form prefixes "v = ", four characters. For the int case "42", the length must be
    // 6, the size of "v = 42".
    EXPECT_EQ(NamedListTextLength({{"v", c.value}}), text.size() + 4);  // measured, not built
    if (c.back) {
      // Only texts the reader accepts are read back. Each is then compared by kind and value
      // through Same.
      const ParamValue back = TextToParamValue(text);
      EXPECT_TRUE(Same(back, *c.back)) << "read back as " << Show(back);
      EXPECT_EQ(ReadableNamedListToText({{"v", c.value}}), "v = " + text);
    } else {
      // Any kind of exception is accepted here, because the reader fails with invalid_argument,
      // out_of_range or logic_error depending on the text.
      EXPECT_ANY_THROW(TextToParamValue(text));
      // Whatever the reader's own failure kind, the readable named form reports it as
      // invalid_argument.
      EXPECT_THROW(ReadableNamedListToText({{"v", c.value}}), std::invalid_argument);
    }
  }
}

TEST(ParamTextTest, ValuesRoundTripThroughText) {
  CheckRoundTrips();
}

// Every real written reads back to the same double, including awkward ones.
TEST(ParamTextTest, RealsAreWrittenLosslessly) {
  // Values whose shortest exact text needs many digits, plus the ends of the double range (max and
  // the smallest normal) and whole values such as 100.0 and 1e21.
  const double values[] = {0.1 + 0.2,
                           1.0 / 3.0,
                           2.0 / 3.0,
                           M_PI,
                           -M_E,
                           1e-300,
                           4.9e-300,
                           123456.789,
                           9007199254740993.0,
                           1e21,
                           std::numeric_limits<double>::max(),
                           std::numeric_limits<double>::min(),
                           100.0,
                           0.5e-6};
  for (double v : values) {
    const std::string text = RealToText(v);
    const ParamValue back = TextToParamValue(text);
    // A whole real like 100.0 is written "100" and reads back as int, so either alternative is
    // taken. The int converts to double for the comparison.
    const double read = back.index() == 0 ? std::get<int>(back) : std::get<double>(back);
    // Exact equality: lossless means the very same double, not a close one.
    EXPECT_EQ(read, v) << text;
  }
}

// Each of these would let one value end its entry or start another one.
TEST(ParamTextTest, RefusesTextThatWouldChangeTheCommand) {
  // The first string is built with an explicit length of 3, because a plain literal would stop at
  // the NUL. A comma separates named entries and " = " parts a name from its value, as NamedForms
  // shows.
  const std::string bad[] = {
      std::string("a\0b", 3), "a\nb", "a\rb", "a,b", "x = 1", "P(1)", "a)", "a\vb", "a\fb"};
  for (const auto& s : bad) {
    // PrintableText keeps the NUL and control characters visible in the trace.
    SCOPED_TRACE(PrintableText(s));
    // FindUnsafeTextChar gives a position, and npos when nothing is found.
    EXPECT_NE(FindUnsafeTextChar(s), std::string::npos);
    // The same text is refused wherever it appears: alone, in a string list, as a Coord frame, as
    // a name or value of a named list. It is refused even when only the length is measured.
    EXPECT_THROW(ParamValueToText(s), std::invalid_argument);
    EXPECT_THROW(ParamValueToText(std::vector<std::string>{"ok", s}), std::invalid_argument);
    Coord coord = WorldCoord();
    coord.ref_frame[1] = s;
    EXPECT_THROW(ParamValueToText(coord), std::invalid_argument);
    EXPECT_THROW(NamedListToText({{s, 1}}), std::invalid_argument);
    EXPECT_THROW(NamedListToText({{"a", s}}), std::invalid_argument);
    EXPECT_THROW(NamedListTextLength({{s, 1}}), std::invalid_argument);
    EXPECT_THROW(NamedListTextLength({{"a", std::vector<std::string>{"ok", s}}}),
                 std::invalid_argument);
  }
  // Frame names are single elements of the Coord text.
  for (const char* frame : {"", "MY FRAME", "A\tB"}) {
    Coord coord = WorldCoord();
    coord.ref_frame[0] = frame;
    EXPECT_THROW(ParamValueToText(coord), std::invalid_argument) << frame;
  }
}

TEST(ParamTextTest, RefusesNonFiniteRealsAndCoordWithoutArmReference) {
  const double inf = std::numeric_limits<double>::infinity();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  JPos jpos;
  jpos.q_e[2] = nan;
  Coord coord = WorldCoord();
  coord.position[1] = -inf;
  // Non-finite values are refused also inside a real list, a JPos, a Coord position and a list of
  // JPos.
  const ParamValue refused[] = {inf,  nan,   std::vector<double>{1.0, inf},
                                jpos, coord, std::vector<JPos>{JPos(), jpos}};
  for (const auto& v : refused) {
    EXPECT_THROW(ParamValueToText(v), std::invalid_argument) << v.index();
  }
  Coord external_only = WorldCoord();
  // ref_q_e now has a value while ref_q_m keeps WorldCoord's zeros, which the message treats as
  // empty.
  external_only.ref_q_e[0] = 1.0;
  try {
    ParamValueToText(external_only);
    FAIL() << "no exception";
  } catch (const std::invalid_argument& e) {
    EXPECT_STREQ(e.what(),
                 "[norvak::oxa::Coord] Struct member [ref_q_m] cannot be empty if [ref_q_e] has "
                 "values");
  }
  // NaN is a non-zero reference, so it is written (and then refused as not finite).
  Coord nan_reference = WorldCoord();
  nan_reference.ref_q_m[0] = nan;
  // Only the kind is checked here, not which message the refusal carries.
  EXPECT_THROW(ParamValueToText(nan_reference), std::invalid_argument);
}

// Texts the robot sends: the reader decides the kind from the tokens.
TEST(ParamTextTest, ReaderDecidesKindsFromTokens) {
  struct Read {
    std::string text;
    ParamValue value;
  };
  // "+7" reads as double 7.0 while "007" reads as int. Inf, nan, hex and an overflowing 1e400 stay
  // strings. Surrounding whitespace is ignored, an all-blank text gives an empty string list, and
  // thirteen whole numbers give an int list.
  const Read reads[] = {
      {"+7", 7.0},
      {"007", 7},
      {"1e3", 1000.0},
      {"inf", std::string("inf")},
      {"nan", std::string("nan")},
      {"0x10", std::string("0x10")},
      {"1e400", std::string("1e400")},
      {" \t42\n", 42},
      {"1 2.5", std::vector<double>{1.0, 2.5}},
      {"a b", std::vector<std::string>{"a", "b"}},
      {"   ", std::vector<std::string>{}},
      {"1 2 3 4 5 6 7 8 9 10 11 12 13",
       std::vector<int>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13}},
  };
  for (const auto& r : reads) {
    const ParamValue v = TextToParamValue(r.text);
    EXPECT_TRUE(Same(v, r.value)) << "[" << r.text << "] read as " << Show(v);
  }
  // ":" is a string token like any other: among numbers it makes a text of mixed kinds.
  EXPECT_TRUE(Same(TextToParamValue("a : b"), ParamValue{std::vector<std::string>{"a", ":", "b"}}));
  // Each text mixes number tokens with ":". EXPECT_THROW with logic_error also accepts its
  // subclasses invalid_argument and out_of_range.
  for (const char* text : {"10 : 30", "1 2 : : 3", ": 1 2", "1 2 :"}) {
    EXPECT_THROW(TextToParamValue(text), std::logic_error) << text;
  }
  // Two plain runs of 21 elements are two Coord values.
  const std::string full = ParamValueToText(FullCoord());
  // Joined by a blank, not by " : ", which the reader refuses in the "Coord list" case.
  const ParamValue two = TextToParamValue(full + " " + full);
  // Index 9 is the vector<Coord> alternative. ASSERT stops here so the comparison below is not
  // reached on a wrong kind.
  ASSERT_EQ(two.index(), 9u);
  EXPECT_TRUE(Same(two, ParamValue{std::vector<Coord>{FullCoord(), FullCoord()}}));
}

TEST(ParamTextTest, ReaderFailuresKeepTheirKinds) {
  EXPECT_THROW(TextToParamValue("-"), std::invalid_argument);
  // One element beyond int range makes the whole list out_of_range.
  EXPECT_THROW(TextToParamValue("1 2147483648"), std::out_of_range);
  // Underflow is refused, while the overflowing "1e400" alone stays a string.
  EXPECT_THROW(TextToParamValue("1e-400"), std::out_of_range);
  try {
    // Eight elements, not a multiple of 21.
    TextToParamValue("0.5 0 0.3 180 0 180 WORLD WORLD");
    FAIL() << "no exception";
  } catch (const std::logic_error& e) {
    EXPECT_STREQ(e.what(),
                 "[norvak::oxa::Robot::ValuesToCoord] Number of elements is not a mutiple of "
                 "kElementsPerCoord");
  }
  // A number where a frame name belongs, and a name where a number belongs.
  std::string numbers_in_frame = "1 2 3 4 5 6 7 WORLD 1 2 3 4 5 6 7 1 2 3 4 5 6";
  // Twenty-one elements, with 7 in the first frame slot and WORLD in the second.
  EXPECT_THROW(TextToParamValue(numbers_in_frame), std::out_of_range);
  std::string name_in_position = "1 X 3 4 5 6 WORLD WORLD 1 2 3 4 5 6 7 1 2 3 4 5 6";
  EXPECT_THROW(TextToParamValue(name_in_position), std::out_of_range);
}

TEST(ParamTextTest, NamedForms) {
  EXPECT_EQ(NamedListToText({}), "");
  // Entries come out in name order, a before b, although b is given first.
  EXPECT_EQ(NamedListToText({{"b", 2}, {"a", 1}}), "a = 1, b = 2");
  EXPECT_EQ(NamedListToText({{"a", 1}, {"b", std::vector<double>{0.5, 0.5}}}),
            "a = 1, b = 0.5 0.5");
  EXPECT_EQ(NamedListTextLength({}), 0u);
  // The measured length equals the size of the text NamedListToText builds.
  EXPECT_EQ(NamedListTextLength({{"a", 1}, {"b", std::vector<double>{0.5, 0.5}}}),
            std::string("a = 1, b = 0.5 0.5").size());

  using Entry = std::pair<std::string, std::string>;
  // The value is everything after the first '='. The name is the text before it minus its last
  // character, which drops the blank in "a = 0.2". Without '=' both halves are the whole entry,
  // and with '=' first the name is the whole entry.
  EXPECT_EQ(SplitNamedEntry("a = 0.2"), Entry("a", " 0.2"));
  EXPECT_EQ(SplitNamedEntry("ab= 1"), Entry("a", " 1"));  // one character before '=' dropped
  EXPECT_EQ(SplitNamedEntry("alone"), Entry("alone", "alone"));
  EXPECT_EQ(SplitNamedEntry("=5"), Entry("=5", "5"));
  EXPECT_EQ(SplitNamedEntry("s = a = b"), Entry("s", " a = b"));

  // Each value goes through the reader, so "1 2" becomes an int list. The repeated x leaves two
  // names.
  const auto map = NamedEntriesToMap(std::vector<std::string>{"x = 1", "y = 1 2", "x = 5"});
  ASSERT_EQ(map.size(), 2u);
  EXPECT_TRUE(Same(map.at("x"), ParamValue{1}));  // the first of a repeated name stays
  EXPECT_TRUE(Same(map.at("y"), ParamValue{std::vector<int>{1, 2}}));
}

// A global locale that writes "1.234,5" must change nothing.
struct CommaDecimal : std::numpunct<char> {
  char do_decimal_point() const override { return ','; }
  char do_thousands_sep() const override { return '.'; }
  std::string do_grouping() const override { return "\3"; }
};

TEST(ParamTextTest, NonClassicGlobalLocaleChangesNothing) {
  // std::locale::global returns the locale it replaces, kept for restoring at the end. The new
  // locale owns the CommaDecimal facet.
  const std::locale previous =
      std::locale::global(std::locale(std::locale::classic(), new CommaDecimal));
  {
    std::ostringstream probe;
    probe << 1234.5;
    ASSERT_EQ(probe.str(), "1.234,5");  // the locale is in effect
  }
  // Every text in the table must come out exactly as under the classic locale.
  CheckRoundTrips();
  // The reader takes '.' as the decimal point whatever the global locale says.
  EXPECT_TRUE(Same(TextToParamValue("1234.5"), ParamValue{1234.5}));
  // A comma is no decimal point to the reader, so "2,5" stays a string.
  EXPECT_TRUE(Same(TextToParamValue("2,5"), ParamValue{std::string("2,5")}));
  // No group separators and no rounding to the stream's default six digits.
  EXPECT_EQ(RealToText(1234567.25), "1234567.25");
  // Without this, later tests in the same process would run under the comma locale.
  std::locale::global(previous);
}

}  // namespace
}  // namespace norvak::oxa
