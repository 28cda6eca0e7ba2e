// Two races on objects that the project shares with the DDS library through shared pointers,
// made on purpose: a thread reads the object while main, unordered with that read, drops the
// last count and so deletes it. ThreadSanitizer must report each, also with the project's
// suppressions (sanitizer_suppressions_keep_* checks that): those may hide only the count
// that the DDS library drops unseen, never a delete of such an object by our own code.
//   deliberate_race type_support          a message type's type support
//   deliberate_race transport_descriptor  the UDP transport descriptor
#include <atomic>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>

#include <fastdds/dds/topic/TypeSupport.hpp>
#include <fastdds/rtps/transport/UDPv4TransportDescriptor.h>

#include "msgs/oxa_msgs/msg/RPCRequest.h"

namespace {

// Runs `read` on a thread of its own, waits (without ordering) until it ran, then runs `drop`.
template <typename Read, typename Drop>
void Race(Read read, Drop drop) {
  std::atomic<bool> done{false};
  std::thread reader([&] {
    read();
    done.store(true, std::memory_order_relaxed);
  });
  while (!done.load(std::memory_order_relaxed)) std::this_thread::yield();
  drop();
  reader.join();
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc == 2 ? argv[1] : "";
  volatile bool sink = false;
  if (mode == "type_support") {
    auto type = std::make_unique<eprosima::fastdds::dds::TypeSupport>(
        new oxa_msgs::msg::RPCRequestPubSubType());
    const eprosima::fastdds::dds::TopicDataType* raw = type->get();
    Race([&] { sink = raw->is_plain(); }, [&] { type.reset(); });
  } else if (mode == "transport_descriptor") {
    auto udp = std::make_shared<eprosima::fastdds::rtps::UDPv4TransportDescriptor>();
    const eprosima::fastdds::rtps::UDPv4TransportDescriptor* raw = udp.get();
    Race([&] { sink = raw->non_blocking_send; }, [&] { udp.reset(); });
  } else {
    std::fprintf(stderr, "usage: deliberate_race type_support|transport_descriptor\n");
    return 2;
  }
  return 0;
}
