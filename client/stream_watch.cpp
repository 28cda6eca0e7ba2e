/*
 * Silent measures quiet time from the last call that saw the counter move, or from construction;
 * Received compares with the count taken at construction.
 */
#include "client/stream_watch.h"

namespace norvak {
namespace oxa_impl {

StreamWatch::StreamWatch(const std::atomic<uint64_t>& counter,
                         std::chrono::steady_clock::duration limit)
    : counter_(counter),
      start_count_(counter.load()),
      limit_(limit),
      last_count_(start_count_),
      last_change_(std::chrono::steady_clock::now()) {}

bool StreamWatch::Silent() {
  const uint64_t count = counter_.load();
  const auto now = std::chrono::steady_clock::now();
  if (count != last_count_) {
    last_count_ = count;
    last_change_ = now;
    return false;
  }
  // For example, with a 500 ms limit and no change since a call 600 ms ago, this returns true.
  return now - last_change_ >= limit_;
}

bool StreamWatch::Received() const {
  return counter_.load() != start_count_;
}

}  // namespace oxa_impl
}  // namespace norvak
