/*
 * Copies the pattern, replacing each "{}" with the next argument text; extra placeholders become
 * empty and extra arguments are dropped.
 */
#include "base/format.h"

namespace norvak {
namespace base {
namespace fmt {
namespace detail {

std::string Substitute(const std::string& pattern, const std::vector<std::string>& args) {
  std::string out;
  out.reserve(pattern.size());
  size_t next_arg = 0;
  size_t from = 0;
  for (size_t at = pattern.find("{}"); at != std::string::npos; at = pattern.find("{}", from)) {
    out.append(pattern, from, at - from);
    if (next_arg < args.size()) out += args[next_arg++];
    // Searching resumes past the placeholder: "{}}" with argument "x" gives "x}".
    from = at + 2;
  }
  out.append(pattern, from, std::string::npos);
  return out;
}

}  // namespace detail
}  // namespace fmt
}  // namespace base
}  // namespace norvak
