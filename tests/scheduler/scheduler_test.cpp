// The public scheduler on real-time threads: argument checks, start and stop, task rates.
// Needs SCHED_FIFO rights, CPU 1 and memory locking; skips without them.
#include <gmock/gmock.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <sched.h>
#include <spdlog/sinks/ostream_sink.h>
#include <spdlog/spdlog.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "scheduler/scheduler.h"
#include "scheduler_test_support.h"

namespace norvak {
namespace oxa {
namespace {

using scheduler::testing_support::CanLockMemory;
using scheduler::testing_support::CanRunRealtime;
using Clock = std::chrono::steady_clock;

const char* MissingPrivilege() {
  if (!CanLockMemory()) return "needs CAP_IPC_LOCK or an unlimited RLIMIT_MEMLOCK";
  if (!CanRunRealtime(sched_get_priority_max(SCHED_FIFO), 1)) {
    return "needs SCHED_FIFO rights and a CPU numbered 1";
  }
  return nullptr;
}

#define NORVAK_REQUIRE_REALTIME()                   \
  do {                                              \
    if (const char* missing = MissingPrivilege()) { \
      GTEST_SKIP() << missing;                      \
    }                                               \
  } while (0)

// Whether some thread of this process runs at that SCHED_FIFO priority, pinned to that CPU alone.
bool SomeThreadRunsAt(int priority, int cpu) {
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) {
    const pid_t tid = std::stoi(entry.path().filename().string());
    sched_param param{};
    cpu_set_t set;
    if (sched_getscheduler(tid) != SCHED_FIFO || sched_getparam(tid, &param) != 0 ||
        sched_getaffinity(tid, sizeof(set), &set) != 0) {
      continue;
    }
    if (param.sched_priority == priority && CPU_COUNT(&set) == 1 && CPU_ISSET(cpu, &set)) {
      return true;
    }
  }
  return false;
}

const std::string kTag = "[norvak::oxa::Scheduler::AddTask] ";

// One scheduler serves every argument check: construction takes 2 seconds.
class AddTaskTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (MissingPrivilege() == nullptr) shared_ = std::make_unique<Scheduler>();
  }
  static void TearDownTestSuite() { shared_.reset(); }
  void SetUp() override { NORVAK_REQUIRE_REALTIME(); }
  static std::unique_ptr<Scheduler> shared_;
};
std::unique_ptr<Scheduler> AddTaskTest::shared_;

struct AddTaskCase {
  const char* label;
  int interval;
  int priority;  // kMax / kMin are replaced by the scheduler's bounds
  int priority_offset;
  int cpu;
  std::string error;  // empty: accepted
};
constexpr int kMax = 1000;
constexpr int kMin = 2000;

const std::string kPriorityError =
    kTag +
    "Priority must be [1\xE2\x80\x93"
    "98] for real-time scheduling, or [0] for non-real-time scheduling";
const std::string kIntervalError = kTag + "Interval cannot be smaller than [1 ms]";
const std::string kCpuBelowError = kTag + "CPU affinity cannot be smaller than [-1]";
const std::string kCpuTimerError = kTag + "CPU affinity cannot be set to 0 or 1";

class AddTaskTableTest : public AddTaskTest, public ::testing::WithParamInterface<AddTaskCase> {};

