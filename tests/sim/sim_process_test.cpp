// The simulated robot as a separate process: it announces itself with a "ready" line,
// serves a client, and exits cleanly on SIGTERM.
#include <gtest/gtest.h>

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

#include "sim/raw_client.h"
#include "sim/sim_robot.h"

namespace norvak::sim {
namespace {

using namespace std::chrono_literals;

// Starts the executable with its stdout on a pipe.
pid_t Spawn(const std::vector<std::string>& args, int* out_fd) {
  int fds[2];
  if (pipe(fds) != 0) return -1;
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(fds[1], STDOUT_FILENO);
    close(fds[0]);
    close(fds[1]);
    std::vector<char*> argv;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(argv[0], argv.data());
    _exit(127);
  }
  close(fds[1]);
  *out_fd = fds[0];
  return pid;
}

// Reads one line, waiting at most `timeout` in all.
std::string ReadLine(int fd, std::chrono::milliseconds timeout) {
  std::string line;
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < deadline) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 50) <= 0) continue;
    char c;
    if (read(fd, &c, 1) != 1) break;
    if (c == '\n') return line;
    line += c;
  }
  return line;
}

// Waits for the child to exit; -1 when it is still running after `timeout`.
int WaitExit(pid_t pid, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  int status = 0;
  while (std::chrono::steady_clock::now() < deadline) {
    if (waitpid(pid, &status, WNOHANG) == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : 128;
    std::this_thread::sleep_for(20ms);
  }
  kill(pid, SIGKILL);
  waitpid(pid, &status, 0);
  return -1;
}

TEST(SimProcessTest, ServesAClientAndStopsOnSigterm) {
  const std::string serial = UniqueSerial("Vorna4s");
  int out = -1;
  const pid_t pid = Spawn({NORVAK_SIM_ROBOT_EXE, "--serial", serial, "--rate-hz", "200"}, &out);
  ASSERT_GT(pid, 0);
  const std::string ready = ReadLine(out, 10s);
  EXPECT_EQ(ready.rfind("ready", 0), 0u) << ready;
  {
    testing::RawClient client(serial);
    const auto reply = client.Call(3);
    EXPECT_TRUE(reply.success);
    EXPECT_EQ(reply.string_container, std::vector<std::string>{"v2.0"});
    EXPECT_TRUE(client.WaitRt([](const auto&) { return true; }));

    // A file of the largest size travels whole over UDP both ways.
    oxa_msgs::msg::RPCRequest upload;
    upload.procedure_id = 61;
    upload.string_args = {"big.traj"};
    upload.raw_bytes_arg.resize(1000000);
    for (std::size_t i = 0; i < upload.raw_bytes_arg.size(); ++i) {
      upload.raw_bytes_arg[i] = static_cast<uint8_t>(i * 2654435761u >> 24);
    }
    upload.int_args = {static_cast<int32_t>(Crc32(upload.raw_bytes_arg))};
    bool received = false;
    EXPECT_TRUE(client.Call(upload, &received, 10.0).success);
    EXPECT_TRUE(received);
    oxa_msgs::msg::RPCRequest download;
    download.procedure_id = 62;
    download.string_args = {"big.traj"};
    const auto file = client.Call(download, &received, 10.0);
    EXPECT_TRUE(file.success);
    EXPECT_EQ(file.raw_bytes_container, upload.raw_bytes_arg);
  }
  kill(pid, SIGTERM);
  EXPECT_EQ(WaitExit(pid, 10s), 0);
  close(out);
}

TEST(SimProcessTest, RejectsBadArguments) {
  int out = -1;
  const pid_t pid = Spawn({NORVAK_SIM_ROBOT_EXE, "--rate-hz", "-5"}, &out);
  ASSERT_GT(pid, 0);
  EXPECT_EQ(WaitExit(pid, 10s), 2);
  close(out);
}

}  // namespace
}  // namespace norvak::sim
