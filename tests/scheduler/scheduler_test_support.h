// Helpers of the scheduler tests: privilege probes, polling, and task bodies that must never
// be cut off mid-run.
#pragma once

#include <gtest/gtest.h>
#include <pthread.h>
#include <sched.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

namespace norvak {
namespace scheduler {
namespace testing_support {

// The sanitizers' runtimes turn mlockall into a no-op that succeeds.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kMemoryLockIsIgnored = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
constexpr bool kMemoryLockIsIgnored = true;
#else
constexpr bool kMemoryLockIsIgnored = false;
#endif
#else
constexpr bool kMemoryLockIsIgnored = false;
#endif

// Whether this process may lock all its memory, including the stacks of the threads it
// starts later. Probed in a child process, so that this one stays unlocked: a child that
// locks its memory and then maps 64 MiB more (a few thread stacks) must succeed.
inline bool CanLockMemory() {
  static const bool can = [] {
    const pid_t pid = fork();
    if (pid == 0) {
      if (mlockall(MCL_CURRENT | MCL_FUTURE) != 0) _exit(1);
      void* more =
          mmap(nullptr, 64 << 20, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
      _exit(more == MAP_FAILED ? 1 : 0);
    }
    int status = 0;
    if (pid < 0 || waitpid(pid, &status, 0) != pid) return false;
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
  }();
  return can;
}

// Whether a thread of this process may take a SCHED_FIFO priority and, when cpu >= 0,
// run on that CPU. Probed on a scratch thread so this thread keeps its set-up.
inline bool CanRunRealtime(int priority, int cpu) {
  bool ok = false;
  std::thread probe([&] {
    sched_param param{};
    param.sched_priority = priority;
    ok = pthread_setschedparam(pthread_self(), SCHED_FIFO, &param) == 0;
    if (ok && cpu >= 0) {
      cpu_set_t set;
      CPU_ZERO(&set);
      CPU_SET(cpu, &set);
      ok = pthread_setaffinity_np(pthread_self(), sizeof(set), &set) == 0;
    }
  });
  probe.join();
  return ok;
}

// Polls the condition every millisecond until it holds or the time-out passes.
template <typename Predicate>
bool WaitFor(Predicate predicate, std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!predicate()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

// Runs `call` on its own thread; ends the whole test program with a failure when it has not
// returned within `bound`, as a hung call could never be joined.
inline void ReturnsWithin(const std::function<void()>& call, std::chrono::seconds bound,
                          const char* what) {
  auto done = std::make_shared<std::atomic<bool>>(false);
  std::thread caller([call, done] {
    call();
    *done = true;
  });
  if (!WaitFor([&] { return done->load(); }, bound)) {
    std::fprintf(stderr, "FAILED: %s did not return within %lld s\n", what,
                 static_cast<long long>(bound.count()));
    std::fflush(stderr);
    std::_Exit(1);
  }
  caller.join();
}

// Busy for `span` without reaching a cancellation point, as a control task computing.
inline void Work(std::chrono::microseconds span) {
  const auto end = std::chrono::steady_clock::now() + span;
  while (std::chrono::steady_clock::now() < end) {
  }
}

// Spins until the flag is set or the time-out passes, so that the caller acts within
// microseconds of it.
inline bool SpinUntil(const std::atomic<bool>& flag,
                      std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!flag.load()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
  }
  return true;
}

// Bodies of real-time loops that end the whole process when their thread is cancelled in
// the middle: the cancellation then acts inside a destructor (std::ofstream's flush and
// close) or is swallowed by a catch (...). Each sets `inside` once its run is under way,
// then works a few hundred microseconds before reaching a cancellation point.
struct FragileBody {
  const char* label;
  std::function<void(std::atomic<bool>& inside)> run;
};

inline void PrintTo(const FragileBody& body, std::ostream* out) {
  *out << body.label;
}

inline std::string FragileBodyName(const ::testing::TestParamInfo<FragileBody>& info) {
  return info.param.label;
}

inline std::string ScratchFile() {
  return ::testing::TempDir() + "norvak_fragile_body_" + std::to_string(getpid());
}

inline std::vector<FragileBody> FragileBodies() {
  using std::chrono::microseconds;
  return {
      {"result_written_with_ofstream",
       [](std::atomic<bool>& inside) {
         std::ofstream out(ScratchFile(), std::ios::trunc);
         inside = true;
         Work(microseconds(400));
         out << "result\n";
       }},
      {"work_inside_catch_all",
       [](std::atomic<bool>& inside) {
         try {
           inside = true;
           Work(microseconds(300));
           usleep(300);
         } catch (...) {
         }
       }},
  };
}

// Runs `round` (returning false on a wrong outcome) `rounds` times in a child process, which
// must end normally: a thread cancelled inside a fragile body aborts it.
template <typename Round>
void ExpectRoundsEndNormally(int rounds, Round round) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        int code = 0;
        for (int i = 0; i < rounds && code == 0; ++i) {
          if (!round()) code = 3;
        }
        std::remove(ScratchFile().c_str());
        std::_Exit(code);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace testing_support
}  // namespace scheduler
}  // namespace norvak

#define NORVAK_REQUIRE_MEMORY_LOCK()                                                      \
  do {                                                                                    \
    if (!::norvak::scheduler::testing_support::CanLockMemory())                           \
      GTEST_SKIP() << "needs CAP_IPC_LOCK or an unlimited RLIMIT_MEMLOCK to lock memory"; \
  } while (0)

namespace norvak {
namespace scheduler {
namespace testing_support {

// Runs of one fragile body after another; its threads lock the process memory.
class FragileBodyTest : public ::testing::TestWithParam<FragileBody> {
 protected:
  void SetUp() override { NORVAK_REQUIRE_MEMORY_LOCK(); }
};

}  // namespace testing_support
}  // namespace scheduler
}  // namespace norvak
