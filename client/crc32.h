// CRC-32 (IEEE 802.3) of file contents, as carried by the file-transfer remote calls.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace norvak {
namespace oxa_impl {

/// CRC-32 of IEEE 802.3 over `size` bytes (reflected polynomial 0xEDB88320, initial and final
/// XOR 0xFFFFFFFF). The CRC of no bytes is 0.
std::uint32_t Crc32(const std::uint8_t* data, std::size_t size);

/// CRC-32 of a whole byte sequence.
inline std::uint32_t Crc32(const std::vector<std::uint8_t>& bytes) {
  return Crc32(bytes.data(), bytes.size());
}

}  // namespace oxa_impl
}  // namespace norvak