TEST_P(AddTaskTableTest, AcceptsOrRefusesWithItsMessage) {
  const AddTaskCase& c = GetParam();
  Scheduler& s = *shared_;
  int priority = c.priority;
  if (priority == kMax) priority = s.max_priority() + c.priority_offset;
  if (priority == kMin) priority = s.min_priority() + c.priority_offset;
  const uint64_t before = s.num_tasks();
  const std::string name = std::string("task_") + c.label;
  if (c.error.empty()) {
    EXPECT_NO_THROW(s.AddTask([] {}, name, c.interval, priority, c.cpu));
    EXPECT_EQ(s.num_tasks(), before + 1);
    return;
  }
  try {
    s.AddTask([] {}, name, c.interval, priority, c.cpu);
    ADD_FAILURE() << "accepted";
  } catch (const std::invalid_argument& e) {
    EXPECT_EQ(std::string(e.what()), c.error);
  }
  EXPECT_EQ(s.num_tasks(), before);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, AddTaskTableTest,
    ::testing::Values(AddTaskCase{"normal_any_cpu", 1, 0, 0, -1, ""},
                      AddTaskCase{"max_priority", 5, kMax, 0, 2, ""},
                      AddTaskCase{"above_max", 5, kMax, 1, 2, kPriorityError},
                      AddTaskCase{"min_priority", 5, kMin, 0, -1, ""},
                      AddTaskCase{"negative_priority", 5, -1, 0, -1, kPriorityError},
                      AddTaskCase{"zero_interval", 0, 0, 0, -1, kIntervalError},
                      AddTaskCase{"negative_interval", -5, 0, 0, -1, kIntervalError},
                      AddTaskCase{"cpu_below", 5, 0, 0, -2, kCpuBelowError},
                      AddTaskCase{"cpu_zero", 5, 0, 0, 0, kCpuTimerError},
                      AddTaskCase{"cpu_timer", 5, 0, 0, 1, kCpuTimerError},
                      // Checked in this order: the priority before the interval before the CPU.
                      AddTaskCase{"all_bad", 0, 99, 0, -2, kPriorityError},
                      AddTaskCase{"interval_and_cpu", 0, 0, 0, 1, kIntervalError}),
    [](const ::testing::TestParamInfo<AddTaskCase>& info) { return info.param.label; });

TEST_F(AddTaskTest, BoundsAreTheFifoRangeBelowTheTimer) {
  EXPECT_EQ(shared_->max_priority(), sched_get_priority_max(SCHED_FIFO) - 1);
  EXPECT_EQ(shared_->min_priority(), sched_get_priority_min(SCHED_FIFO));
}

TEST_F(AddTaskTest, DuplicateNameAndEmptyFunctionAreRefused) {
  Scheduler& s = *shared_;
  s.AddTask([] {}, "twin", 5, 0, -1);
  const uint64_t before = s.num_tasks();
  try {
    s.AddTask([] {}, "twin", 5, 0, -1);
    ADD_FAILURE() << "accepted";
  } catch (const std::invalid_argument& e) {
    EXPECT_STREQ(e.what(),
                 "[norvak::Scheduler] addTask: Task with the same name [twin] already exists");
  }
  EXPECT_THROW(s.AddTask(std::function<void()>(), "nothing", 5, 0, -1), std::invalid_argument);
  EXPECT_EQ(s.num_tasks(), before);
  EXPECT_NO_THROW(s.AddTask([] {}, "Twin", 5, 0, -1));
}

class SchedulerRunTest : public ::testing::Test {
 protected:
  void SetUp() override { NORVAK_REQUIRE_REALTIME(); }
};

// Makes the process-wide default logger write bare debug lines into a string while alive.
class DebugLines {
 public:
  DebugLines() : previous_(spdlog::default_logger()) {
    auto sink = std::make_shared<spdlog::sinks::ostream_sink_mt>(stream_);
    sink->set_pattern("%v");
    auto logger = std::make_shared<spdlog::logger>("captured", sink);
    logger->set_level(spdlog::level::debug);
    spdlog::set_default_logger(logger);
  }
  ~DebugLines() { spdlog::set_default_logger(previous_); }
  std::string Text() const { return stream_.str(); }

 private:
  std::ostringstream stream_;
  std::shared_ptr<spdlog::logger> previous_;
};

