#include "base/exit_gate.h"

#include <spdlog/spdlog.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <thread>

namespace norvak {
namespace base {

namespace {

// Constant-initialised and trivially destroyed: valid for every thread until the process ends.
std::atomic<bool> closed{false};
std::atomic<bool> installed{false};
// Threads that hold at least one pass.
std::atomic<uint64_t> holders{0};
// Passes the calling thread holds.
thread_local unsigned int depth = 0;

}  // namespace

void ExitGate::Install() {
  if (installed.load() || installed.exchange(true)) return;
  // The logger's registry exists before the handler is registered, so it is destroyed after
  // the handler ran.
  (void)spdlog::default_logger_raw();
  (void)std::atexit(&ExitGate::Close);
}

void ExitGate::Close() {
  closed.store(true);
  // A pass of the exiting thread itself is never given back while it waits here.
  const uint64_t own = depth > 0 ? 1 : 0;
  while (holders.load() > own) std::this_thread::sleep_for(std::chrono::microseconds(200));
}

bool ExitGate::Closed() {
  return closed.load();
}

ExitGate::Pass::Pass() : granted_(true) {
  if (depth > 0) {
    ++depth;
    return;
  }
  // Counted before the look at the gate, and Close looks at the count after closing it: either
  // this pass sees the gate closed, or Close sees this pass and waits for it.
  holders.fetch_add(1);
  if (closed.load()) {
    holders.fetch_sub(1);
    granted_ = false;
    return;
  }
  depth = 1;
}

ExitGate::Pass::~Pass() {
  if (granted_ && --depth == 0) holders.fetch_sub(1);
}

}  // namespace base
}  // namespace norvak
