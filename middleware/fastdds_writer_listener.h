// Reports each reader that a data writer matches or unmatches, with the reader's handle, on the
// DDS library's thread. Takes no lock. Once the process is exiting (ExitGate) it calls nothing.
#pragma once

#include "middleware/exit_gate.h"
#include "middleware/match_change.h"

#include <fastdds/dds/core/status/PublicationMatchedStatus.hpp>
#include <fastdds/dds/publisher/DataWriter.hpp>
#include <fastdds/dds/publisher/DataWriterListener.hpp>

#include <functional>
#include <utility>

namespace norvak {
namespace middleware {

// A matched reader's handle: its GUID, the same for as long as the reader exists.
using ReaderHandle = eprosima::fastrtps::rtps::InstanceHandle_t;

class FastDDSWriterListener : public eprosima::fastdds::dds::DataWriterListener {
 public:
  using Callback = std::function<void(const ReaderHandle& reader, MatchChange change)>;

  FastDDSWriterListener() = default;
  ~FastDDSWriterListener() override = default;

  FastDDSWriterListener(const FastDDSWriterListener&) = delete;
  FastDDSWriterListener& operator=(const FastDDSWriterListener&) = delete;

  // Set once, before the data writer exists.
  void Configure(Callback callback) { callback_ = std::move(callback); }

  void on_publication_matched(
      eprosima::fastdds::dds::DataWriter*,
      const eprosima::fastdds::dds::PublicationMatchedStatus& status) override {
    const ExitGate::Pass pass;
    if (!pass || !callback_) return;
    callback_(status.last_subscription_handle, MatchChangeOf(status.current_count_change));
  }

 private:
  Callback callback_;
};

}  // namespace middleware
}  // namespace norvak
