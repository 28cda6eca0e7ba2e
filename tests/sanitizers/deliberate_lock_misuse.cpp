// Lock faults on the project's own mutexes, made on purpose inside a subscriber's callback,
// which the DDS library runs with its frames below ours. ThreadSanitizer must report each, also
// with the project's suppressions (sanitizer_suppressions_keep_callback_* checks that): those
// may hide only the library's own lock-order and mutex reports, never ours taken in a callback.
//   deliberate_lock_misuse inversion <delivery>     main locks a then b; the callback locks b, a
//   deliberate_lock_misuse wrong_unlock <delivery>  a project thread locks m; the callback unlocks
// delivery: intraprocess (the library hands the sample over inside this process, the callback
// runs on the writer's sending thread) or network (the sample goes through the loopback UDP
// transport and the callback runs on the library's receiving thread, below its reader's
// message processing).
// The two orders never overlap in time, so the program does not deadlock; only the lock graph
// has the cycle. Run inside a private network namespace (scripts/netns-run).
#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include <fastdds/dds/core/status/PublicationMatchedStatus.hpp>
#include <fastdds/dds/domain/DomainParticipantFactory.hpp>
#include <fastdds/dds/publisher/DataWriter.hpp>
#include <fastrtps/xmlparser/XMLProfileManager.h>

#include "middleware/default_node.h"
#include "middleware/fastdds_compat.h"
#include "middleware/fastdds_publisher.h"
#include "middleware/fastdds_subscriber.h"
#include "msgs/std_msgs/msg/Bool.h"

namespace {

namespace dds = eprosima::fastdds::dds;
using BoolType = std_msgs::msg::BoolPubSubType;

bool WriterMatched(dds::DataWriter* writer) {
  dds::PublicationMatchedStatus status;
  return writer->get_publication_matched_status(status) == norvak::middleware::compat::kRetOk &&
         status.current_count > 0;
}

// Runs `in_callback` once, inside a subscriber's callback, and returns after it ran.
void RunInCallback(const std::function<void()>& in_callback) {
  // A participant holds a topic name only once: the writer has a participant of its own.
  norvak::middleware::DefaultNode reader_node("deliberate_lock_misuse_reader", 0, 10,
                                              {"127.0.0.1"});
  norvak::middleware::DefaultNode writer_node("deliberate_lock_misuse_writer", 0, 10,
                                              {"127.0.0.1"});
  std::atomic<bool> ran{false};
  std_msgs::msg::Bool received;
  norvak::middleware::FastDDSSubscriber<BoolType> sub(
      reader_node.participant(), "norvak_sanitizers/deliberate_lock_misuse",
      [&] {
        if (ran.load()) return;
        in_callback();
        ran.store(true);
      },
      &received, 1);
  sub.InitializeDefaultProfile(1);
  norvak::middleware::FastDDSPublisher<BoolType> pub(writer_node.participant(),
                                                     "norvak_sanitizers/deliberate_lock_misuse");
  pub.InitializeDefaultProfile(1);
  // Bounded by the test's time limit: a reliable writer hands the sample to every reader it
  // knows, so one write after the match is enough; later ones only repeat it.
  while (!WriterMatched(pub.writer())) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  std_msgs::msg::Bool sample;
  while (!ran.load()) {
    (void)pub.Write(sample);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

// Named and kept out of line, so that the reports name them: the CTest checks look for these
// names, not for any report of the kind.
__attribute__((noinline)) void LockBThenAInCallback(std::mutex& a, std::mutex& b) {
  const std::lock_guard<std::mutex> first(b);
  const std::lock_guard<std::mutex> second(a);
}

__attribute__((noinline)) void UnlockInCallback(std::mutex& m) {
  m.unlock();
}

}  // namespace

int main(int argc, char** argv) {
  std::string mode = argc == 3 ? argv[1] : "";
  const std::string delivery = argc == 3 ? argv[2] : "";
  if (delivery == "network") {
    // Set after the default profiles are loaded, which could set it again.
    (void)eprosima::fastdds::dds::DomainParticipantFactory::get_instance()->load_profiles();
    eprosima::fastrtps::LibrarySettingsAttributes settings;
    settings.intraprocess_delivery = eprosima::fastrtps::INTRAPROCESS_OFF;
    eprosima::fastrtps::xmlparser::XMLProfileManager::library_settings(settings);
  } else if (delivery != "intraprocess") {
    mode.clear();
  }
  if (mode == "inversion") {
    std::mutex a;
    std::mutex b;
    {
      const std::lock_guard<std::mutex> first(a);
      const std::lock_guard<std::mutex> second(b);
    }
    RunInCallback([&] { LockBThenAInCallback(a, b); });
  } else if (mode == "wrong_unlock") {
    std::mutex m;
    std::thread([&] { m.lock(); }).join();
    RunInCallback([&] { UnlockInCallback(m); });
  } else {
    std::fprintf(stderr,
                 "usage: deliberate_lock_misuse inversion|wrong_unlock intraprocess|network\n");
    return 2;
  }
  std::printf("callback ran\n");
  return 0;
}
