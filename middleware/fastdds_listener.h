// Takes every received sample into the caller's buffer and runs the caller's callback for
// every filtering_factor-th valid one, on the DDS library's thread. Takes no lock. Once the
// process is exiting (ExitGate) it takes nothing and calls nothing.
#pragma once

#include "middleware/exit_gate.h"
#include "middleware/fastdds_compat.h"
#include "middleware/match_change.h"
#include "middleware/message_of.h"

#include <fastdds/dds/core/status/SubscriptionMatchedStatus.hpp>
#include <fastdds/dds/subscriber/DataReader.hpp>
#include <fastdds/dds/subscriber/DataReaderListener.hpp>
#include <fastdds/dds/subscriber/SampleInfo.hpp>

#include <atomic>
#include <cstdint>
#include <functional>
#include <utility>

namespace norvak {
namespace middleware {

template <typename T>
class FastDDSListener : public eprosima::fastdds::dds::DataReaderListener {
 public:
  using Message = MessageOf<T>;

  FastDDSListener() = default;
  ~FastDDSListener() override = default;

  FastDDSListener(const FastDDSListener&) = delete;
  FastDDSListener& operator=(const FastDDSListener&) = delete;

  // A matched or unmatched writer's handle and what changed.
  using WriterCallback = std::function<void(
      const eprosima::fastrtps::rtps::InstanceHandle_t& writer, MatchChange change)>;

  // Set once, before the data reader exists.
  void Configure(std::function<void()> callback, Message* message, uint32_t filtering_factor) {
    callback_ = std::move(callback);
    message_ = message;
    filtering_factor_ = filtering_factor;
  }
  // Set once, before the data reader exists.
  void OnWriterMatched(WriterCallback callback) { writer_callback_ = std::move(callback); }

  // The sample information of the sample just taken: it describes that sample inside the
  // callback; the object lives as long as the listener.
  const eprosima::fastdds::dds::SampleInfo& info() const { return info_; }

  // One notification can stand for several samples: take them all, so that none waits for
  // the next notification.
  void on_data_available(eprosima::fastdds::dds::DataReader* reader) override {
    const ExitGate::Pass pass;
    if (!pass) return;
    while (reader->take_next_sample(message_, &info_) == compat::kRetOk) {
      if (!info_.valid_data || !callback_) continue;
      ++valid_samples_;
      if (valid_samples_ % filtering_factor_ == 0) callback_();
    }
  }

  void on_subscription_matched(
      eprosima::fastdds::dds::DataReader*,
      const eprosima::fastdds::dds::SubscriptionMatchedStatus& status) override {
    if (status.current_count_change == 1) {
      matched_ = true;
    } else if (status.current_count_change == -1) {
      matched_ = false;
    }
    const ExitGate::Pass pass;
    if (!pass || !writer_callback_) return;
    writer_callback_(status.last_publication_handle, MatchChangeOf(status.current_count_change));
  }

  bool matched() const { return matched_; }

 private:
  Message* message_ = nullptr;
  eprosima::fastdds::dds::SampleInfo info_;
  std::function<void()> callback_;
  WriterCallback writer_callback_;
  uint32_t filtering_factor_ = 1;
  uint64_t valid_samples_ = 0;
  std::atomic<bool> matched_{false};
};

}  // namespace middleware
}  // namespace norvak
