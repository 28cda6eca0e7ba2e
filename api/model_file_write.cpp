/*
 * ReplaceFileContents resolves a symbolic link to its target and refuses an existing path that is
 * not a regular file. It passes the contents to ReplaceFile with the file's permission bits masked
 * to 07777, or with none when the path does not exist yet. ReadFileContents reads a regular file
 * whole, in binary.
 */
#include "api/model_file_write.h"

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <iterator>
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
    // Resolving first makes the replacement land on the link's target rather than swapping the
    // link for a plain file.
    target = fs::canonical(target, ec);
    if (ec) return false;
  }
  struct stat existing {};
  const bool exists = ::stat(target.c_str(), &existing) == 0;
  if (exists && !S_ISREG(existing.st_mode)) return false;

  return ReplaceFile(target, contents.data(), contents.size(),
                     exists ? std::optional<mode_t>(existing.st_mode & 07777) : std::nullopt);
}

bool ReadFileContents(const std::string& path, std::string& contents) {
  std::error_code ec;
  if (path.empty() || !std::filesystem::is_regular_file(path, ec)) return false;
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  contents.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return !in.bad();
}

}  // namespace norvak::oxa
