// CRC-32 of IEEE 802.3 (reflected polynomial 0xEDB88320), table-driven.
#include <array>

#include "sim/sim_robot.h"

namespace norvak::sim {

namespace {

// Each entry is its byte index after eight shift-and-xor steps, so the loop in Crc32 can fold a
// whole input byte with one lookup.
std::array<uint32_t, 256> MakeTable() {
  std::array<uint32_t, 256> table{};
  for (uint32_t i = 0; i < 256; ++i) {
    uint32_t c = i;
    for (int k = 0; k < 8; ++k) c = (c & 1u) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
    table[i] = c;
  }
  return table;
}

}  // namespace

uint32_t Crc32(const std::vector<uint8_t>& bytes) {
  // Built on the first call only; C++11 makes this static initialisation thread-safe.
  static const std::array<uint32_t, 256> table = MakeTable();
  uint32_t crc = 0xFFFFFFFFu;
  for (uint8_t byte : bytes) crc = (crc >> 8) ^ table[(crc ^ byte) & 0xFFu];
  return crc ^ 0xFFFFFFFFu;
}

}  // namespace norvak::sim
