#include "api/file_bytes.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <fstream>
#include <string>

#include <spdlog/spdlog.h>

#include "client/crc32.h"

namespace norvak::oxa {

namespace {

// Opens a new file beside `path` that no one else uses; -1 when none could be made.
int OpenTemporaryBeside(const std::filesystem::path& path, std::filesystem::path& temp) {
  static std::atomic<unsigned> counter{0};
  for (int attempt = 0; attempt < 100; ++attempt) {
    temp = path.parent_path() / ("." + path.filename().string() + ".part-" +
                                 std::to_string(::getpid()) + "-" + std::to_string(counter++));
    // 0666 under the process's umask, as an ordinary new file gets.
    const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd >= 0 || errno != EEXIST) return fd;
  }
  return -1;
}

bool WriteAll(int fd, const std::vector<std::uint8_t>& bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    done += static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace

ZelSt LoadFileWithCrc(const std::filesystem::path& path, std::vector<std::uint8_t>& bytes,
                      std::uint32_t& crc) {
  std::ifstream file(path, std::ios::binary);
  if (!file.is_open()) {
    spdlog::debug("Failed to open file [{}]", path.string());
    return ZelFault();
  }
  file.seekg(0, std::ios::end);
  const std::streamoff size = file.tellg();
  file.seekg(0, std::ios::beg);
  if (size < 0 || !file) {
    spdlog::debug("Failed to read file [{}] into raw bytes", path.string());
    return ZelFault();
  }
  std::vector<std::uint8_t> read(static_cast<std::size_t>(size));
  if (!file.read(reinterpret_cast<char*>(read.data()), size)) {
    spdlog::debug("Failed to read file [{}] into raw bytes", path.string());
    return ZelFault();
  }
  crc = norvak::oxa_impl::Crc32(read);
  bytes = std::move(read);
  return ZelOk();
}

ZelSt SaveFileBytes(const std::filesystem::path& path, const std::vector<std::uint8_t>& bytes) {
  std::filesystem::path temp;
  const int fd = OpenTemporaryBeside(path, temp);
  if (fd < 0) {
    spdlog::debug("Failed to save raw bytes to file [{}]", path.string());
    return ZelFault();
  }
  const bool written = WriteAll(fd, bytes);
  const bool closed = ::close(fd) == 0;
  if (!written || !closed || std::rename(temp.c_str(), path.c_str()) != 0) {
    ::unlink(temp.c_str());
    spdlog::debug("Failed to save raw bytes to file [{}]", path.string());
    return ZelFault();
  }
  return ZelOk();
}

}  // namespace norvak::oxa
