// A program that ends with std::exit(0) while a Robot (verbose, so that its warnings show)
// still lives, run by program_exit_test:
//   program_exit_child idle SERIAL       exits right after connecting
//   program_exit_child streaming SERIAL  exits while a thread of its own streams joint
//                                        positions at 1 kHz
//   program_exit_child calls SERIAL      exits while a thread of its own makes remote calls
//                                        without pause
//   program_exit_child late SERIAL       exits, and an exit handler of its own, registered
//                                        before the Robot existed, destroys the Robot
//   program_exit_child constructing SERIAL  exits while a thread of its own constructs and
//                                        destroys Robots in a loop, so that a constructor is
//                                        under way while the static objects are destroyed
//   program_exit_child scheduler SERIAL  exits while a thread of its own makes, starts and
//                                        stops Schedulers in a loop (no Robot; SERIAL unused);
//                                        an exit handler of its own, registered first, keeps
//                                        the exit going a while after the static objects are
//                                        destroyed, as a slow teardown elsewhere would, so
//                                        that the thread is sure to go on meanwhile
// It prints "exiting" just before std::exit; any failure before that exits with code 2.
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "api/robot.h"
#if NORVAK_EXIT_WITH_SCHEDULER
#include "scheduler/scheduler.h"
#endif

namespace {

using norvak::oxa::JointGroup;
using norvak::oxa::Mode;
using norvak::oxa::Robot;
using norvak::oxa::RtJointPositionCmd;
using namespace std::chrono_literals;

std::unique_ptr<Robot> late_robot;

// Without a limit of its own: the test bounds the whole program, and collects its threads'
// stacks when that bound runs out.
void WaitFor(const std::function<bool()>& done) {
  while (!done()) std::this_thread::sleep_for(2ms);
}

// Streams the robot's own position, without end; every command of a failed call (once the
// process is exiting) is counted and the thread goes on, as a real-time loop would.
void Stream(Robot& robot, std::atomic<long>& sent) {
  const std::vector<double> q = robot.states().at(JointGroup::ARMS).q;
  const std::map<JointGroup, RtJointPositionCmd> commands{
      {JointGroup::ARMS,
       {q, std::vector<double>(q.size(), 0.0), std::vector<double>(q.size(), 0.0)}}};
  for (;;) {
    try {
      robot.StreamJointPosition(commands);
      ++sent;
    } catch (const std::exception&) {
    }
    std::this_thread::sleep_for(1ms);
  }
}

// Remote calls without pause; failed ones (once the process is exiting) are counted as made.
void Call(Robot& robot, std::atomic<long>& made) {
  for (;;) {
    try {
      (void)robot.plan_list();
      (void)robot.states();
    } catch (const std::exception&) {
    }
    ++made;
  }
}

// Constructs and destroys Robots without pause; failed constructions (once the process is
// exiting) are counted as made.
void Construct(const std::string& serial, std::atomic<long>& made) {
  const std::vector<std::string> loopback{"127.0.0.1"};
  for (;;) {
    try {
      Robot robot(serial, loopback, false);
    } catch (const std::exception&) {
    }
    ++made;
  }
}

#if NORVAK_EXIT_WITH_SCHEDULER
// Makes, starts and stops Schedulers without pause, each with one task; failed ones (once the
// process is exiting) are counted as made.
void Schedule(std::atomic<long>& made) {
  for (;;) {
    try {
      norvak::oxa::Scheduler scheduler;
      scheduler.AddTask([] {}, "idle", 1, 0, -1);
      scheduler.Start();
      scheduler.Stop();
    } catch (const std::exception&) {
    }
    ++made;
  }
}
#endif

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) return 2;
  const std::string mode = argv[1];
  const std::vector<std::string> loopback{"127.0.0.1"};
  try {
    if (mode == "idle") {
      Robot robot(argv[2], loopback, true);
      std::this_thread::sleep_for(200ms);  // a few heartbeats
      std::printf("exiting\n");
      std::fflush(stdout);
      std::exit(0);
    }
    if (mode == "streaming") {
      // Never destroyed: the program ends while its thread still uses the Robot.
      Robot* robot = new Robot(argv[2], loopback, true);
      // Its timeliness warnings, which a loaded machine may bring, would blur the exit's.
      robot->SetTimelinessFailureLimit(100.0);
      WaitFor([&] { return !robot->states().empty(); });
      robot->SwitchMode(Mode::RT_JOINT_POSITION);
      WaitFor([&] { return robot->mode() == Mode::RT_JOINT_POSITION; });
      static std::atomic<long> sent{0};
      std::thread(Stream, std::ref(*robot), std::ref(sent)).detach();
      WaitFor([&] { return sent.load() >= 100; });
      std::printf("exiting\n");
      std::fflush(stdout);
      std::exit(0);
    }
    if (mode == "calls") {
      Robot* robot = new Robot(argv[2], loopback, true);
      static std::atomic<long> made{0};
      std::thread(Call, std::ref(*robot), std::ref(made)).detach();
      WaitFor([&] { return made.load() >= 20; });
      std::printf("exiting\n");
      std::fflush(stdout);
      std::exit(0);
    }
    if (mode == "constructing") {
      static std::atomic<long> made{0};
      std::thread(Construct, std::string(argv[2]), std::ref(made)).detach();
      WaitFor([&] { return made.load() >= 1; });
      // A moment anywhere in a construction (about a second each): the topic names are read
      // in its second quarter or so.
      std::this_thread::sleep_for(std::chrono::milliseconds(std::random_device{}() % 1200));
      std::printf("exiting\n");
      std::fflush(stdout);
      std::exit(0);
    }
#if NORVAK_EXIT_WITH_SCHEDULER
    if (mode == "scheduler") {
      std::atexit([] { std::this_thread::sleep_for(3s); });
      static std::atomic<long> made{0};
      std::thread(Schedule, std::ref(made)).detach();
      WaitFor([&] { return made.load() >= 1; });
      // Anywhere in the next round.
      std::this_thread::sleep_for(std::chrono::milliseconds(std::random_device{}() % 4000));
      std::printf("exiting\n");
      std::fflush(stdout);
      std::exit(0);
    }
#endif
    if (mode == "late") {
      std::atexit([] { late_robot.reset(); });
      late_robot = std::make_unique<Robot>(argv[2], loopback, true);
      std::this_thread::sleep_for(200ms);
      std::printf("exiting\n");
      std::fflush(stdout);
      std::exit(0);
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "program_exit_child: %s\n", e.what());
  }
  return 2;
}
