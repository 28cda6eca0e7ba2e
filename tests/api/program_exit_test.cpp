// Programs that end with std::exit while a Robot lives, or while a thread makes Schedulers
// (program_exit_child): the library's threads, and a thread of the program's own that still
// streams or schedules, are caught wherever they are by the process's teardown. Every run
// must exit with code 0 and print no warning, error or crash. Each kind is run several
// times, some at once, each on a simulated robot of its own, in a process of its own.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <future>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "sim/sim_robot.h"

#ifndef NORVAK_SIM_ROBOT_PATH
#define NORVAK_SIM_ROBOT_PATH ""
#endif

namespace norvak::oxa {
namespace {

using namespace std::chrono_literals;

// What one run of the child gave.
struct ChildRun {
  std::string output;  // standard output and standard error
  int status = -1;     // as waitpid reports it; -1: killed after the time-out
};

// The child's environment: this one, without the sanitizers' reports of what a program that
// exits with a live Robot never releases, by design: the Robot's memory (or, when it is
// destroyed after the exit began, the DDS entities left to the DDS library's teardown) and its
// monitor threads, which end at the exit but are joined only by the Robot's destructor.
std::vector<std::string> ChildEnvironment() {
  std::vector<std::string> env;
  std::string asan = "ASAN_OPTIONS=detect_leaks=0";
  std::string tsan = "TSAN_OPTIONS=report_thread_leaks=0";
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string entry = *e;
    if (entry.rfind("ASAN_OPTIONS=", 0) == 0) {
      asan = entry + ":detect_leaks=0";
    } else if (entry.rfind("TSAN_OPTIONS=", 0) == 0) {
      tsan = entry + ":report_thread_leaks=0";
    } else {
      env.push_back(entry);
    }
  }
  env.push_back(asan);
  env.push_back(tsan);
  return env;
}

std::vector<char*> Pointers(std::vector<std::string>& texts) {
  std::vector<char*> pointers;
  for (auto& t : texts) pointers.push_back(t.data());
  pointers.push_back(nullptr);
  return pointers;
}

// Starts args[0] with these arguments and ChildEnvironment(), both its outputs on `out_fd`.
pid_t Spawn(std::vector<std::string> args, int out_fd) {
  std::vector<std::string> env = ChildEnvironment();
  const std::vector<char*> argv = Pointers(args);
  const std::vector<char*> envp = Pointers(env);
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(out_fd, STDOUT_FILENO);
    dup2(out_fd, STDERR_FILENO);
    execve(argv[0], argv.data(), envp.data());
    _exit(127);
  }
  return pid;
}

// The stacks of every thread of a running process, as gdb prints them, so that a child that
// has not ended shows where it is; a note instead when gdb cannot be run.
std::string ThreadStacks(pid_t pid) {
  const std::string command =
      "gdb -nx -batch -p " + std::to_string(pid) + " -ex 'thread apply all bt' </dev/null 2>&1";
  FILE* gdb = popen(command.c_str(), "r");
  if (gdb == nullptr) return "(gdb could not be started)\n";
  std::string stacks;
  char buffer[4096];
  for (std::size_t n; (n = fread(buffer, 1, sizeof buffer, gdb)) > 0;) stacks.append(buffer, n);
  pclose(gdb);
  return stacks;
}

// Runs the child with both its outputs on one pipe, for at most `timeout`. The child's end is
// told by waitpid, not by the end of its output.
ChildRun RunChild(std::vector<std::string> args, std::chrono::seconds timeout) {
  ChildRun run;
  int fds[2];
  // Close-on-exec: a child that another lane starts meanwhile must not hold this pipe open.
  if (pipe2(fds, O_CLOEXEC) != 0) return run;
  const pid_t pid = Spawn(std::move(args), fds[1]);
  close(fds[1]);
  // Reads what is there, waiting up to wait_ms for it; false at the end of the output.
  const auto read_some = [&](int wait_ms) {
    pollfd p{fds[0], POLLIN, 0};
    if (poll(&p, 1, wait_ms) <= 0) return wait_ms > 0;
    char buffer[4096];
    const ssize_t n = read(fds[0], buffer, sizeof buffer);
    if (n <= 0) return false;
    run.output.append(buffer, static_cast<std::size_t>(n));
    return true;
  };
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  bool open = true;
  int status = 0;
  while (waitpid(pid, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() >= deadline) {
      while (read_some(0)) {
      }
      run.output += "\n---- not ended after " + std::to_string(timeout.count()) +
                    " s; its threads:\n" + ThreadStacks(pid);
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      close(fds[0]);
      return run;
    }
    if (open) {
      open = read_some(100);
    } else {
      std::this_thread::sleep_for(100ms);
    }
  }
  // Whatever the child wrote is in the pipe by now.
  while (open && read_some(0)) {
  }
  close(fds[0]);
  run.status = status;
  return run;
}

