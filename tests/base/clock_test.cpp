/*
 * These tests cover the base clock helpers. Two steady-clock readings are checked: one in seconds
 * and one in milliseconds, both truncated to whole microseconds. Two texts of the local wall time
 * are compared with strftime output of the wall clock read around each call. The "YYYY-MM-DD
 * HH:MM:SS" parser is also tested: it fills a tm on success and, on failure, writes an error line
 * to std::cout, which the test captures.
 */
#include <chrono>
#include <cmath>
#include <ctime>
#include <iostream>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "base/clock.h"
#include "text_shape.h"

namespace {

using namespace norvak::base;

// Reads the steady clock as seconds, the same scale as _Clock_CurrentTime, so the readings can be
// bracketed.
double SteadySeconds() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

TEST(Clock, MonotonicReadingsInWholeMicroseconds) {
  const double before = SteadySeconds();
  const double s = _Clock_CurrentTime();
  const double ms = _Clock_CurrentTime_ms();
  const double after = SteadySeconds();
  // Truncation may put the reading up to one microsecond before the clock.
  EXPECT_GE(s, before - 1e-6);
  EXPECT_LE(s, after);
  // The milliseconds are read after the seconds, so they are at least s * 1000, less the
  // one-microsecond truncation.
  EXPECT_GE(ms, s * 1e3 - 1e-6);
  EXPECT_LE(ms, after * 1e3 + 1e-6);
  // Whole microseconds: 12.345678 s gives 12345678.0, an integer within 1e-3.
  const double us = s * 1e6;
  EXPECT_NEAR(us, std::round(us), 1e-3);
  const double us_from_ms = ms * 1e3;
  EXPECT_NEAR(us_from_ms, std::round(us_from_ms), 1e-3);
}

// The texts show the local time, read between two readings of the wall clock.
TEST(Clock, DateTimeTextsShowLocalWallClock) {
  const struct {
    const char* label;
    std::string (*read)();
    const char* pattern;
    const char* shape;
  } cases[] = {
      {"ISO", _Clock_CurrentTime_ISO8061, "%Y-%m-%d %H:%M:%S", "####-##-## ##:##:##"},
      {"file name", getDateTimeStr, "%F_%H-%M-%S", "####-##-##_##-##-##"},
  };
  const auto format = [](time_t t, const char* pattern) {
    tm local{};
    localtime_r(&t, &local);
    char text[64];
    strftime(text, sizeof(text), pattern, &local);
    return std::string(text);
  };
  // The wall clock the texts read; std::time may read a coarser clock that lags it by a tick.
  const auto wall_now = [] {
    return std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
  };
  for (const auto& c : cases) {
    // The text may be read on either side of a second boundary, so it must match the format of the
    // time read just before or just after.
    const time_t before = wall_now();
    const std::string text = c.read();
    const time_t after = wall_now();
    EXPECT_TRUE(HasShape(text, c.shape)) << c.label << ": " << text;
    EXPECT_TRUE(text == format(before, c.pattern) || text == format(after, c.pattern))
        << c.label << ": " << text;
  }
}

TEST(Clock, ParseDateTime) {
  tm record{};
  const struct {
    const char* label;
    std::string text;
    tm* out;
    int32_t code;
    std::string logged;
  } cases[] = {
      {"exact", "2024-03-05 14:07:09", &record, 100000, ""},
      {"trailing text ignored", "2024-03-05 14:07:09Z", &record, 100000, ""},
      {"other format", "05.03.2024", &record, 300000,
       "strptime failed to match the format of 05.03.2024"},
      {"date only", "2024-03-05", &record, 300000,
       "strptime failed to match the format of 2024-03-05"},
      {"empty text", "", &record, 300000, "invalid input param"},
      {"null record", "2024-03-05 14:07:09", nullptr, 300000, "invalid input param"},
  };
  for (const auto& c : cases) {
    // Reset for each case, so that a failed parse cannot pass on fields left by an earlier
    // success.
    record = tm{};
    std::ostringstream captured;
    // std::cout is restored right after the call, so failure output from the EXPECTs is not
    // captured.
    std::streambuf* old = std::cout.rdbuf(captured.rdbuf());
    const ZelSt st = _Clock_Parse_ISO8061(c.text, c.out);
    std::cout.rdbuf(old);
    EXPECT_EQ(st.code, c.code) << c.label;
    if (c.logged.empty()) {
      EXPECT_EQ(captured.str(), "") << c.label;
      // tm counts years from 1900 and months from zero: 2024 gives 124 and March gives 2.
      EXPECT_EQ(record.tm_year, 124) << c.label;
      EXPECT_EQ(record.tm_mon, 2) << c.label;
      EXPECT_EQ(record.tm_mday, 5) << c.label;
      EXPECT_EQ(record.tm_hour, 14) << c.label;
      EXPECT_EQ(record.tm_min, 7) << c.label;
      EXPECT_EQ(record.tm_sec, 9) << c.label;
    } else {
      // Only the end of the output is compared, because the log line begins with a time stamp that
      // changes.
      const std::string tail = "\x1b[1;31merror\x1b[0m] " + c.logged + "\n";
      ASSERT_GE(captured.str().size(), tail.size()) << c.label;
      EXPECT_EQ(captured.str().substr(captured.str().size() - tail.size()), tail) << c.label;
    }
  }
}

}  // namespace
