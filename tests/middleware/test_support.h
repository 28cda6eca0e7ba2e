// Shared settings of the middleware tests: every participant uses domain 10 and loopback only.
#pragma once

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace norvak_test {

constexpr unsigned int kTestDomain = 10;
inline const std::vector<std::string> kLoopbackOnly{"127.0.0.1"};

// A topic name no other test (or test process) uses.
inline std::string UniqueName(const std::string& stem) {
  static std::atomic<int> counter{0};
  return "norvak_test/" + stem + "/p" + std::to_string(getpid()) + "_" + std::to_string(counter++);
}

// A DDS participant GUID prefix (24 hex digits) no other participant has: the vendor's two bytes,
// six drawn once per test process, and a count. A peer process started again with it is the same
// participant.
inline std::string NewParticipantPrefix() {
  static const std::uint64_t process =
      (std::uint64_t{std::random_device{}()} << 32) ^ std::uint64_t{std::random_device{}()};
  static std::atomic<std::uint32_t> count{0};
  char hex[25];
  std::snprintf(hex, sizeof hex, "010f%012llx%08x",
                static_cast<unsigned long long>(process & 0xffffffffffffULL),
                static_cast<unsigned>(++count));
  return hex;
}

template <typename Pred>
bool WaitFor(Pred pred, double seconds = 10.0) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  while (std::chrono::steady_clock::now() < end) {
    if (pred()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return pred();
}

}  // namespace norvak_test