// The DDS library, as the platform builds it, keeps its internal assertions. One of them
// ends a process whose participant checks a peer's lease while that peer is being removed (the
// check waits for the discovery lock, the removal clears the peer's record under it): a race
// inside the library, harmless where assertions are compiled out, which the churn of
// participants in these runs can hit in the simulated robots and, more rarely, in the
// programs. A program ended so is run again; a robot ended so is started again.
bool EndedByLibraryLeaseAssertion(const std::string& output) {
  return output.find("check_remote_participant_liveliness") != std::string::npos &&
         output.find("Assertion") != std::string::npos;
}
constexpr int kLibraryAssertionReruns = 2;  // per lane, robots and programs together

// A simulated robot in a process of its own (norvak_sim_robot), so that the library's
// assertion ends that process, which is then told apart, and not the test. Its outputs go to a
// file of its own.
class SimProcess {
 public:
  explicit SimProcess(std::string serial) : serial_(std::move(serial)) {}
  ~SimProcess() { Stop(); }
  SimProcess(const SimProcess&) = delete;
  SimProcess& operator=(const SimProcess&) = delete;

  // Starts it and waits, up to `timeout`, for its "ready" line; false (its output kept) when
  // it ended or did not say it within that time.
  bool Start(std::chrono::seconds timeout) {
    Stop();
    char path[] = "/tmp/norvak_exit_test_sim_XXXXXX";
    const int fd = mkostemp(path, O_CLOEXEC);  // no other lane's program holds it
    if (fd < 0) return false;
    log_path_ = path;
    pid_ = Spawn({NORVAK_SIM_ROBOT_PATH, "--serial", serial_, "--rate-hz", "100"}, fd);
    close(fd);
    if (pid_ < 0) return false;
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
      if (Output().find("ready") != std::string::npos) return true;
      if (!Running()) return false;
      std::this_thread::sleep_for(50ms);
    }
    return false;
  }

  const std::string& serial() const { return serial_; }

  bool Running() {
    if (pid_ <= 0) return false;
    if (waitpid(pid_, &status_, WNOHANG) == pid_) pid_ = -1;
    return pid_ > 0;
  }

  std::string Output() const {
    std::ifstream file(log_path_);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
  }

  void Stop() {
    if (Running()) {
      kill(pid_, SIGKILL);
      waitpid(pid_, &status_, 0);
      pid_ = -1;
    }
    if (!log_path_.empty()) unlink(log_path_.c_str());
    log_path_.clear();
  }

 private:
  std::string serial_;
  std::string log_path_;
  pid_t pid_ = -1;
  int status_ = 0;
};

// What one lane gave: its programs' runs, and what went wrong beside them.
struct LaneResult {
  std::vector<ChildRun> runs;
  std::vector<std::string> problems;
};

std::string Describe(const ChildRun& run) {
  std::string what = "status " + std::to_string(run.status);
  if (run.status >= 0 && WIFSIGNALED(run.status)) {
    what += " (signal " + std::to_string(WTERMSIG(run.status)) + ")";
  }
  return what + ", output:\n" + run.output;
}

// Exit code 0, and no warning, error or crash from the moment the program began to exit
// (a streaming program may warn about its timeliness while it runs).
bool Clean(const ChildRun& run) {
  const std::size_t exiting = run.output.find("exiting\n");
  if (run.status < 0 || !WIFEXITED(run.status) || WEXITSTATUS(run.status) != 0 ||
      exiting == std::string::npos) {
    return false;
  }
  const std::string tail = run.output.substr(exiting);
  for (const char* bad : {"[warning]", "[error]", "[critical]", "terminate"}) {
    if (tail.find(bad) != std::string::npos) return false;
  }
  return true;
}

