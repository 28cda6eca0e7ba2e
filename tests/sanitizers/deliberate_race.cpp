// Two races on objects that the project shares with the DDS library through shared pointers,
// made on purpose: a thread reads the object while main, unordered with that read, drops the
// last count and so deletes it. ThreadSanitizer must report each, also with the project's
// suppressions (sanitizer_suppressions_keep_* checks that): those may hide only the count
// that the DDS library drops unseen, never a delete of such an object by our own code.
//   deliberate_race type_support          a message type's type support
//   deliberate_race transport_descriptor  the UDP transport descriptor
//   deliberate_race killed_child          starts itself as a child that makes the type support
//                                         race and then waits, its standard error discarded,
//                                         and kills it (SIGKILL) once it raced: the child's
//                                         report must still fail the test (sanitized_run.py)
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>

extern char** environ;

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

// Runs the type support race in a child that then waits, and kills the child once it raced.
int KillChildThatRaced() {
  int out[2];
  if (pipe(out) != 0) return 1;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  char exe[] = "/proc/self/exe";
  char mode[] = "type_support";
  char wait[] = "wait";
  char* argv[] = {exe, mode, wait, nullptr};
  pid_t child = 0;
  const int spawned = posix_spawn(&child, exe, &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  close(out[1]);
  if (spawned != 0) return 1;
  char line[16] = {};
  const ssize_t n = read(out[0], line, sizeof line - 1);  // "raced"
  kill(child, SIGKILL);
  int status = 0;
  waitpid(child, &status, 0);
  if (n <= 0 || !WIFSIGNALED(status) || WTERMSIG(status) != SIGKILL) return 1;
  std::printf("child ended by SIGKILL after it raced\n");
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const bool then_wait = argc == 3 && std::string(argv[2]) == "wait";
  const std::string mode = argc == 2 || then_wait ? argv[1] : "";
  if (mode == "killed_child" && !then_wait) return KillChildThatRaced();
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
    std::fprintf(
        stderr, "usage: deliberate_race type_support|transport_descriptor [wait] | killed_child\n");
    return 2;
  }
  if (then_wait) {
    std::printf("raced\n");
    std::fflush(stdout);
    pause();
  }
  return 0;
}
