/*
 * Reads a whole local file with its CRC-32 for an upload, and writes bytes as a file below a
 * folder through ReplaceFileBelow for a download. Both report only ZelOk or ZelFault, logging
 * failures at debug level.
 */
#include "api/file_bytes.h"

#include <fstream>

#include "middleware/log.h"

#include "api/file_replace.h"
#include "client/crc32.h"

namespace norvak::oxa {

ZelSt LoadFileWithCrc(const std::filesystem::path& path, std::vector<std::uint8_t>& bytes,
                      std::uint32_t& crc) {
  std::ifstream file(path, std::ios::binary);
  if (!file.is_open()) {
    middleware::log::debug("Failed to open file [{}]", path.string());
    return ZelFault();
  }
  // The size comes from seeking to the end and back; a negative tellg or a failed stream stops
  // before any allocation.
  file.seekg(0, std::ios::end);
  const std::streamoff size = file.tellg();
  file.seekg(0, std::ios::beg);
  if (size < 0 || !file) {
    middleware::log::debug("Failed to read file [{}] into raw bytes", path.string());
    return ZelFault();
  }
  // Reads into a local vector and assigns the outputs only after the whole read succeeded, so on
  // failure the caller's bytes and crc are untouched.
  std::vector<std::uint8_t> read(static_cast<std::size_t>(size));
  if (!file.read(reinterpret_cast<char*>(read.data()), size)) {
    middleware::log::debug("Failed to read file [{}] into raw bytes", path.string());
    return ZelFault();
  }
  crc = norvak::oxa_impl::Crc32(read);
  bytes = std::move(read);
  return ZelOk();
}

ZelSt SaveFileBytes(const std::filesystem::path& folder, const std::filesystem::path& name,
                    const std::vector<std::uint8_t>& bytes) {
  if (!ReplaceFileBelow(folder, name, bytes.data(), bytes.size())) {
    middleware::log::debug("Failed to save raw bytes to file [{}]", (folder / name).string());
    return ZelFault();
  }
  return ZelOk();
}

}  // namespace norvak::oxa
