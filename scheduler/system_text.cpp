#include "scheduler/system_text.h"

#include <cstring>

namespace norvak {
namespace scheduler {

std::string SystemText(int error_number) {
  char buffer[256];
  // The GNU strerror_r returns either its buffer or a static text.
  return std::string(strerror_r(error_number, buffer, sizeof(buffer)));
}

}  // namespace scheduler
}  // namespace norvak
