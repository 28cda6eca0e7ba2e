// The library's log lines, gated at the process's exit (see base/gated_log.h), under the
// middleware's name for its users.
#pragma once

#include "base/gated_log.h"
#include "middleware/exit_gate.h"

namespace norvak {
namespace middleware {
namespace log {

using base::gated_log::critical;
using base::gated_log::debug;
using base::gated_log::error;
using base::gated_log::info;
using base::gated_log::warn;
using base::gated_log::Write;

}  // namespace log
}  // namespace middleware
}  // namespace norvak
