#include "client/crc32.h"

#include <algorithm>
#include <limits>

#include <zlib.h>

namespace norvak {
namespace oxa_impl {

std::uint32_t Crc32(const std::uint8_t* data, std::size_t size) {
  uLong crc = crc32(0L, Z_NULL, 0);
  // zlib takes 32-bit lengths: feed larger inputs in pieces.
  constexpr std::size_t kChunk = std::numeric_limits<uInt>::max();
  while (size > 0) {
    const std::size_t n = std::min(size, kChunk);
    crc = crc32(crc, data, static_cast<uInt>(n));
    data += n;
    size -= n;
  }
  return static_cast<std::uint32_t>(crc);
}

}  // namespace oxa_impl
}  // namespace norvak
