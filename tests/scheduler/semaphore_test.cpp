// Named semaphores: counting, sharing a name, removal, failed opens, signals, and the
// machine-wide uniqueness of the names scheduler tasks use.
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <semaphore.h>
#include <signal.h>

#include <atomic>
#include <string>
#include <thread>

#include "scheduler/scheduler_task.h"
#include "scheduler/semaphore.h"
#include "scheduler/unique_semaphore_name.h"
#include "scheduler_test_support.h"

namespace norvak {
namespace scheduler {
namespace {

using ::testing::HasSubstr;

// Status codes that the tests compare against the `.code` of each result: kOk on success, kFault
// on a failed call.
constexpr int32_t kOk = 100000;
constexpr int32_t kFault = 300000;

// A private name, so that parallel test runs never share a semaphore.
std::string PrivateName(const std::string& what) {
  // With pid 4242 and "count" this gives "/norvak_semaphore_test.4242.count": one leading slash
  // and no other.
  return "/norvak_semaphore_test." + std::to_string(getpid()) + "." + what;
}

bool NameExists(const std::string& name) {
  // Without O_CREAT the open fails on an absent name rather than creating it. Only closing, never
  // unlinking, leaves the name as it was.
  sem_t* probe = sem_open(name.c_str(), 0);
  if (probe == SEM_FAILED) return false;
  sem_close(probe);
  return true;
}

// Two posts let two waits return at once; a third wait must block until a third post.
TEST(SemaphoreTest, EachPostReleasesExactlyOneWait) {
  Semaphore semaphore;
  ASSERT_EQ(semaphore.init(PrivateName("count")).code, kOk);
  EXPECT_EQ(semaphore.post().code, kOk);
  EXPECT_EQ(semaphore.post().code, kOk);
  EXPECT_EQ(semaphore.wait().code, kOk);
  EXPECT_EQ(semaphore.wait().code, kOk);

  std::atomic<bool> woke{false};
  std::thread waiter([&] {
    semaphore.wait();
    woke = true;
  });
  // The pause gives the waiter time to block; a wait that returned early would have set `woke` by
  // now.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(woke) << "a third wait returned after only two posts";
  // Releases the waiter so that the join below cannot hang.
  semaphore.post();
  waiter.join();
  EXPECT_TRUE(woke);
}

TEST(SemaphoreTest, DiscardingTakesEveryPendingPostAndNoLaterOne) {
  Semaphore semaphore;
  ASSERT_EQ(semaphore.init(PrivateName("discard")).code, kOk);
  // A count of zero is no error: discarding then still reports kOk.
  EXPECT_EQ(semaphore.discardPosts().code, kOk) << "nothing pending";
  for (int i = 0; i < 3; ++i) semaphore.post();
  EXPECT_EQ(semaphore.discardPosts().code, kOk);
  int value = -1;
  // Reads the count through the exposed handle, so three posts must have dropped to zero.
  sem_getvalue(semaphore.sem, &value);
  EXPECT_EQ(value, 0);
  semaphore.post();
  // If the discard also swallowed later posts, this wait would block for good.
  EXPECT_EQ(semaphore.wait().code, kOk) << "a post after the discard was lost";

  Semaphore unopened;
  ::testing::internal::CaptureStdout();
  // The inner slash makes the open fail, so discardPosts must report kFault and print the
  // sem_trywait error.
  unopened.init("/inner/slash");
  EXPECT_EQ(unopened.discardPosts().code, kFault);
  EXPECT_THAT(::testing::internal::GetCapturedStdout(), HasSubstr("sem_trywait() failed: "));
}

TEST(SemaphoreTest, ExistingNameKeepsItsCountAndIsRemovedWithItsOwner) {
  const std::string name = PrivateName("left-behind");
  // Left by another program: posted twice, closed but not removed.
  sem_t* stale = sem_open(name.c_str(), O_CREAT, 0644, 0);
  ASSERT_NE(stale, SEM_FAILED);
  sem_post(stale);
  sem_post(stale);
  sem_close(stale);
  {
    Semaphore semaphore;
    ASSERT_EQ(semaphore.init(name).code, kOk);
    int value = -1;
    // init on an existing name opens it without resetting it, so the count is still 2.
    sem_getvalue(semaphore.sem, &value);
    EXPECT_EQ(value, 2);
    EXPECT_TRUE(NameExists(name));
  }
  // The Semaphore's destruction at the end of the scope must have unlinked the name.
  EXPECT_FALSE(NameExists(name));
}

class SemaphoreOpenFailureTest : public ::testing::TestWithParam<std::string> {};

TEST_P(SemaphoreOpenFailureTest, IsReportedAndTheHandleIsNeverUsed) {
  Semaphore semaphore;
  ::testing::internal::CaptureStdout();
  const int32_t opened = semaphore.init(GetParam()).code;
  // After the failed init, wait and post must report kFault and print their errors.
  const int32_t waited = semaphore.wait().code;
  const int32_t posted = semaphore.post().code;
  const std::string output = ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(opened, kFault);
  EXPECT_EQ(waited, kFault);
  EXPECT_EQ(posted, kFault);
  EXPECT_FALSE(semaphore.isOpen());
  EXPECT_THAT(
      output,
      HasSubstr("[norvak::Scheduler] Failed to open semaphore: root privilege is required"));
  EXPECT_THAT(output, HasSubstr("sem_wait() failed: "));
  EXPECT_THAT(output, HasSubstr("sem_post() failed: "));
}

INSTANTIATE_TEST_SUITE_P(BadNames, SemaphoreOpenFailureTest,
                         ::testing::Values("/inner/slash", "/" + std::string(300, 'x')));

// Does nothing, so SIGUSR1 only interrupts the blocked call instead of ending the process.
extern "C" void IgnoreSignal(int) {}

TEST(SemaphoreTest, HandledSignalDoesNotEndTheWait) {
  struct sigaction action {};
  action.sa_handler = IgnoreSignal;  // no SA_RESTART: sem_wait fails with EINTR
  sigemptyset(&action.sa_mask);
  struct sigaction previous {};
  ASSERT_EQ(sigaction(SIGUSR1, &action, &previous), 0);

  Semaphore semaphore;
  ASSERT_EQ(semaphore.init(PrivateName("signal")).code, kOk);
  std::atomic<bool> returned{false};
  std::atomic<int32_t> status{0};
  std::thread waiter([&] {
    status = semaphore.wait().code;
    returned = true;
  });
  // Each of the five signals interrupts sem_wait; Semaphore::wait is expected to go back to
  // waiting.
  for (int i = 0; i < 5; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    pthread_kill(waiter.native_handle(), SIGUSR1);
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_FALSE(returned) << "a signal ended the wait without a post";
  semaphore.post();
  waiter.join();
  EXPECT_EQ(status, kOk);
  // Restores the earlier handler so that later tests see SIGUSR1 as before.
  sigaction(SIGUSR1, &previous, nullptr);
}

TEST(SemaphoreNameTest, TasksOfOneNameNeverShareASemaphoreWithEachOtherOrOtherPrograms) {
  // Another program's semaphore named after the task, with runs pending.
  const std::string foreign = "/Timer";
  // Recorded so that the cleanup unlinks "/Timer" only if this test created it.
  const bool foreign_existed = NameExists(foreign);
  sem_t* other = sem_open(foreign.c_str(), O_CREAT, 0644, 0);
  ASSERT_NE(other, SEM_FAILED);
  // Leaves a pending post, so a task that opened "/Timer" itself would read a count of 1 below.
  sem_post(other);
  {
    SchedulerTask first([] { return _MakeZelState(kZelOk); }, "Timer", SchedulerTask::Periodic);
    SchedulerTask second([] { return _MakeZelState(kZelOk); }, "Timer", SchedulerTask::Periodic);
    EXPECT_EQ(first.attr.name, "Timer");
    // The stat names append "][latency" and "][timeCost" to the task name.
    EXPECT_EQ(first.latencyStat.name, "Timer][latency");
    EXPECT_EQ(first.timeCostStat.name, "Timer][timeCost");
    ASSERT_TRUE(first.semaphore.isOpen());
    ASSERT_TRUE(second.semaphore.isOpen());
    // Two tasks with the same name get distinct semaphores, and neither uses the plain "/" + name.
    EXPECT_NE(first.semaphoreName(), second.semaphoreName());
    EXPECT_NE(first.semaphoreName(), foreign);
    int value = -1;
    sem_getvalue(first.semaphore.sem, &value);
    EXPECT_EQ(value, 0) << "the task opened a semaphore with pending posts";
  }
  // Each task's destructor may unlink only its own semaphore.
  EXPECT_TRUE(NameExists(foreign)) << "a task removed another program's semaphore";
  sem_close(other);
  if (!foreign_existed) sem_unlink(foreign.c_str());
}

TEST(SemaphoreNameTest, AnyTaskNameGivesAUsableName) {
  for (const std::string& task_name :
       {std::string(""), std::string("a/b/c"), std::string(400, 'n'), std::string("sp ace\n")}) {
    SchedulerTask task([] { return _MakeZelState(kZelOk); }, task_name, SchedulerTask::Periodic);
    EXPECT_TRUE(task.semaphore.isOpen()) << "task name [" << task_name << "]";
    // The task keeps the raw name even when its semaphore name differs from it.
    EXPECT_EQ(task.attr.name, task_name);
  }
  // Two calls with the same argument must never return the same name.
  EXPECT_NE(UniqueSemaphoreName("x"), UniqueSemaphoreName("x"));
}

}  // namespace
}  // namespace scheduler
}  // namespace norvak