TEST_F(SchedulerRunTest, TasksRunAtTheirRatesBetweenStartAndStop) {
  DebugLines debug;
  const auto built = Clock::now();
  Scheduler s;
  EXPECT_GE(Clock::now() - built, std::chrono::seconds(2));
  EXPECT_THROW(
      {
        try {
          s.Stop();
        } catch (const std::logic_error& e) {
          EXPECT_STREQ(e.what(), "[norvak::oxa::Scheduler::Stop] Tasks not started");
          throw;
        }
      },
      std::logic_error);

  EXPECT_TRUE(SomeThreadRunsAt(sched_get_priority_max(SCHED_FIFO), 1))
      << "no timer thread at the highest FIFO priority on CPU 1";

  std::atomic<int> fast{0}, slow{0};
  std::atomic<int> fast_policy{-1}, fast_priority{-1}, slow_policy{-1};
  auto record_policy = [](std::atomic<int>& policy, std::atomic<int>* priority) {
    sched_param param{};
    int p = -1;
    pthread_getschedparam(pthread_self(), &p, &param);
    policy = p;
    if (priority) *priority = param.sched_priority;
  };
  s.AddTask(
      [&] {
        ++fast;
        record_policy(fast_policy, &fast_priority);
      },
      "fast", 2, s.max_priority(), -1);
  s.AddTask(
      [&] {
        ++slow;
        record_policy(slow_policy, nullptr);
      },
      "slow", 5, 0, -1);
  const auto started = Clock::now();
  s.Start();
  EXPECT_GE(Clock::now() - started, std::chrono::seconds(2));
  try {
    s.AddTask([] {}, "late", 5, 0, -1);
    ADD_FAILURE() << "added while started";
  } catch (const std::logic_error& e) {
    EXPECT_STREQ(e.what(), "[norvak::oxa::Scheduler::AddTask] Scheduler already started");
  }

  const auto window_start = Clock::now();
  const int fast0 = fast, slow0 = slow;
  usleep(1000000);
  const int fast_runs = fast - fast0, slow_runs = slow - slow0;
  // The sleep can last longer on a loaded machine: the upper bounds follow the window as
  // measured, one run per 2 ms and per 5 ms plus the runs of triggers that piled up before
  // the window (the normal-priority task can wait a while for a CPU); a doubled schedule
  // still fails them.
  const double window_ms =
      std::chrono::duration<double, std::milli>(Clock::now() - window_start).count();
  // 500 and 200 runs are due in one second; the lower bounds allow for a loaded machine.
  EXPECT_GT(fast_runs, 250);
  EXPECT_LE(fast_runs, window_ms / 2.0 + 20) << "in " << window_ms << " ms";
  EXPECT_GT(slow_runs, 100);
  EXPECT_LE(slow_runs, window_ms / 5.0 + 40) << "in " << window_ms << " ms";
  EXPECT_EQ(fast_policy, SCHED_FIFO);
  EXPECT_EQ(fast_priority, s.max_priority());
  EXPECT_EQ(slow_policy, SCHED_OTHER);

  EXPECT_NO_THROW(s.Start()) << "a second Start";
  s.Stop();
  const int fast_stopped = fast;
  usleep(50000);
  EXPECT_EQ(fast, fast_stopped) << "a task ran after Stop";

  std::atomic<int> added{0};
  s.AddTask([&] { ++added; }, "added", 1, 0, -1);
  EXPECT_EQ(s.num_tasks(), 3u);
  s.Start();
  usleep(200000);
  EXPECT_GT(added, 50);
  EXPECT_GT(fast, fast_stopped);

  // Refused calls log nothing; each successful step logs one line.
  const std::string added_task = "[norvak::oxa::Scheduler::AddTask] Added task ";
  const std::string started_line = "[norvak::oxa::Scheduler::Start] All tasks started\n";
  EXPECT_EQ(debug.Text(),
            "[norvak::oxa::Scheduler] Initializing scheduler ...\n"
            "[norvak::oxa::Scheduler] Initialization complete\n" +
                added_task + "[fast] (Interval: 2ms | Priority: " +
                std::to_string(s.max_priority()) + " | CPU affinity: -1)\n" + added_task +
                "[slow] (Interval: 5ms | Priority: 0 | CPU affinity: -1)\n" + started_line +
                started_line + "[norvak::oxa::Scheduler::Stop] All tasks stopped\n" + added_task +
                "[added] (Interval: 1ms | Priority: 0 | CPU affinity: -1)\n" + started_line);
}

