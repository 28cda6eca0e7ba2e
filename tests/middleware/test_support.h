// Shared settings of the middleware tests: every participant uses domain 10 and loopback only.
#pragma once

#include <unistd.h>

#include <atomic>
#include <chrono>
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
