// Non-real-time Cartesian motion: sets the Cartesian impedance and contact limits, then sends
// the TCP to three targets around where it stands (10 cm forward, 10 cm sideways, back) and
// waits at each until the robot is there.
//
//   nrt_cartesian_example --serial Vorna4-123456           # a robot that is running
//   nrt_cartesian_example --sim path/to/norvak_sim_robot   # starts a simulated robot
//   (option: --allow IFACE, default 127.0.0.1)
//
// Run it inside scripts/netns-run when it starts the simulated robot: loopback only.
#include <array>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <exception>
#include <memory>
#include <thread>

#include "api/robot.h"
#include "example_support.h"

namespace {

using norvak::oxa::JointGroup;
using norvak::oxa::Mode;
using norvak::oxa::NrtCartesianCmd;
using norvak::oxa::Robot;

constexpr double kTolerance = 0.001;  // m
constexpr auto kTimeout = std::chrono::seconds(10);

std::array<double, 7> TcpPose(const Robot& robot) {
  return robot.states().at(JointGroup::ARMS).tcp_pose;
}

double Distance(const std::array<double, 7>& a, const std::array<double, 7>& b) {
  return std::hypot(a[0] - b[0], a[1] - b[1], a[2] - b[2]);
}

}  // namespace

int main(int argc, char** argv) {
  norvak::examples::ExampleArgs args;
  if (!norvak::examples::ParseExampleArgs(argc, argv, &args)) return 2;
  try {
    const auto sim = norvak::examples::StartSimIfAsked(args);
    Robot robot(args.serial, args.allow, false);
    norvak::examples::EnableAndWait(robot);
    norvak::examples::SwitchModeAndWait(robot, Mode::NRT_CARTESIAN_MOTION_FORCE);
    // Settings of this mode: full nominal stiffness, and a contact wrench limit.
    robot.SetCartesianImpedance(JointGroup::ARMS, robot.info().K_x_nom);
    robot.SetMaxContactWrench(JointGroup::ARMS, {20, 20, 20, 5, 5, 5});

    const std::array<double, 7> start = TcpPose(robot);
    std::printf("TCP starts at [%.4f, %.4f, %.4f]\n", start[0], start[1], start[2]);
    std::array<std::array<double, 7>, 3> targets{start, start, start};
    targets[0][0] += 0.10;
    targets[1][0] += 0.10;
    targets[1][1] += 0.10;
    int reached = 0;
    for (std::size_t i = 0; i < targets.size(); ++i) {
      NrtCartesianCmd cmd;
      cmd.pose_d = targets[i];  // same orientation as at the start
      cmd.max_linear_vel = 0.2;
      robot.SendCartesianMotionForce({{JointGroup::ARMS, cmd}});
      const auto begin = std::chrono::steady_clock::now();
      while (Distance(TcpPose(robot), targets[i]) > kTolerance &&
             std::chrono::steady_clock::now() - begin < kTimeout) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
      const auto tcp = TcpPose(robot);
      const double seconds =
          std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
      if (Distance(tcp, targets[i]) > kTolerance) {
        std::printf("Target %zu not reached in %.1f s: TCP at [%.4f, %.4f, %.4f]\n", i + 1, seconds,
                    tcp[0], tcp[1], tcp[2]);
        break;
      }
      ++reached;
      std::printf("Reached target %zu in %.2f s: TCP at [%.4f, %.4f, %.4f]\n", i + 1, seconds,
                  tcp[0], tcp[1], tcp[2]);
    }
    robot.Stop();
    std::printf("Targets reached: %d of %zu\n", reached, targets.size());
    return reached == static_cast<int>(targets.size()) ? 0 : 1;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "nrt_cartesian_example: %s\n", e.what());
    return 1;
  }
}