// A call that a task makes on its own scheduler, and the refusal it gets.
struct CallFromTask {
  const char* label;
  std::function<void(Scheduler&)> call;
  std::string refusal;
};

std::vector<CallFromTask> CallsFromTask() {
  const std::string refused = "Cannot be called from a task of this scheduler";
  return {
      {"Stop", [](Scheduler& s) { s.Stop(); }, "[norvak::oxa::Scheduler::Stop] " + refused},
      {"AddTask", [](Scheduler& s) { s.AddTask([] {}, "late", 1, 0, -1); },
       "[norvak::oxa::Scheduler::AddTask] " + refused},
      {"Start", [](Scheduler& s) { s.Start(); }, "[norvak::oxa::Scheduler::Start] " + refused},
  };
}

// Each call is refused while the tasks run, and while Stop waits for the calling task's run
// (the scheduler then already counts as stopped). Nothing changes: no task is added, no
// thread is started, and the controlling thread still stops the tasks.
TEST_F(SchedulerRunTest, CallsFromOneOfItsOwnTasksAreRefusedAndChangeNothing) {
  const std::vector<CallFromTask> calls = CallsFromTask();
  std::atomic<bool> ask{false};          // the caller's next run makes every call
  std::atomic<bool> during_stop{false};  // that run first waits until Stop has begun
  std::atomic<bool> stopping{false};
  std::atomic<bool> answered{false};
  std::vector<std::string> answers;  // written by the task before `answered`
  std::atomic<int> caller_runs{0}, other_runs{0};
  // Declared after what its tasks use, so that it ends them first.
  Scheduler s;
  s.AddTask(
      [&] {
        ++caller_runs;
        if (!ask.exchange(false)) return;
        if (during_stop) {
          scheduler::testing_support::WaitFor([&] { return stopping.load(); });
          usleep(100000);  // Stop is waiting for this run meanwhile
        }
        answers.clear();
        for (const CallFromTask& c : calls) {
          try {
            c.call(s);
            answers.push_back(std::string(c.label) + " accepted");
          } catch (const std::exception& e) {
            answers.push_back(e.what());
          }
        }
        answered = true;
      },
      "caller", 1, 0, -1);
  s.AddTask([&] { ++other_runs; }, "other", 1, 0, -1);
  s.Start();
  std::vector<std::string> refusals;
  for (const CallFromTask& c : calls) refusals.push_back(c.refusal);

  ask = true;
  ASSERT_TRUE(scheduler::testing_support::WaitFor([&] { return answered.load(); }))
      << "the calling task never came back";
  EXPECT_EQ(answers, refusals) << "while started";
  EXPECT_EQ(s.num_tasks(), 2u);
  // Both tasks run on.
  const int caller_after = caller_runs, other_after = other_runs;
  EXPECT_TRUE(scheduler::testing_support::WaitFor(
      [&] { return caller_runs > caller_after + 10 && other_runs > other_after + 10; }));

  answered = false;
  during_stop = true;
  ask = true;
  // Stopped only once the caller's run has taken the request.
  ASSERT_TRUE(scheduler::testing_support::WaitFor([&] { return !ask.load(); }));
  stopping = true;
  EXPECT_NO_THROW(s.Stop());
  ASSERT_TRUE(answered) << "Stop returned before the calling task's run";
  EXPECT_EQ(answers, refusals) << "during Stop";
  EXPECT_EQ(s.num_tasks(), 2u);
  const int caller_stopped = caller_runs, other_stopped = other_runs;
  usleep(50000);
  EXPECT_EQ(caller_runs, caller_stopped) << "a task runs after Stop";
  EXPECT_EQ(other_runs, other_stopped) << "a task runs after Stop";
  try {
    s.Stop();
    ADD_FAILURE() << "a second Stop was accepted";
  } catch (const std::logic_error& e) {
    EXPECT_STREQ(e.what(), "[norvak::oxa::Scheduler::Stop] Tasks not started");
  }
}

