// The system's text for an error number, safe to call from several threads.
#pragma once

#include <string>

namespace norvak {
namespace scheduler {

std::string SystemText(int error_number);

}  // namespace scheduler
}  // namespace norvak
