#include "scheduler/unique_semaphore_name.h"

#include <unistd.h>

#include <atomic>
#include <cctype>
#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <random>

namespace norvak {
namespace scheduler {
namespace {

// Drawn once per process: a process id reused after a crash gets a different token.
uint64_t ProcessToken() {
  static const uint64_t token = [] {
    std::random_device device;
    return (static_cast<uint64_t>(device()) << 32) ^ device();
  }();
  return token;
}

}  // namespace

std::string UniqueSemaphoreName(const std::string& task_name) {
  static std::atomic<uint64_t> counter{0};
  const uint64_t serial = counter.fetch_add(1);
  char prefix[96];
  snprintf(prefix, sizeof(prefix), "/norvak_sched.%ld.%016" PRIx64 ".%" PRIu64 ".",
           static_cast<long>(getpid()), ProcessToken(), serial);
  std::string name(prefix);
  // Only characters that are safe in a file name, and a bounded length (the limit is 251).
  constexpr size_t kMaxReadable = 32;
  size_t kept = 0;
  for (const char c : task_name) {
    if (kept == kMaxReadable) break;
    const bool safe = std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '-';
    name += safe ? c : '_';
    ++kept;
  }
  return name;
}

}  // namespace scheduler
}  // namespace norvak
