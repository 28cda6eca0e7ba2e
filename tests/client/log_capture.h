#pragma once

#include <algorithm>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <spdlog/sinks/base_sink.h>
#include <spdlog/spdlog.h>

namespace norvak::test {

// Records every line of the default logger while alive, so tests can assert the exact
// text and level of what the client core logs. Restores the previous logger on exit.
class LogCapture {
 public:
  struct Line {
    spdlog::level::level_enum level;
    std::string text;
  };

  explicit LogCapture(spdlog::level::level_enum level = spdlog::level::debug)
      : sink_(std::make_shared<Sink>()), previous_(spdlog::default_logger()) {
    auto logger = std::make_shared<spdlog::logger>("capture", sink_);
    logger->set_level(level);
    spdlog::set_default_logger(logger);
  }
  ~LogCapture() { spdlog::set_default_logger(previous_); }
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  std::vector<Line> lines() const { return sink_->lines(); }
  void clear() { sink_->clear(); }

  // Number of lines with exactly this text at this level.
  size_t count(spdlog::level::level_enum level, const std::string& text) const {
    const auto all = lines();
    return std::count_if(all.begin(), all.end(),
                         [&](const Line& l) { return l.level == level && l.text == text; });
  }
  size_t count_level(spdlog::level::level_enum level) const {
    const auto all = lines();
    return std::count_if(all.begin(), all.end(), [&](const Line& l) { return l.level == level; });
  }
  size_t count_text(const std::string& text) const {
    const auto all = lines();
    return std::count_if(all.begin(), all.end(), [&](const Line& l) { return l.text == text; });
  }

  // Polls until the line appears `times` times or the timeout passes.
  bool WaitFor(spdlog::level::level_enum level, const std::string& text,
               std::chrono::milliseconds timeout, size_t times = 1) const {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (count(level, text) < times) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
  }

 private:
  class Sink : public spdlog::sinks::base_sink<std::mutex> {
   public:
    std::vector<Line> lines() {
      std::lock_guard<std::mutex> lock(this->mutex_);
      return lines_;
    }
    void clear() {
      std::lock_guard<std::mutex> lock(this->mutex_);
      lines_.clear();
    }

   protected:
    void sink_it_(const spdlog::details::log_msg& msg) override {
      lines_.push_back({msg.level, std::string(msg.payload.data(), msg.payload.size())});
    }
    void flush_() override {}

   private:
    std::vector<Line> lines_;
  };

  std::shared_ptr<Sink> sink_;
  std::shared_ptr<spdlog::logger> previous_;
};

// Polls a condition until it holds or the timeout passes.
template <typename Predicate>
bool WaitUntil(Predicate predicate, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!predicate()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

}  // namespace norvak::test
