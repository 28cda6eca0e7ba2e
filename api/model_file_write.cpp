#include "api/model_file_write.h"

#include <sys/stat.h>

#include <filesystem>
#include <optional>
#include <system_error>

#include "api/file_replace.h"

namespace norvak::oxa {

bool ReplaceFileContents(const std::string& path, const std::string& contents) {
  namespace fs = std::filesystem;
  if (path.empty()) return false;
  std::error_code ec;
  fs::path target(path);
  if (fs::is_symlink(target, ec)) {
    target = fs::canonical(target, ec);
    if (ec) return false;
  }
  struct stat existing {};
  const bool exists = ::stat(target.c_str(), &existing) == 0;
  if (exists && !S_ISREG(existing.st_mode)) return false;

  return ReplaceFile(target, contents.data(), contents.size(),
                     exists ? std::optional<mode_t>(existing.st_mode & 07777) : std::nullopt);
}

}  // namespace norvak::oxa
