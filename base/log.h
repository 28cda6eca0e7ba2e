// Short coloured console lines of two levels, written to standard output.
#pragma once

#include <string>

#include "base/format.h"

namespace norvak {
namespace base {
namespace log {

inline constexpr const char* kColorGreen = "\033[1;32m";
inline constexpr const char* kColorYellow = "\033[1;33m";
inline constexpr const char* kColorRed = "\033[1;31m";
inline constexpr const char* kColorCyan = "\033[1;36m";
inline constexpr const char* kColorWhite = "\033[1;37m";
inline constexpr const char* kColorRedBackground = "\033[41m";
inline constexpr const char* kColorReset = "\033[0m";

namespace helper {

// "[YYYY-mm-dd HH:MM:SS.mmm] " in local time.
std::string _CurrentTimeStamp();

// Writes one whole line under a process-wide lock, so lines of several threads never mix.
void _WriteLine(const char* color, const char* level, const std::string& text);

}  // namespace helper

template <typename... Args>
void warn(const std::string& pattern, const Args&... args) {
  helper::_WriteLine(kColorYellow, "warning", fmt::_Format(pattern, args...));
}

template <typename... Args>
void error(const std::string& pattern, const Args&... args) {
  helper::_WriteLine(kColorRed, "error", fmt::_Format(pattern, args...));
}

}  // namespace log
}  // namespace base
}  // namespace norvak