// What the tasks of one scheduler block on.
struct BlockingSet {
  BlockingSet() {
    if (pipe(empty) != 0 || pipe(stream) != 0) ADD_FAILURE() << "no pipe";
    // Release never blocks on a full pipe.
    fcntl(empty[1], F_SETFL, O_NONBLOCK);
    fcntl(stream[1], F_SETFL, O_NONBLOCK);
  }
  ~BlockingSet() {
    for (int fd : {empty[0], empty[1], stream[0], stream[1]}) close(fd);
  }
  // Unblocks every body but the sleep for a while; only for code that never cancels a run.
  void Release() {
    {
      std::lock_guard<std::mutex> lock(mutex);
      released = true;
    }
    never.notify_all();
    for (int i = 0; i < 64; ++i) {
      (void)!write(empty[1], "x", 1);
      (void)!write(stream[1], "x", 1);
    }
  }

  int empty[2] = {-1, -1};   // nothing is ever written to it
  int stream[2] = {-1, -1};  // the producer writes, the consumer reads
  std::mutex mutex;
  std::condition_variable never;
  bool released = false;
};

struct BlockingRow {
  const char* label;
  int interval;
  std::function<void(BlockingSet&)> run;
  bool blocks_for_good;  // once its run has begun
};

std::vector<BlockingRow> BlockingRows() {
  return {
      {"read_on_an_empty_pipe", 5,
       [](BlockingSet& set) {
         char byte;
         (void)!read(set.empty[0], &byte, 1);
       },
       true},
      {"sleep_30_s", 5, [](BlockingSet&) { sleep(30); }, true},
      {"condition_wait", 5,
       [](BlockingSet& set) {
         std::unique_lock<std::mutex> lock(set.mutex);
         set.never.wait(lock, [&] { return set.released; });
       },
       true},
      // Ended together, the consumer is left in a read that nothing answers any more.
      {"producer", 10, [](BlockingSet& set) { (void)!write(set.stream[1], "x", 1); }, false},
      {"consumer", 1,
       [](BlockingSet& set) {
         char byte;
         (void)!read(set.stream[0], &byte, 1);
       },
       false},
  };
}

// How many runs of one task began and finished.
struct RunCounts {
  std::atomic<int> begun{0};
  std::atomic<int> finished{0};
};

// Stop and the destructor, each on its own scheduler, in parallel: every row's task is
// ended without waiting for the runs blocked for good (they are cancelled inside after the 1 s
// grace), and no run starts afterwards.
TEST_F(SchedulerRunTest, RunsBlockedInsideTheirTaskAreCancelledAfterTheGrace) {
  const std::vector<BlockingRow> rows = BlockingRows();
  // Code that waited for the blocked runs would end only once the fallback below releases
  // them, 5 s after the start; the 1 s grace and the cancellation end a second clear of that
  // also on a loaded machine (2.4 s seen under the thread sanitizer beside other builds).
  const double kBoundSeconds = 4.0;
  auto end_blocked_tasks = [&](const std::string& ending) {
    BlockingSet set;
    std::vector<RunCounts> counts(rows.size());
    auto s = std::make_unique<Scheduler>();
    for (size_t i = 0; i < rows.size(); ++i) {
      s->AddTask(
          [&, i] {
            ++counts[i].begun;
            rows[i].run(set);
            ++counts[i].finished;
          },
          rows[i].label, rows[i].interval, 0, -1);
    }
    s->Start();
    const bool blocked = scheduler::testing_support::WaitFor([&] {
      for (size_t i = 0; i < rows.size(); ++i) {
        if (rows[i].blocks_for_good ? counts[i].begun == 0 : counts[i].finished < 3) return false;
      }
      return true;
    });
    EXPECT_TRUE(blocked) << ending << ": the tasks did not get going";

    // Code that waits for the runs for ever would hang here: after a while they are released
    // again and again until the end, so that it fails instead (the sleep ends by itself).
    std::atomic<bool> ended{false};
    std::thread fallback([&] {
      if (scheduler::testing_support::WaitFor([&] { return ended.load(); },
                                              std::chrono::seconds(5))) {
        return;
      }
      while (!ended) {
        set.Release();
        usleep(20000);
      }
    });
    const auto begin = Clock::now();
    if (ending == "Stop") {
      EXPECT_NO_THROW(s->Stop());
    } else {
      s.reset();
    }
    const double took = std::chrono::duration<double>(Clock::now() - begin).count();
    ended = true;
    fallback.join();
    EXPECT_LT(took, kBoundSeconds) << ending << " took " << took << " s";
    std::vector<int> begun_after;
    for (const RunCounts& c : counts) begun_after.push_back(c.begun);
    usleep(50000);
    for (size_t i = 0; i < rows.size(); ++i) {
      EXPECT_EQ(counts[i].begun, begun_after[i])
          << ending << ": " << rows[i].label << " ran after it was ended";
      if (rows[i].blocks_for_good) {
        EXPECT_EQ(counts[i].finished, 0)
            << ending << ": " << rows[i].label << " was not cancelled inside its run";
      }
    }
  };
  std::thread by_destructor(end_blocked_tasks, "destructor");
  end_blocked_tasks("Stop");
  by_destructor.join();
}

