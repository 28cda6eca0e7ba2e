// The library's log lines, on spdlog's default logger while the process is not exiting: the
// logger is destroyed with the process's static objects (see ExitGate), so a line that comes
// later is dropped. The first line installs the gate, so layers that make no DDS entity (the
// scheduler) are covered as well.
#pragma once

#include "base/exit_gate.h"

#include <spdlog/spdlog.h>

#include <utility>

namespace norvak {
namespace base {
namespace gated_log {

template <typename... Args>
void Write(spdlog::level::level_enum level, spdlog::format_string_t<Args...> fmt, Args&&... args) {
  ExitGate::Install();
  const ExitGate::Pass pass;
  if (pass) spdlog::log(level, fmt, std::forward<Args>(args)...);
}

template <typename T>
void Write(spdlog::level::level_enum level, const T& msg) {
  ExitGate::Install();
  const ExitGate::Pass pass;
  if (pass) spdlog::log(level, msg);
}

template <typename... Args>
void debug(spdlog::format_string_t<Args...> fmt, Args&&... args) {
  Write(spdlog::level::debug, fmt, std::forward<Args>(args)...);
}
template <typename T>
void debug(const T& msg) {
  Write(spdlog::level::debug, msg);
}

template <typename... Args>
void info(spdlog::format_string_t<Args...> fmt, Args&&... args) {
  Write(spdlog::level::info, fmt, std::forward<Args>(args)...);
}
template <typename T>
void info(const T& msg) {
  Write(spdlog::level::info, msg);
}

template <typename... Args>
void warn(spdlog::format_string_t<Args...> fmt, Args&&... args) {
  Write(spdlog::level::warn, fmt, std::forward<Args>(args)...);
}
template <typename T>
void warn(const T& msg) {
  Write(spdlog::level::warn, msg);
}

template <typename... Args>
void error(spdlog::format_string_t<Args...> fmt, Args&&... args) {
  Write(spdlog::level::err, fmt, std::forward<Args>(args)...);
}
template <typename T>
void error(const T& msg) {
  Write(spdlog::level::err, msg);
}

template <typename... Args>
void critical(spdlog::format_string_t<Args...> fmt, Args&&... args) {
  Write(spdlog::level::critical, fmt, std::forward<Args>(args)...);
}
template <typename T>
void critical(const T& msg) {
  Write(spdlog::level::critical, msg);
}

}  // namespace gated_log
}  // namespace base
}  // namespace norvak
