// Real-time joint position control: swings one wrist joint in a small sine around where it
// stands, streaming one command per millisecond for a few seconds, and reports how the robot
// followed.
//
//   rt_joint_position_example --serial Vorna4-123456           # a robot that is running
//   rt_joint_position_example --sim path/to/norvak_sim_robot   # starts a simulated robot
//   (options: --seconds S, default 3; --allow IFACE, default 127.0.0.1)
//
// Run it inside scripts/netns-run when it starts the simulated robot: loopback only.
#include <time.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <exception>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "api/robot.h"
#include "example_support.h"

namespace {

using norvak::oxa::JointGroup;
using norvak::oxa::Mode;
using norvak::oxa::Robot;
using norvak::oxa::RtJointPositionCmd;

constexpr double kPi = 3.141592653589793;
constexpr std::size_t kJoint = 5;    // the sixth joint, a wrist joint
constexpr double kAmplitude = 0.1;   // rad
constexpr double kFrequency = 0.5;   // Hz
constexpr long kPeriodNs = 1000000;  // 1 kHz

// Advances an absolute deadline by one period and sleeps until it.
void SleepUntilNext(timespec& deadline) {
  deadline.tv_nsec += kPeriodNs;
  if (deadline.tv_nsec >= 1000000000L) {
    deadline.tv_nsec -= 1000000000L;
    ++deadline.tv_sec;
  }
  while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &deadline, nullptr) != 0) {
  }
}

}  // namespace

int main(int argc, char** argv) {
  norvak::examples::ExampleArgs args;
  if (!norvak::examples::ParseExampleArgs(argc, argv, &args)) return 2;
  try {
    const auto sim = norvak::examples::StartSimIfAsked(args);
    Robot robot(args.serial, args.allow, false);
    norvak::examples::EnableAndWait(robot);
    norvak::examples::SwitchModeAndWait(robot, Mode::RT_JOINT_POSITION);

    const std::vector<double> start = robot.states().at(JointGroup::ARMS).q;
    const std::size_t dof = start.size();
    if (dof <= kJoint) {
      throw std::runtime_error("The arm has " + std::to_string(dof) +
                               " joints; this example swings joint " + std::to_string(kJoint + 1));
    }
    // One command record, reused for every cycle.
    std::map<JointGroup, RtJointPositionCmd> commands{
        {JointGroup::ARMS, {start, std::vector<double>(dof, 0.0), std::vector<double>(dof, 0.0)}}};
    RtJointPositionCmd& cmd = commands.at(JointGroup::ARMS);

    std::printf("Swinging joint %zu by %.2f rad at %.1f Hz for %.1f s, from %.4f rad\n", kJoint + 1,
                kAmplitude, kFrequency, args.seconds, start[kJoint]);
    const long cycles = static_cast<long>(args.seconds * 1000.0);
    double lowest = start[kJoint], highest = start[kJoint], worst_lag = 0.0;
    timespec deadline{};
    clock_gettime(CLOCK_MONOTONIC, &deadline);
    for (long k = 0; k < cycles; ++k) {
      const double t = static_cast<double>(k) / 1000.0;
      const double w = 2.0 * kPi * kFrequency;
      cmd.q_d[kJoint] = start[kJoint] + kAmplitude * std::sin(w * t);
      cmd.dq_d[kJoint] = kAmplitude * w * std::cos(w * t);
      cmd.ddq_d[kJoint] = -kAmplitude * w * w * std::sin(w * t);
      robot.StreamJointPosition(commands);
      if (k % 50 == 0) {  // look at the robot now and then, not every cycle
        const double q = robot.states().at(JointGroup::ARMS).q[kJoint];
        lowest = std::min(lowest, q);
        highest = std::max(highest, q);
        worst_lag = std::max(worst_lag, std::fabs(q - cmd.q_d[kJoint]));
      }
      if (k % 500 == 0) {
        std::printf("  t = %4.1f s  command %+.4f rad\n", t, cmd.q_d[kJoint]);
      }
      SleepUntilNext(deadline);
    }
    const bool late = robot.reached_timeliness_failure_limit();
    robot.Stop();
    std::printf("Joint %zu swung %.3f rad peak to peak (commanded %.3f), largest lag %.4f rad\n",
                kJoint + 1, highest - lowest, 2.0 * kAmplitude, worst_lag);
    std::printf("Timeliness limit reached: %s\n", late ? "yes" : "no");
    std::printf("Back in IDLE: %s\n", robot.mode() == Mode::IDLE ? "yes" : "not yet");
  } catch (const std::exception& e) {
    std::fprintf(stderr, "rt_joint_position_example: %s\n", e.what());
    return 1;
  }
  return 0;
}