struct ExitCase {
  const char* mode;
  int runs_per_lane = 3;
};

class ProgramExitTest : public ::testing::TestWithParam<ExitCase> {};

// A program that does not end is the fault, however loaded the machine: its limit only has to
// come before CTest's time-out for this test, so that its threads' stacks are collected. A
// lane's programs run one after another: each gets its share of three quarters of that
// time-out, the rest being left for the simulated robots and for gdb.
constexpr std::chrono::seconds kTestTimeout{NORVAK_PROGRAM_EXIT_TEST_TIMEOUT};

TEST_P(ProgramExitTest, ExitsWithCodeZeroAndNoWarning) {
  if (std::string(NORVAK_SIM_ROBOT_PATH).empty()) GTEST_SKIP() << "no simulated robot program";
  constexpr int kLanes = 3;  // programs at once, each with a robot of its own
  const int runs_per_lane = GetParam().runs_per_lane;
  // Room for the runs made again after the library's assertion, too.
  const std::chrono::seconds limit =
      kTestTimeout * 3 / 4 / (runs_per_lane + kLibraryAssertionReruns);
  const std::string mode = GetParam().mode;
  std::vector<std::future<LaneResult>> lanes;
  for (int i = 0; i < kLanes; ++i) {
    lanes.push_back(std::async(std::launch::async, [mode, runs_per_lane, limit] {
      LaneResult lane;
      SimProcess sim(norvak::sim::UniqueSerial());
      int reruns = 0;
      for (int k = 0; k < runs_per_lane;) {
        if (!sim.Running()) {
          const std::string before = sim.Output();
          if (!before.empty()) {
            if (!EndedByLibraryLeaseAssertion(before) || reruns == kLibraryAssertionReruns) {
              lane.problems.push_back("the simulated robot ended:\n" + before);
              return lane;
            }
            ++reruns;
            std::printf(
                "simulated robot started again, the DDS library's assertion ended it:\n%s\n",
                before.c_str());
          }
          if (!sim.Start(limit)) {
            lane.problems.push_back("the simulated robot did not start:\n" + sim.Output());
            return lane;
          }
        }
        ChildRun run = RunChild({NORVAK_PROGRAM_EXIT_CHILD, mode, sim.serial()}, limit);
        if (run.status >= 0 && WIFSIGNALED(run.status) && WTERMSIG(run.status) == SIGABRT &&
            EndedByLibraryLeaseAssertion(run.output) && reruns < kLibraryAssertionReruns) {
          ++reruns;
          std::printf("run made again, the DDS library's assertion ended it:\n%s\n",
                      run.output.c_str());
          continue;
        }
        lane.runs.push_back(std::move(run));
        ++k;
      }
      return lane;
    }));
  }
  int clean = 0;
  for (auto& future : lanes) {
    const LaneResult lane = future.get();
    for (const std::string& problem : lane.problems) ADD_FAILURE() << problem;
    for (const ChildRun& run : lane.runs) {
      if (Clean(run)) {
        ++clean;
      } else {
        ADD_FAILURE() << Describe(run);
      }
    }
  }
  EXPECT_EQ(clean, kLanes * runs_per_lane);
}

std::vector<ExitCase> ExitCases() {
  std::vector<ExitCase> cases{{"idle"},
                              {"streaming"},
                              {"calls"},
                              {"late"},
                              // The window is narrow: more runs.
                              {"constructing", 6}};
#if NORVAK_EXIT_WITH_SCHEDULER
  // The program's own exit handler makes the window wide: one run per lane.
  cases.push_back({"scheduler", 1});
#endif
  return cases;
}

INSTANTIATE_TEST_SUITE_P(Exits, ProgramExitTest, ::testing::ValuesIn(ExitCases()),
                         [](const auto& info) { return std::string(info.param.mode); });

}  // namespace
}  // namespace norvak::oxa