// A slow run keeps Stop waiting while the timer still ticks; the triggers that reach the
// tasks already ended meanwhile are not run when Start starts them again.
TEST_F(SchedulerRunTest, TriggersMissedWhileStoppedAreNotRunAtTheNextStart) {
  std::mutex mutex;
  std::vector<Clock::time_point> fast_runs, slow_runs;  // guarded by mutex
  auto record = [&](std::vector<Clock::time_point>& runs) {
    std::lock_guard<std::mutex> lock(mutex);
    runs.push_back(Clock::now());
  };
  auto count_between = [&](const std::vector<Clock::time_point>& runs, Clock::time_point from,
                           Clock::time_point to) {
    std::lock_guard<std::mutex> lock(mutex);
    return std::count_if(runs.begin(), runs.end(),
                         [&](Clock::time_point t) { return t >= from && t < to; });
  };
  std::atomic<bool> hold{false}, held{false};
  // Declared after what its tasks use, so that it ends them first.
  Scheduler s;
  s.AddTask([&] { record(fast_runs); }, "fast", 1, s.max_priority(), -1);
  s.AddTask(
      [&] {
        record(slow_runs);
        if (!hold.exchange(false)) return;
        held = true;
        usleep(300000);
      },
      "slow", 10, 0, -1);
  s.Start();
  ASSERT_TRUE(scheduler::testing_support::WaitFor(
      [&] { return count_between(fast_runs, Clock::time_point(), Clock::now()) > 20; }));
  hold = true;
  ASSERT_TRUE(scheduler::testing_support::WaitFor([&] { return held.load(); }));
  s.Stop();  // about 300 ms, with the timer still ticking

  const auto restart = Clock::now();
  s.Start();
  // Start pauses 1 s before it starts the task threads and 1 s more before it enables the
  // timer: no run is due before that.
  const auto enabled = restart + std::chrono::seconds(2);
  EXPECT_TRUE(scheduler::testing_support::WaitFor([&] {
    return count_between(fast_runs, enabled, Clock::time_point::max()) > 10;
  })) << "the tasks do not run after the restart";
  EXPECT_EQ(count_between(fast_runs, restart, enabled), 0) << "runs made up inside Start";
  EXPECT_EQ(count_between(slow_runs, restart, enabled), 0) << "runs made up inside Start";
}

TEST_F(SchedulerRunTest, FailedStartEndsEveryTaskAndLeavesTheSchedulerStopped) {
  Scheduler s;
  std::atomic<int> runs{0};
  s.AddTask([&] { ++runs; }, "good", 1, 0, -1);
  // Passes the argument checks, but no machine here has that CPU.
  s.AddTask([] {}, "nowhere", 1, 0, 1000);
  try {
    s.Start();
    ADD_FAILURE() << "started";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "[norvak::oxa::Scheduler::Start] Failed to start the tasks");
  }
  EXPECT_THROW(s.Stop(), std::logic_error);
  const int after = runs;
  usleep(50000);
  EXPECT_EQ(runs, after);
}

