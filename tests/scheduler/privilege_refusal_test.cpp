// Without the rights to real-time scheduling and memory locking, every start fails with the
// system's reason first and the fixed start-up message second. Each case runs in a child
// process that drops its privileges, and checks the lines that the child printed.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <grp.h>
#include <sched.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <functional>
#include <stdexcept>
#include <string>

#include "scheduler/posix_thread.h"
#include "scheduler/scheduler.h"
#include "scheduler_test_support.h"

namespace norvak {
namespace scheduler {
namespace {

using ::testing::HasSubstr;

constexpr int kCouldNotDrop = 77;

// Drops every privilege this process may have: no real-time priority and no locked memory
// by limit, and no capabilities (root becomes the user nobody). Reports whether both rights
// are now refused.
bool DropPrivileges() {
  const rlimit none{0, 0};
  if (setrlimit(RLIMIT_RTPRIO, &none) != 0 || setrlimit(RLIMIT_MEMLOCK, &none) != 0) return false;
  if (geteuid() == 0) {
    // A root of a user namespace may be refused the switch; the checks below tell whether
    // the rights are gone all the same.
    setgroups(0, nullptr);
    [[maybe_unused]] const bool switched = setgid(65534) == 0 && setuid(65534) == 0;
  }
  sched_param param{};
  param.sched_priority = 1;
  if (pthread_setschedparam(pthread_self(), SCHED_FIFO, &param) == 0) return false;
  if (!testing_support::kMemoryLockIsIgnored && mlockall(MCL_CURRENT) == 0) return false;
  return true;
}

struct ChildResult {
  int exit_code = -1;
  std::string output;
};

// Runs `body` in an unprivileged child with its standard output captured; the body's
// return value is the child's exit code.
ChildResult RunUnprivileged(const std::function<int()>& body) {
  int pipe_fds[2];
  if (pipe(pipe_fds) != 0) return {};
  fflush(stdout);
  const pid_t pid = fork();
  if (pid == 0) {
    close(pipe_fds[0]);
    dup2(pipe_fds[1], STDOUT_FILENO);
    close(pipe_fds[1]);
    const int code = DropPrivileges() ? body() : kCouldNotDrop;
    fflush(stdout);
    std::fflush(nullptr);
    _exit(code);
  }
  close(pipe_fds[1]);
  ChildResult result;
  char buffer[4096];
  ssize_t n;
  while ((n = read(pipe_fds[0], buffer, sizeof(buffer))) > 0) result.output.append(buffer, n);
  close(pipe_fds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  result.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return result;
}

// Checks that `first` appears in the output and `second` after it.
void ExpectInOrder(const std::string& output, const std::string& first, const std::string& second) {
  const size_t a = output.find(first);
  const size_t b = output.find(second);
  ASSERT_NE(a, std::string::npos) << output;
  ASSERT_NE(b, std::string::npos) << output;
  EXPECT_LT(a, b) << output;
}

#define NORVAK_SKIP_IF_NOT_DROPPED(result)                                               \
  if ((result).exit_code == kCouldNotDrop) {                                             \
    GTEST_SKIP() << "this process keeps real-time or memory-lock rights it cannot drop"; \
  }

TEST(PrivilegeRefusalTest, SchedulerConstructionFailsOnTheTimerThread) {
  const ChildResult result = RunUnprivileged([] {
    try {
      norvak::oxa::Scheduler scheduler;
      std::printf("CONSTRUCTED\n");
      return 1;
    } catch (const std::runtime_error& e) {
      std::printf("EXCEPTION<%s>\n", e.what());
      return 0;
    }
  });
  NORVAK_SKIP_IF_NOT_DROPPED(result);
  EXPECT_EQ(result.exit_code, 0) << result.output;
  ExpectInOrder(result.output,
                "[norvak::Scheduler] Failed to set pthread sched param: Operation not permitted",
                "[norvak::Scheduler] Failed to set thread priority: root privilege is required");
  EXPECT_THAT(result.output,
              HasSubstr("EXCEPTION<[norvak::oxa::Scheduler] Failed to initialize scheduler>"));
}

struct RefusedStart {
  const char* label;
  int priority;
  std::string reason;
  std::string message;
};

class RefusedStartTest : public ::testing::TestWithParam<RefusedStart> {};

TEST_P(RefusedStartTest, ReasonThenStartUpMessage) {
  const RefusedStart& c = GetParam();
  if (c.priority == 0 && testing_support::kMemoryLockIsIgnored) {
    GTEST_SKIP() << "the sanitizer runtime makes mlockall succeed";
  }
  const ChildResult result = RunUnprivileged([&c] {
    PosixThread thread({c.label, c.priority, -1});
    bool ran = false;
    const ZelSt status = thread.create([&ran] {
      ran = true;
      return _MakeZelState(kZelOk);
    });
    const bool refused = status.code == kZelFault && !ran && !thread.hasThread();
    thread.join();
    return refused ? 0 : 1;
  });
  NORVAK_SKIP_IF_NOT_DROPPED(result);
  EXPECT_EQ(result.exit_code, 0) << result.output;
  ExpectInOrder(result.output, c.reason, c.message);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RefusedStartTest,
    ::testing::Values(
        RefusedStart{"fifo", 10,
                     "[norvak::Scheduler] Failed to set pthread sched param: Operation not "
                     "permitted",
                     "[norvak::Scheduler] Failed to set thread priority: root privilege is "
                     "required"},
        // Normal scheduling needs no right, but locking the memory does.
        RefusedStart{"memory_lock", 0, "[norvak::Scheduler] Failed to lock memory: ",
                     "[norvak::Scheduler] Failed to lock stack"}),
    [](const ::testing::TestParamInfo<RefusedStart>& info) { return info.param.label; });

}  // namespace
}  // namespace scheduler
}  // namespace norvak
