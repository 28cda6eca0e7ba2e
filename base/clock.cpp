/*
 * Reads the monotonic clock as whole microseconds, scaled to seconds or milliseconds, formats
 * local wall-clock time through one strftime helper, and parses the date-time pattern with
 * strptime, returning a fault status with an error line on empty text, a null output or a
 * mismatch.
 */
#include "base/clock.h"

#include <chrono>
#include <cstdint>
#include <ctime>

#include "base/log.h"

namespace norvak {
namespace base {
namespace {

int64_t SteadyMicroseconds() {
  const int64_t ns = std::chrono::duration_cast<std::chrono::nanoseconds>(
                         std::chrono::steady_clock::now().time_since_epoch())
                         .count();
  // Integer division truncates: 1,234,567 ns becomes 1234 µs, read back as 0.001234 s or 1.234 ms.
  return ns / 1000;
}

std::string LocalNow(const char* pattern) {
  const time_t now = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
  tm local{};
  localtime_r(&now, &local);
  char text[64];
  // strftime returns 0 when the result exceeds 64 bytes, leaving an empty string.
  const size_t n = strftime(text, sizeof(text), pattern, &local);
  return std::string(text, n);
}

}  // namespace

double _Clock_CurrentTime() {
  return static_cast<double>(SteadyMicroseconds()) * 1e-6;
}

double _Clock_CurrentTime_ms() {
  return static_cast<double>(SteadyMicroseconds()) * 0.001;
}

std::string _Clock_CurrentTime_ISO8061() {
  return LocalNow("%Y-%m-%d %H:%M:%S");
}

std::string getDateTimeStr() {
  return LocalNow("%F_%H-%M-%S");
}

ZelSt _Clock_Parse_ISO8061(const std::string& text, tm* out) {
  if (out == nullptr || text.empty()) {
    log::error("invalid input param");
    return _MakeZelState(kZelFault);
  }
  if (strptime(text.c_str(), "%Y-%m-%d %H:%M:%S", out) == nullptr) {
    log::error("strptime failed to match the format of {}", text);
    return _MakeZelState(kZelFault);
  }
  return _MakeZelState(kZelOk);
}

void _AdjustClockPeriod() {}

}  // namespace base
}  // namespace norvak