TEST_F(SchedulerRunTest, DestroyingAStartedSchedulerEndsItsTasks) {
  std::atomic<int> runs{0};
  {
    Scheduler s;
    s.AddTask([&] { ++runs; }, "counting", 1, 10, CanRunRealtime(10, 2) ? 2 : -1);
    s.Start();
    ASSERT_TRUE(scheduler::testing_support::WaitFor([&] { return runs > 10; }));
  }
  const int after = runs;
  usleep(50000);
  EXPECT_EQ(runs, after);
}

// A thread destroys its started Scheduler with a cancellation pending (it came just before):
// the destruction joins threads, cancellation points where acting on it would end the
// process. The destruction runs whole and the thread ends as cancelled after it.
// In a function of its own that returns normally, so the forced unwind leaves no frame with
// scoped objects behind (the address sanitizer would read their stale redzones at the
// thread's exit).
__attribute__((noinline)) void DestroyStartedSchedulerOnceCancelled() {
  std::atomic<int> runs{0};
  Scheduler s;
  s.AddTask([&] { ++runs; }, "counting", 1, 10, -1);
  s.Start();
  scheduler::testing_support::WaitFor([&] { return runs > 3; });
  pthread_cancel(pthread_self());
}

void* DestroyStartedSchedulerWithCancellationPending(void* arg) {
  DestroyStartedSchedulerOnceCancelled();
  *static_cast<std::atomic<bool>*>(arg) = true;
  pthread_testcancel();
  return nullptr;
}

TEST_F(SchedulerRunTest, DestroyingAStartedSchedulerWithACancellationPendingRunsWhole) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        std::atomic<bool> destroyed{false};
        pthread_t thread;
        if (pthread_create(&thread, nullptr, &DestroyStartedSchedulerWithCancellationPending,
                           &destroyed) != 0) {
          std::_Exit(2);
        }
        void* result = nullptr;
        pthread_join(thread, &result);
        std::_Exit(destroyed && result == PTHREAD_CANCELED ? 0 : 3);
      },
      ::testing::ExitedWithCode(0), "");
}

// Holds cancellation off for `span`, as a run inside an exchange that must be finished first.
void RunThatFinishesFirst(std::chrono::milliseconds span) {
  int previous = 0;
  pthread_setcancelstate(PTHREAD_CANCEL_DISABLE, &previous);
  std::this_thread::sleep_for(span);
  pthread_setcancelstate(previous, nullptr);
}

// Records when a run was left, whether it returned or was cut.
struct LeftAt {
  explicit LeftAt(std::atomic<Clock::rep>& at) : at_(at) {}
  ~LeftAt() { at_ = Clock::now().time_since_epoch().count(); }
  std::atomic<Clock::rep>& at_;
};

// The grace is counted once for all runs: a run blocked in read() is cut when the grace ends,
// not after an earlier task's run, which finishes its work first, has been joined.
TEST_F(SchedulerRunTest, EveryRunStillGoingIsCutWhenTheOneGraceEnds) {
  constexpr auto kFinishing = std::chrono::seconds(5);
  BlockingSet set;
  std::atomic<bool> finishing_begun{false}, reading_begun{false};
  std::atomic<Clock::rep> finishing_left{0}, reading_left{0};
  Scheduler s;
  // Listed first, so that it is the first one ended.
  s.AddTask(
      [&] {
        const LeftAt left(finishing_left);
        finishing_begun = true;
        RunThatFinishesFirst(kFinishing);
      },
      "finishing", 5, 0, -1);
  s.AddTask(
      [&] {
        const LeftAt left(reading_left);
        reading_begun = true;
        char byte;
        (void)!read(set.empty[0], &byte, 1);
      },
      "reading", 5, 0, -1);
  s.Start();
  ASSERT_TRUE(scheduler::testing_support::WaitFor(
      [&] { return finishing_begun.load() && reading_begun.load(); }));
  s.Stop();
  ASSERT_NE(reading_left.load(), 0) << "the read was not cut";
  EXPECT_LT(reading_left.load(), finishing_left.load())
      << "the run blocked in read() was cut only after the other task's thread was joined";
}

