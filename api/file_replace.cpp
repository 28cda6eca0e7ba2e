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
#include <system_error>
#include <vector>

#include "base/cancellation_held_off.h"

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

// Creates a new file in the folder `dir` refers to; -1 when none could be made.
int CreateTemporary(int dir, mode_t mode, std::string& temp) {
  for (int attempt = 0; attempt < 100; ++attempt) {
    temp = ".norvak-" + RandomSuffix();
    const int fd = ::openat(dir, temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    if (fd >= 0 || errno != EEXIST) return fd;
  }
  return -1;
}

// Flushes the entries of an open folder. A file system that cannot flush folders at all
// (EINVAL) has nothing more to offer, and the folder counts as flushed.
bool FlushFolder(int dir) {
  return ::fsync(dir) == 0 || errno == EINVAL;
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

// A folder opened for creating, renaming and flushing files in it; -1 when it cannot be
// opened. `no_link` refuses a symbolic link in its place. A folder the process may search and
// write but not read is still opened, without the means to flush it (`flushable` false).
int OpenFolder(int at, const char* name, bool no_link, bool& flushable) {
  const int flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC | (no_link ? O_NOFOLLOW : 0);
  int fd = ::openat(at, name, flags);
  flushable = fd >= 0;
  if (fd < 0 && errno == EACCES) fd = ::openat(at, name, flags | O_PATH);
  return fd;
}

// Gives the new file `fd` the owner and group of the file it replaces, as far as the process
// may: a process that may not give files away still keeps the group when it is one of its own,
// and otherwise leaves the file its own, as any new file it writes. Returns the set-ID bits that
// the file may then carry: set-user-ID only with the replaced file's owner, set-group-ID only
// with its group, as the kernel clears them on any change of owner.
mode_t KeepOwner(int fd, const struct stat& replaced) {
  struct stat created {};
  if (::fstat(fd, &created) != 0) return 0;
  if (created.st_uid != replaced.st_uid || created.st_gid != replaced.st_gid) {
    if (::fchown(fd, replaced.st_uid, replaced.st_gid) != 0 && created.st_gid != replaced.st_gid) {
      (void)::fchown(fd, static_cast<uid_t>(-1), replaced.st_gid);
    }
    if (::fstat(fd, &created) != 0) return 0;
  }
  return (created.st_uid == replaced.st_uid ? S_ISUID : 0) |
         (created.st_gid == replaced.st_gid ? S_ISGID : 0);
}

// Replaces the entry `name` of the open folder `dir` (see ReplaceFile).
bool ReplaceIn(int dir, bool flushable, const std::string& name, const void* data, std::size_t size,
               std::optional<mode_t> mode) {
  // A regular file being replaced hands on its owner and group, and its permission bits when
  // none are given; a link is not followed.
  struct stat replaced {};
  const bool replaces_file = ::fstatat(dir, name.c_str(), &replaced, AT_SYMLINK_NOFOLLOW) == 0 &&
                             S_ISREG(replaced.st_mode);
  if (!mode && replaces_file) mode = replaced.st_mode & 0777;
  std::string temp;
  // With given or kept bits the file starts private and gets them below, untouched by the
  // umask.
  const int fd = CreateTemporary(dir, mode ? 0600 : 0666, temp);
  if (fd < 0) return false;
  bool ok = WriteAll(fd, static_cast<const char*>(data), size);
  if (ok && mode) ok = ::fchmod(fd, *mode & ~(S_ISUID | S_ISGID)) == 0;
  if (ok && replaces_file) {
    // Set-ID bits come once the owner is settled: a change of owner would clear them, and the
    // file is never set-ID for a user or group it does not end with. Only a bit the replaced
    // file has is kept. A process that may give the file away but not then change its bits
    // leaves it without them.
    const mode_t set_id = *mode & replaced.st_mode & KeepOwner(fd, replaced);
    if (set_id != 0) (void)::fchmod(fd, (*mode & ~(S_ISUID | S_ISGID)) | set_id);
  }
  if (ok) ok = ::fsync(fd) == 0;  // the data is on the disk before the name points at it
  if (::close(fd) != 0) ok = false;
  if (ok) ok = ::renameat(dir, temp.c_str(), dir, name.c_str()) == 0;
  if (!ok) {
    ::unlinkat(dir, temp.c_str(), 0);
    return false;
  }
  // The new name is on the disk only once the folder is.
  return !flushable || FlushFolder(dir);
}

}  // namespace

bool ReplaceFile(const std::filesystem::path& path, const void* data, std::size_t size,
                 std::optional<mode_t> mode) {
  // A thread cancelled half-way would leave its temporary file behind: the replacement, bounded
  // by the local disk, runs to its end and the cancellation acts after it.
  const base::CancellationHeldOff held_off;
  if (path.filename().empty()) return false;
  std::filesystem::path folder = path.parent_path();
  if (folder.empty()) folder = ".";
  bool flushable = false;
  const int dir = OpenFolder(AT_FDCWD, folder.c_str(), false, flushable);
  if (dir < 0) return false;
  const bool ok = ReplaceIn(dir, flushable, path.filename().string(), data, size, mode);
  ::close(dir);
  return ok;
}

bool StaysBelow(const std::filesystem::path& name) {
  if (name.empty() || name.has_root_path()) return false;
  // The system calls end a name at its first NUL: "..\0/x" would reach "..".
  if (name.native().find('\0') != std::string::npos) return false;
  for (const auto& part : name) {
    if (part == "..") return false;
  }
  return true;
}

bool ReplaceFileBelow(const std::filesystem::path& folder, const std::filesystem::path& name,
                      const void* data, std::size_t size) {
  const base::CancellationHeldOff held_off;  // as in ReplaceFile
  if (!StaysBelow(name)) return false;
  std::vector<std::string> parts;
  for (const auto& part : name) parts.push_back(part.string());
  if (parts.back().empty()) return false;  // a trailing separator names no file
  bool flushable = false;
  int dir = OpenFolder(AT_FDCWD, folder.empty() ? "." : folder.c_str(), false, flushable);
  for (std::size_t i = 0; dir >= 0 && i + 1 < parts.size(); ++i) {
    const int below = OpenFolder(dir, parts[i].c_str(), true, flushable);
    ::close(dir);
    dir = below;
  }
  if (dir < 0) return false;
  const bool ok = ReplaceIn(dir, flushable, parts.back(), data, size, std::nullopt);
  ::close(dir);
  return ok;
}

void CreateFolders(const std::filesystem::path& dir) {
  namespace fs = std::filesystem;
  // Folders made but not flushed would be taken as done by the next call.
  const base::CancellationHeldOff held_off;
  // The folders missing now, deepest first: each one's new entry is in its parent.
  std::vector<fs::path> missing;
  fs::path folder = dir.filename().empty() ? dir.parent_path() : dir;  // "a/b/" names "a/b"
  std::error_code ec;
  while (!folder.empty() && !fs::exists(folder, ec)) {
    missing.push_back(folder);
    folder = folder.parent_path();
  }
  try {
    fs::create_directories(dir);
    for (auto created = missing.rbegin(); created != missing.rend(); ++created) {
      fs::path parent = created->parent_path();
      if (parent.empty()) parent = ".";
      bool flushable = false;
      const int fd = OpenFolder(AT_FDCWD, parent.c_str(), false, flushable);
      const bool ok = fd >= 0 && (!flushable || FlushFolder(fd));
      const int error = errno;
      if (fd >= 0) ::close(fd);
      if (!ok) {
        throw fs::filesystem_error("Failed to flush folder", parent,
                                   std::error_code(error, std::generic_category()));
      }
    }
  } catch (...) {
    // Folders left behind unflushed would be found present by the next call, which would then
    // flush nothing: they go again, while still empty (rmdir keeps any other), so that the
    // next call creates and flushes them anew.
    for (const auto& created : missing) ::rmdir(created.c_str());
    throw;
  }
}

}  // namespace norvak::oxa
