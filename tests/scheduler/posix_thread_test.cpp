// Thread start-up: the set-up each new thread applies to itself, its failures, and
// cancellation. Every start locks the process memory.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <sched.h>
#include <unistd.h>

#include <atomic>
#include <string>

#include "scheduler/posix_thread.h"
#include "scheduler_test_support.h"

namespace norvak {
namespace scheduler {
namespace {

using ::testing::HasSubstr;

// The raw .code values that create, join and cancel return for success and failure.
constexpr int32_t kOk = 100000;
constexpr int32_t kFault = 300000;

// The success state that each test entry returns.
ZelSt Ok() {
  return _MakeZelState(kZelOk);
}

class PosixThreadTest : public ::testing::Test {
 protected:
  // Every create locks process memory, so each test first requires that right.
  void SetUp() override { NORVAK_REQUIRE_MEMORY_LOCK(); }
};

TEST_F(PosixThreadTest, EmptyEntryStartsNoThread) {
  // The fields are label, priority and cpu. Priority 0 with cpu -1 gives SCHED_OTHER, as the next
  // test shows.
  PosixThread thread({"empty", 0, -1});
  ::testing::internal::CaptureStdout();
  // A null entry fails at once with kFault, leaves no thread, and logs its reason to stdout.
  const int32_t status = thread.create(nullptr).code;
  const std::string output = ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(status, kFault);
  EXPECT_FALSE(thread.hasThread());
  EXPECT_THAT(output, HasSubstr("[norvak::Scheduler] User thread entry is nullptr"));
}

TEST_F(PosixThreadTest, NormalSchedulingRunsTheEntryOnTheNewThread) {
  PosixThread thread({"normal", 0, -1});
  std::atomic<int> policy{-1};
  std::atomic<bool> other_thread{false};
  const pthread_t creator = pthread_self();
  // The entry records its policy and whether it runs on a thread other than the creator. Atomics
  // carry those values back to be read after join.
  ASSERT_EQ(thread
                .create([&] {
                  sched_param param{};
                  int p = -1;
                  pthread_getschedparam(pthread_self(), &p, &param);
                  policy = p;
                  other_thread = !pthread_equal(pthread_self(), creator);
                  return Ok();
                })
                .code,
            kOk);
  EXPECT_EQ(thread.join().code, kOk);
  EXPECT_FALSE(thread.hasThread());
  EXPECT_EQ(policy, SCHED_OTHER);
  EXPECT_TRUE(other_thread);
  // A reaped thread is not joined twice.
  EXPECT_EQ(thread.join().code, kOk);
}

TEST_F(PosixThreadTest, RealtimeSetUpIsAppliedBeforeTheEntryRuns) {
  cpu_set_t allowed;
  ASSERT_EQ(sched_getaffinity(0, sizeof(allowed), &allowed), 0);
  int cpu = 0;
  while (cpu < CPU_SETSIZE && !CPU_ISSET(cpu, &allowed)) ++cpu;
  if (!testing_support::CanRunRealtime(10, cpu)) GTEST_SKIP() << "needs SCHED_FIFO rights";
  PosixThread thread({"realtime", 10, cpu});
  std::atomic<int> policy{-1}, priority{-1}, cpus{-1}, on_cpu{-1};
  ASSERT_EQ(thread
                .create([&] {
                  sched_param param{};
                  int p = -1;
                  pthread_getschedparam(pthread_self(), &p, &param);
                  policy = p;
                  priority = param.sched_priority;
                  cpu_set_t set;
                  pthread_getaffinity_np(pthread_self(), sizeof(set), &set);
                  cpus = CPU_COUNT(&set);
                  on_cpu = CPU_ISSET(cpu, &set) ? cpu : -1;
                  return Ok();
                })
                .code,
            kOk);
  thread.join();
  EXPECT_EQ(policy, SCHED_FIFO);
  EXPECT_EQ(priority, 10);
  // The affinity set holds exactly the one chosen CPU.
  EXPECT_EQ(cpus, 1);
  EXPECT_EQ(on_cpu, cpu);
}

// label also names each instance, through the lambda at the end of the instantiation.
struct SetUpFailure {
  const char* label;
  int priority;
  int cpu;
  std::string first_line;   // the specific reason, logged by the new thread
  std::string second_line;  // the fixed start-up message, logged by create
};

// These set-ups fail before the memory is locked, so they need no right at all.
class PosixThreadSetUpFailureTest : public ::testing::TestWithParam<SetUpFailure> {};

TEST_P(PosixThreadSetUpFailureTest, LogsTheReasonThenTheStartUpMessageAndRunsNothing) {
  const SetUpFailure& c = GetParam();
  PosixThread thread({c.label, c.priority, c.cpu});
  std::atomic<bool> ran{false};
  ::testing::internal::CaptureStdout();
  const int32_t status = thread
                             .create([&] {
                               ran = true;
                               return Ok();
                             })
                             .code;
  const std::string output = ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(status, kFault);
  EXPECT_FALSE(ran);
  EXPECT_FALSE(thread.hasThread()) << "the failed thread was left unreaped";
  // The new thread logs its specific reason before create logs the fixed message, so the first
  // line must come earlier in the output.
  const size_t first = output.find(c.first_line);
  const size_t second = output.find(c.second_line);
  ASSERT_NE(first, std::string::npos) << output;
  ASSERT_NE(second, std::string::npos) << output;
  EXPECT_LT(first, second);
}

const std::string kPriorityFailed =
    "[norvak::Scheduler] Failed to set thread priority: root privilege is required";
const std::string kCpuFailed =
    "[norvak::Scheduler] Failed to set CPU affinity: the specified core does not exist";

// Priorities 100 and -3 are outside the ranges accepted. CPU -2 fails the project's own check,
// while 1023 and 1024 reach pthread affinity and fail with EINVAL. 1024 is past CPU_SETSIZE,
// glibc's 1024.
INSTANTIATE_TEST_SUITE_P(
    Cases, PosixThreadSetUpFailureTest,
    ::testing::Values(
        SetUpFailure{"above_fifo", 100, -1,
                     "[norvak::Scheduler] Priority 100 is not suppoted by SCHED_FIFO nor "
                     "SCHED_OTHER",
                     kPriorityFailed},
        SetUpFailure{
            "negative", -3, -1,
            "[norvak::Scheduler] Priority -3 is not suppoted by SCHED_FIFO nor SCHED_OTHER",
            kPriorityFailed},
        SetUpFailure{"cpu_below", 0, -2, "[norvak::Scheduler] Invalid CPU number: -2", kCpuFailed},
        SetUpFailure{"cpu_absent", 0, 1023,
                     "[norvak::Scheduler] Failed to set pthread CPU affinity: Invalid argument",
                     kCpuFailed},
        SetUpFailure{"cpu_beyond_set", 0, 1024,
                     "[norvak::Scheduler] Failed to set pthread CPU affinity: Invalid argument",
                     kCpuFailed}),
    [](const ::testing::TestParamInfo<SetUpFailure>& info) { return info.param.label; });

TEST_F(PosixThreadTest, CancelEndsAThreadAtItsNextCancellationPoint) {
  PosixThread thread({"blocked", 0, -1});
  std::atomic<bool> entered{false};
  ASSERT_EQ(thread
                .create([&] {
                  entered = true;
                  // pause is a cancellation point, so cancel ends the thread here. The return is
                  // never reached.
                  for (;;) pause();
                  return Ok();
                })
                .code,
            kOk);
  ASSERT_TRUE(testing_support::WaitFor([&] { return entered.load(); }));
  EXPECT_EQ(thread.cancel().code, kOk);
  EXPECT_EQ(thread.join().code, kOk);
  // Nothing left to cancel: still a success, and no use of a stale handle.
  EXPECT_EQ(thread.cancel().code, kOk);
}

TEST_F(PosixThreadTest, CreateAgainReapsTheFinishedThreadAndRunsTheNewEntry) {
  PosixThread thread({"twice", 0, -1});
  std::atomic<int> runs{0};
  auto entry = [&] {
    ++runs;
    return Ok();
  };
  // The second create on the same object reaps the first thread before starting again. Both
  // entries run, so runs is 2 once join returns.
  ASSERT_EQ(thread.create(entry).code, kOk);
  ASSERT_EQ(thread.create(entry).code, kOk);
  EXPECT_EQ(thread.join().code, kOk);
  EXPECT_EQ(runs, 2);
}

}  // namespace
}  // namespace scheduler
}  // namespace norvak