// Outcome of one Stop: "stopped", or the message of what it threw.
std::string StopOutcome(Scheduler& s) {
  try {
    s.Stop();
    return "stopped";
  } catch (const std::exception& e) {
    return e.what();
  }
}

// Two Stops released together: exactly one ends the tasks, the other finds the scheduler not
// started, neither hangs, and the scheduler starts and stops again afterwards.
TEST_F(SchedulerRunTest, OfTwoStopsAtOnceOneEndsTheTasksAndTheOtherFindsThemEnded) {
  constexpr int kCycles = 12;
  std::atomic<int> runs{0};
  Scheduler s;
  s.AddTask([&] { ++runs; }, "one", 1, 0, -1);
  s.AddTask([&] { ++runs; }, "two", 2, 0, -1);
  for (int cycle = 0; cycle < kCycles; ++cycle) {
    SCOPED_TRACE("cycle " + std::to_string(cycle));
    s.Start();
    const int before = runs;
    ASSERT_TRUE(scheduler::testing_support::WaitFor([&] { return runs > before + 5; }));
    std::atomic<bool> go{false};
    std::string first, second;
    scheduler::testing_support::ReturnsWithin(
        [&] {
          // Both wait for one release, so that they reach Stop within microseconds.
          std::thread one([&] {
            scheduler::testing_support::SpinUntil(go);
            first = StopOutcome(s);
          });
          std::thread two([&] {
            scheduler::testing_support::SpinUntil(go);
            second = StopOutcome(s);
          });
          usleep(1000);
          go = true;
          one.join();
          two.join();
        },
        std::chrono::seconds(60), "one of two Stops");
    const std::string not_started = "[norvak::oxa::Scheduler::Stop] Tasks not started";
    EXPECT_THAT((std::vector<std::string>{first, second}),
                ::testing::UnorderedElementsAre("stopped", not_started));
    const int stopped = runs;
    usleep(20000);
    EXPECT_EQ(runs, stopped) << "a task runs after Stop";
  }
}

// A Start that comes while a Stop still ends a run waits for it, then starts every task
// anew; a Stop that comes during a Start waits for it, then ends the tasks.
TEST_F(SchedulerRunTest, StartAndStopAtOnceRunOneAfterTheOther) {
  std::atomic<int> runs{0};
  std::atomic<bool> hold{false}, held{false};
  Scheduler s;
  s.AddTask(
      [&] {
        ++runs;
        if (!hold.exchange(false)) return;
        held = true;
        // Outlasts the grace and the first second of the Start below.
        RunThatFinishesFirst(std::chrono::milliseconds(1600));
      },
      "held", 1, 0, -1);
  s.Start();
  hold = true;
  ASSERT_TRUE(scheduler::testing_support::WaitFor([&] { return held.load(); }));
  std::string stop_outcome;
  scheduler::testing_support::ReturnsWithin(
      [&] {
        std::thread stopper([&] { stop_outcome = StopOutcome(s); });
        usleep(50000);
        EXPECT_NO_THROW(s.Start());
        stopper.join();
      },
      std::chrono::seconds(60), "a Start during a Stop");
  EXPECT_EQ(stop_outcome, "stopped");
  const int restarted = runs;
  EXPECT_TRUE(scheduler::testing_support::WaitFor([&] { return runs > restarted + 10; }))
      << "the tasks do not run after the Start";

  // Now a Stop during a Start: it ends what the Start started.
  s.Stop();
  std::string late_stop;
  scheduler::testing_support::ReturnsWithin(
      [&] {
        std::thread starter([&] { EXPECT_NO_THROW(s.Start()); });
        usleep(200000);
        late_stop = StopOutcome(s);
        starter.join();
      },
      std::chrono::seconds(60), "a Stop during a Start");
  EXPECT_EQ(late_stop, "stopped");
  const int after = runs;
  usleep(50000);
  EXPECT_EQ(runs, after) << "a task runs after the Stop";
}

}  // namespace
}  // namespace oxa
}  // namespace norvak
