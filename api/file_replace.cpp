#include "api/file_replace.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string>

namespace norvak::oxa {

namespace {

// Six characters that differ between calls, threads and processes; a clash with an existing
// name is caught by O_EXCL and retried.
std::string RandomSuffix() {
  static std::atomic<std::uint64_t> counter{0};
  std::uint64_t x = counter.fetch_add(1) * 0x9e3779b97f4a7c15ULL;
  x ^= static_cast<std::uint64_t>(::getpid()) << 32;
  x ^= static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
  x ^= x >> 31;
  x *= 0xbf58476d1ce4e5b9ULL;
  x ^= x >> 29;
  constexpr char kAlphabet[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  std::string suffix;
  for (int i = 0; i < 6; ++i) {
    suffix += kAlphabet[x % 62];
    x /= 62;
  }
  return suffix;
}

// Creates a new file in `folder`; -1 when none could be made.
int CreateTemporary(const std::filesystem::path& folder, mode_t mode, std::filesystem::path& temp) {
  for (int attempt = 0; attempt < 100; ++attempt) {
    temp = folder / (".norvak-" + RandomSuffix());
    const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    if (fd >= 0 || errno != EEXIST) return fd;
  }
  return -1;
}

bool WriteAll(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    const ssize_t written = ::write(fd, data, size);
    if (written < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data += written;
    size -= static_cast<std::size_t>(written);
  }
  return true;
}

}  // namespace

bool ReplaceFile(const std::filesystem::path& path, const void* data, std::size_t size,
                 std::optional<mode_t> mode) {
  if (path.filename().empty()) return false;
  std::filesystem::path folder = path.parent_path();
  if (folder.empty()) folder = ".";
  std::filesystem::path temp;
  // With given bits the file starts private and gets them below, untouched by the umask.
  const int fd = CreateTemporary(folder, mode ? 0600 : 0666, temp);
  if (fd < 0) return false;
  bool ok = WriteAll(fd, static_cast<const char*>(data), size);
  if (ok && mode) ok = ::fchmod(fd, *mode) == 0;
  if (ok) ok = ::fsync(fd) == 0;  // the data is on the disk before the name points at it
  if (::close(fd) != 0) ok = false;
  if (ok) ok = std::rename(temp.c_str(), path.c_str()) == 0;
  if (!ok) ::unlink(temp.c_str());
  return ok;
}

}  // namespace norvak::oxa
