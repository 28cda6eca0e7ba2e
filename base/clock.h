// Clock readings, date-time texts and the date-time parser.
#pragma once

#include <ctime>
#include <string>

#include "base/zel_status.h"

namespace norvak {
namespace base {

// Monotonic clock in seconds, truncated to whole microseconds.
double _Clock_CurrentTime();
// Monotonic clock in milliseconds, truncated to whole microseconds.
double _Clock_CurrentTime_ms();
// Local wall-clock time as "%Y-%m-%d %H:%M:%S".
std::string _Clock_CurrentTime_ISO8061();
// Local wall-clock time as "%F_%H-%M-%S", fit for file names.
std::string getDateTimeStr();
// Parses "%Y-%m-%d %H:%M:%S" from the start of text; trailing characters are ignored.
ZelSt _Clock_Parse_ISO8061(const std::string& text, tm* out);
// Hook called once by the scheduler's internal timer; does nothing.
void _AdjustClockPeriod();

}  // namespace base
}  // namespace norvak
