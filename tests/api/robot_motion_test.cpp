// Motion commands end-to-end against the simulated controller: what each command kind puts
// on the wire (groups, fields, sequence numbers), how the simulated arm follows (joints,
// TCP pose, gravity torques from the engine), every refused argument refused before anything
// is sent, failed publishes reported, late commands counted, and no allocation in a steady
// real-time stream.
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <new>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <Eigen/Geometry>
#include <gtest/gtest.h>

#include "../client/log_capture.h"
#include "api/robot.h"
#include "dynamics/forward_kinematics.h"
#include "dynamics/gravity_torques.h"
#include "dynamics/multibody_state.h"
#include "dynamics/urdf_parser.h"
#include "middleware/fastdds_publisher.h"
#include "middleware/realtime_udp_node.h"
#include "msgs/oxa_msgs/msg/MotionCommands.h"
#include "sim/sim_robot.h"
#include "tests/api/robot_fixture.h"

// Counts the allocations made by a thread while its `g_count_allocations` is set: the simulated
// robot of this process receives the commands over loopback on threads of its own, whenever the
// datagrams arrive.
namespace {
// Per-thread switch, so only allocations made on the measuring thread are counted. The simulated
// robot's receiving threads keep their own copy false and stay uncounted.
thread_local bool g_count_allocations = false;
// Atomic and shared because any thread whose flag is set may add to it; the measuring lambda
// resets it to zero before each run and reads it afterwards.
std::atomic<long> g_allocations{0};
}  // namespace

// Replaces the global throwing new for the whole test binary: it counts when the calling thread's
// flag is set, then takes the block from malloc. A zero-byte request asks malloc for one byte, so
// each call still returns a distinct non-null pointer; on malloc failure it throws std::bad_alloc
// rather than returning null.
void* operator new(std::size_t size) {
  if (g_count_allocations) g_allocations.fetch_add(1);
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}
// Frees with std::free because every replaced new takes its block from malloc; frees are not
// counted, so the measure is allocations only.
void operator delete(void* p) noexcept {
  std::free(p);
}
// The sized form the compiler may call when it knows the size; the size is ignored and the block
// is freed like the unsized form.
void operator delete(void* p, std::size_t) noexcept {
  std::free(p);
}
// Every other replaceable form too, so that no block is allocated by one allocator and freed
// by another (Fast DDS's pools allocate with the nothrow form).
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  // Counts like the throwing form but returns null on failure instead of throwing, as the nothrow
  // contract requires.
  if (g_count_allocations) g_allocations.fetch_add(1);
  return std::malloc(size == 0 ? 1 : size);
}
// Array new goes through the scalar throwing form, so each array allocation is counted once and
// comes from malloc like the rest.
void* operator new[](std::size_t size) {
  return operator new(size);
}
// Forwards to the scalar nothrow form, keeping its count and its null-on-failure behaviour.
void* operator new[](std::size_t size, const std::nothrow_t& tag) noexcept {
  return operator new(size, tag);
}
void operator delete(void* p, const std::nothrow_t&) noexcept {
  std::free(p);
}
// Array deletes also free with std::free, since every array new above takes its block from the
// scalar forms and so from malloc.
void operator delete[](void* p) noexcept {
  std::free(p);
}
void operator delete[](void* p, std::size_t) noexcept {
  std::free(p);
}
void operator delete[](void* p, const std::nothrow_t&) noexcept {
  std::free(p);
}

namespace norvak::oxa {
namespace {

using namespace std::chrono_literals;
using norvak::sim::SimRobot;
using norvak::sim::SimRobotOptions;
using oxa_msgs::msg::MotionCommands;
using test::ExpectThrowWithMessage;
using test::kLoopback;
using test::SwitchTo;

// Non-finite inputs that the argument checks must refuse; the refused-argument cases below place
// them in single vector or array elements.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kTooBig = 1e39;  // finite, but beyond a 32-bit float

// Polls pred every 2 ms until it holds or the timeout has passed, and returns false on timeout.
// pred runs at least once even with a zero timeout, and it runs again on every poll, so tests pass
// predicates that send a command each time to keep sending until something lands.
template <class Pred>
bool WaitUntil(Pred pred, std::chrono::milliseconds timeout) {
  const auto end = std::chrono::steady_clock::now() + timeout;
  while (!pred()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(2ms);
  }
  return true;
}

// Narrows each double to float the way the wire fields hold them, so expectations compare with
// exactly the rounded values the message carries.
std::vector<float> Floats(const std::vector<double>& v) {
  return std::vector<float>(v.begin(), v.end());
}

// One simulated robot and one connected Robot for the whole suite.
class RobotMotionTest : public test::SuiteRobotTest<RobotMotionTest> {
 protected:
  // Runs once before the suite: connects the shared robot to a simulator built with test options,
  // then primes the motion-command path with harmless hold commands.
  static void SetUpTestSuite() {
    Connect(SimRobotOptions::ForTests());
    // Best effort: the motion-command reader may still be matching; send until one lands.
    SwitchTo(*robot_, Mode::RT_JOINT_POSITION);
    // Takes q from the first group in the state map; zero velocity and acceleration make each
    // priming send a hold at the current joints.
    const auto q = robot_->states().begin()->second.q;
    RtJointPositionCmd hold{q, std::vector<double>(q.size(), 0.0),
                            std::vector<double>(q.size(), 0.0)};
    // The result is not checked, so a suite whose commands never land still runs, and the later
    // tests' own waits fail instead. Several hold samples may reach the simulator; SetUp clears
    // them before each test.
    WaitUntil(
        [&] {
          robot_->StreamJointPosition({{JointGroup::ARMS, hold}});
          return sim_->motion_command_count() > 0;
        },
        5s);
  }
  // Each test starts connected, in IDLE, with the simulator's record of received samples empty, so
  // the sample counts a test waits for are its own.
  void SetUp() override {
    ASSERT_TRUE(robot_->connected());
    SwitchTo(*robot_, Mode::IDLE);
    sim_->ClearRecords();
  }

  // The last sample the robot received, once `count` have arrived.
  static MotionCommands Received(std::size_t count) {
    // A non-fatal failure if count samples do not arrive within 3 s. A default MotionCommands is
    // then returned when none arrived, so later field checks fail instead of calling back() on an
    // empty vector.
    EXPECT_TRUE(sim_->WaitForMotionCommands(count, 3s));
    const auto all = sim_->motion_commands();
    return all.empty() ? MotionCommands{} : all.back();
  }

  // Joint positions of the ARMS group; at() throws if the robot reports no such group.
  static std::vector<double> Q() { return robot_->states().at(JointGroup::ARMS).q; }
};

// ---- What reaches the robot -----------------------------------------------------------------

TEST_F(RobotMotionTest, JointTorqueCarriesTorquesAndInvertedFlags) {
  SwitchTo(*robot_, Mode::RT_JOINT_TORQUE);
  RtJointTorqueCmd cmd;
  cmd.tau_d = {1.5, -2.25, 3, 0, 0.1, 0.2, 0.3};
  // The API fields enable the features while the wire fields disable them, so true gravity
  // compensation must go out as disable_gravity_comp false and false soft limits as
  // disable_soft_limit true.
  cmd.enable_gravity_comp = true;
  cmd.enable_soft_limits = false;
  robot_->StreamJointTorque({{JointGroup::ARMS, cmd}});
  const MotionCommands got = Received(1);
  // The first command after a mode switch carries sequence number 1.
  EXPECT_EQ(got.sequence_num, 1u);
  // ARMS is expected on the wire as group number 2.
  EXPECT_EQ(got.joint_groups, std::vector<uint16_t>{2});
  ASSERT_EQ(got.joint_commands.size(), 1u);
  EXPECT_TRUE(got.cartesian_commands.empty());
  const auto& j = got.joint_commands[0];
  EXPECT_EQ(j.tau_d, Floats(cmd.tau_d));
  // A torque command fills only tau_d; every position, velocity and limit field stays empty.
  EXPECT_TRUE(j.q_d.empty() && j.dq_d.empty() && j.ddq_d.empty() && j.max_vel.empty() &&
              j.max_acc.empty());
  EXPECT_FALSE(j.disable_gravity_comp);
  EXPECT_TRUE(j.disable_soft_limit);
  // The robot takes the command: its desired torques are the command plus gravity.
  EXPECT_TRUE(WaitUntil(
      [&] {
        const auto s = robot_->states().at(JointGroup::ARMS);
        // Polled because states arrive asynchronously; only joint 0 is compared, within 1e-3,
        // using the streamed tau as the gravity term.
        return std::fabs(s.tau_des[0] - (1.5 + s.tau[0])) < 1e-3;
      },
      2s));
}

TEST_F(RobotMotionTest, JointPositionStreamsZeroTorquesAndCountsOnlyCallsThatPass) {
  SwitchTo(*robot_, Mode::RT_JOINT_POSITION);
  const std::vector<double> q = Q();
  // Velocity 0.01 and acceleration -0.02 on every joint, so a swap between fields on the wire
  // would show.
  RtJointPositionCmd cmd{q, std::vector<double>(7, 0.01), std::vector<double>(7, -0.02)};
  robot_->StreamJointPosition({{JointGroup::ARMS, cmd}});
  RtJointPositionCmd bad = cmd;
  // Leaves ddq_d with 6 entries against 7 joints, which the call must refuse with
  // invalid_argument.
  bad.ddq_d.pop_back();
  EXPECT_THROW(robot_->StreamJointPosition({{JointGroup::ARMS, bad}}), std::invalid_argument);
  robot_->StreamJointPosition({{JointGroup::ARMS, cmd}});
  // The two accepted calls must arrive as numbers 1 and 2. Had the refused call sent anything or
  // used a number, there would be three samples or a gap.
  const MotionCommands got = Received(2);
  const auto all = sim_->motion_commands();
  ASSERT_EQ(all.size(), 2u);
  EXPECT_EQ(all[0].sequence_num, 1u);
  EXPECT_EQ(all[1].sequence_num, 2u);
  const auto& j = got.joint_commands.at(0);
  // Position streaming sends tau_d as seven zeros rather than leaving it empty.
  EXPECT_EQ(j.tau_d, std::vector<float>(7, 0.0f));
  EXPECT_EQ(j.q_d, Floats(cmd.q_d));
  EXPECT_EQ(j.dq_d, Floats(cmd.dq_d));
  EXPECT_EQ(j.ddq_d, Floats(cmd.ddq_d));
  EXPECT_TRUE(j.max_vel.empty() && j.max_acc.empty());
  // Position commands leave both disable flags false.
  EXPECT_FALSE(j.disable_gravity_comp || j.disable_soft_limit);
}

TEST_F(RobotMotionTest, NonRealTimeJointTargetCarriesItsLimits) {
  SwitchTo(*robot_, Mode::NRT_JOINT_POSITION);
  // The fields are q_d, dq_d, dq_max and ddq_max. A dq_max of 1e-15 is tiny but greater than zero,
  // so it passes the limit check and narrows to a nonzero float.
  NrtJointPositionCmd cmd{Q(), std::vector<double>(7, 0.0), std::vector<double>(7, 1e-15),
                          std::vector<double>(7, 3.0)};
  robot_->SendJointPosition({{JointGroup::ARMS, cmd}});
  const MotionCommands got = Received(1);
  const auto& j = got.joint_commands.at(0);
  // Non-real-time joint commands leave tau_d and ddq_d empty and carry the limits in max_vel and
  // max_acc.
  EXPECT_TRUE(j.tau_d.empty() && j.ddq_d.empty());
  EXPECT_EQ(j.q_d, Floats(cmd.q_d));
  EXPECT_EQ(j.max_vel, Floats(cmd.dq_max));
  EXPECT_EQ(j.max_acc, Floats(cmd.ddq_max));
}

TEST_F(RobotMotionTest, CartesianCommandsCarryPoseWrenchTwistAndLimits) {
  // Seven values: position, then the quaternion with w first, as the Eigen constructors further
  // down read them.
  const auto pose = robot_->states().at(JointGroup::ARMS).tcp_pose;
  SwitchTo(*robot_, Mode::RT_CARTESIAN_MOTION_FORCE);
  RtCartesianCmd rt;
  rt.pose_d = pose;
  rt.wrench_d = {1, 2, 3, 4, 5, 6};
  rt.acc_d = {0.5, 0, 0, 0, 0, -0.5};
  robot_->StreamCartesianMotionForce({{JointGroup::ARMS, rt}});
  auto got = Received(1);
  EXPECT_EQ(got.sequence_num, 1u);
  EXPECT_TRUE(got.joint_commands.empty());
  const auto& c = got.cartesian_commands.at(0);
  // Each pose component is expected as the float narrowing of the double that was sent.
  for (std::size_t i = 0; i < 7; ++i) EXPECT_EQ(c.pose_d[i], static_cast<float>(pose[i]));
  EXPECT_EQ(c.wrench_d[5], 6.0f);
  EXPECT_EQ(c.acc_d[5], -0.5f);
  // Summing checks all four limit fields at once; a streamed Cartesian command is expected to
  // carry them as zero.
  EXPECT_EQ(c.max_linear_vel + c.max_angular_vel + c.max_linear_acc + c.max_angular_acc, 0.0f);

  SwitchTo(*robot_, Mode::NRT_CARTESIAN_MOTION_FORCE);
  // Without this, Received(1) would return the real-time sample already recorded.
  sim_->ClearRecords();
  NrtCartesianCmd nrt;
  nrt.pose_d = pose;
  // Only the pose is set, so the limits keep their defaults, which are expected to arrive as 0.5,
  // 1, 2 and 5.
  robot_->SendCartesianMotionForce({{JointGroup::ARMS, nrt}});
  got = Received(1);
  EXPECT_EQ(got.sequence_num, 1u);  // the mode switch restarted the count
  const auto& n = got.cartesian_commands.at(0);
  EXPECT_EQ(n.max_linear_vel, 0.5f);
  EXPECT_EQ(n.max_angular_vel, 1.0f);
  EXPECT_EQ(n.max_linear_acc, 2.0f);
  EXPECT_EQ(n.max_angular_acc, 5.0f);
  // Non-real-time Cartesian commands send acc_d as zeros.
  EXPECT_EQ(n.acc_d, (std::array<float, 6>{}));
}

TEST_F(RobotMotionTest, EmptyMapPublishesEmptyListsWithTheNextNumber) {
  SwitchTo(*robot_, Mode::RT_JOINT_TORQUE);
  // An empty map is not refused: it publishes a sample with empty group and command lists that
  // still uses sequence number 1.
  robot_->StreamJointTorque({});
  const MotionCommands got = Received(1);
  EXPECT_EQ(got.sequence_num, 1u);
  EXPECT_TRUE(got.joint_groups.empty() && got.joint_commands.empty());
}

// ---- Checks ----------------------------------------------------------------------------------

TEST_F(RobotMotionTest, WrongModeAndNonOperationalRobotAreRefused) {
  // SetUp left the robot in IDLE, so any streaming call is refused with logic_error; an empty map
  // is enough because arguments are never reached.
  ExpectThrowWithMessage<std::logic_error>(
      [] { robot_->StreamJointPosition({}); },
      "[norvak::oxa::Robot::StreamJointPosition] Robot is not in an applicable control mode");
  SwitchTo(*robot_, Mode::RT_JOINT_POSITION);
  sim_->SetSafetyState(72);  // CAT_1_STOP, e-stop released: not enabled
  // operational() follows the safety state that the robot receives asynchronously, so the test
  // waits for it to drop before calling.
  ASSERT_TRUE(WaitUntil([] { return !robot_->operational(); }, 2s));
  // A robot that is not operational raises runtime_error, a different type from the wrong-mode
  // refusal.
  ExpectThrowWithMessage<std::runtime_error>(
      [] { robot_->StreamJointPosition({}); },
      "[norvak::oxa::Robot::StreamJointPosition] Robot is not operational: Not enabled");
  // Sets state 12 and waits for operational() to return, so the shared robot can still send in
  // later tests.
  sim_->SetSafetyState(12);
  ASSERT_TRUE(WaitUntil([] { return robot_->operational(); }, 2s));
  // Gives any wrongly sent datagram time to arrive before asserting that none was received.
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(sim_->motion_command_count(), 0u);
}

// Every refused argument: the exception and its message, and nothing sent, no number used.
TEST_F(RobotMotionTest, RefusedArgumentsAreRefusedBeforeAnythingIsSent) {
  using Call = std::function<void()>;
  // One refused call: the mode it needs, the call itself, and the exact message it must throw.
  struct Case {
    Mode mode;
    Call call;
    std::string message;
  };
  const std::vector<double> q = Q();
  const std::vector<double> zeros(7, 0.0), ones(7, 1.0);
  // Returns a copy of v with element i replaced, leaving the original vector intact for the other
  // cases.
  auto with = [](std::vector<double> v, std::size_t i, double x) {
    v[i] = x;
    return v;
  };
  auto torque = [](std::vector<double> tau) {
    // Captures tau by value so each case keeps its own vector; both flags are true, so only tau_d
    // can fail.
    return [tau] { robot_->StreamJointTorque({{JointGroup::ARMS, {tau, true, true}}}); };
  };
  auto rt_pos = [](RtJointPositionCmd c) {
    return [c] { robot_->StreamJointPosition({{JointGroup::ARMS, c}}); };
  };
  auto nrt_pos = [](NrtJointPositionCmd c) {
    return [c] { robot_->SendJointPosition({{JointGroup::ARMS, c}}); };
  };
  auto rt_cart = [](RtCartesianCmd c) {
    return [c] { robot_->StreamCartesianMotionForce({{JointGroup::ARMS, c}}); };
  };
  auto nrt_cart = [](NrtCartesianCmd c) {
    return [c] { robot_->SendCartesianMotionForce({{JointGroup::ARMS, c}}); };
  };
  // Shared by three cases: zero, NaN and -1 all give this "greater than 0" message, while infinity
  // gets the range message instead.
  const std::string kLimits =
      "[norvak::oxa::Robot::SendJointPosition] Input parameters [dq_max] and [ddq_max] must be "
      "greater than 0";
  // Zero and NaN limits give this message; an infinite limit gives the separate range message in
  // the cases list.
  const std::string kCartLimits =
      "[norvak::oxa::Robot::SendCartesianMotionForce] Input parameters [max_linear_vel, "
      "max_angular_vel, max_linear_acc, max_angular_acc] must be greater than 0";
  RtCartesianCmd cart_nan;
  // Apart from the one field each sets, these commands are default-constructed, so only that field
  // can trip a check.
  cart_nan.pose_d[3] = kNaN;
  RtCartesianCmd cart_big;
  cart_big.wrench_d[2] = kTooBig;
  RtCartesianCmd cart_inf;
  cart_inf.acc_d[0] = -kInf;
  NrtCartesianCmd nrt_zero, nrt_nan, nrt_inf, nrt_twist;
  nrt_zero.max_angular_acc = 0.0;
  nrt_nan.max_linear_vel = kNaN;
  nrt_inf.max_angular_vel = kInf;
  nrt_twist.twist_d[4] = kNaN;
  // Cases are grouped by mode, so the loop switches mode only when the mode changes.
  const std::vector<Case> cases = {
      {Mode::RT_JOINT_TORQUE, torque({1, 2, 3}),
       "[norvak::oxa::Robot::StreamJointTorque] Size of input vector [tau_d] does not match "
       "robot DoF"},
      {Mode::RT_JOINT_TORQUE, torque(with(zeros, 3, kNaN)),
       "[norvak::oxa::Robot::StreamJointTorque] Input parameter [tau_d] contains value outside "
       "the valid range"},
      {Mode::RT_JOINT_TORQUE, torque(with(zeros, 0, kTooBig)),
       "[norvak::oxa::Robot::StreamJointTorque] Input parameter [tau_d] contains value outside "
       "the valid range"},
      {Mode::RT_JOINT_POSITION, rt_pos({q, {}, zeros}),
       "[norvak::oxa::Robot::StreamJointPosition] Size of input vector [dq_d] does not match "
       "robot DoF"},
      {Mode::RT_JOINT_POSITION, rt_pos({with(q, 1, kInf), zeros, zeros}),
       "[norvak::oxa::Robot::StreamJointPosition] Input parameter [q_d] contains value outside "
       "the valid range"},
      {Mode::RT_JOINT_POSITION, rt_pos({q, with(zeros, 6, kNaN), zeros}),
       "[norvak::oxa::Robot::StreamJointPosition] Input parameter [dq_d] contains value outside "
       "the valid range"},
      {Mode::RT_JOINT_POSITION, rt_pos({q, zeros, with(zeros, 2, -kTooBig)}),
       "[norvak::oxa::Robot::StreamJointPosition] Input parameter [ddq_d] contains value "
       "outside the valid range"},
      {Mode::NRT_JOINT_POSITION, nrt_pos({q, with(zeros, 0, 0), {1, 1}, ones}),
       "[norvak::oxa::Robot::SendJointPosition] Size of input vector [dq_max] does not match "
       "robot DoF"},
      {Mode::NRT_JOINT_POSITION, nrt_pos({q, zeros, with(ones, 4, 0.0), ones}), kLimits},
      {Mode::NRT_JOINT_POSITION, nrt_pos({q, zeros, ones, with(ones, 4, kNaN)}), kLimits},
      {Mode::NRT_JOINT_POSITION, nrt_pos({q, zeros, ones, with(ones, 4, -1.0)}), kLimits},
      {Mode::NRT_JOINT_POSITION, nrt_pos({q, zeros, with(ones, 1, kInf), ones}),
       "[norvak::oxa::Robot::SendJointPosition] Input parameter [dq_max] contains value "
       "outside the valid range"},
      {Mode::NRT_JOINT_POSITION, nrt_pos({with(q, 0, kNaN), zeros, ones, ones}),
       "[norvak::oxa::Robot::SendJointPosition] Input parameter [q_d] contains value outside "
       "the valid range"},
      {Mode::RT_CARTESIAN_MOTION_FORCE, rt_cart(cart_nan),
       "[norvak::oxa::Robot::StreamCartesianMotionForce] Input parameter [pose_d] contains "
       "value outside the valid range"},
      {Mode::RT_CARTESIAN_MOTION_FORCE, rt_cart(cart_big),
       "[norvak::oxa::Robot::StreamCartesianMotionForce] Input parameter [wrench_d] contains "
       "value outside the valid range"},
      {Mode::RT_CARTESIAN_MOTION_FORCE, rt_cart(cart_inf),
       "[norvak::oxa::Robot::StreamCartesianMotionForce] Input parameter [acc_d] contains "
       "value outside the valid range"},
      {Mode::NRT_CARTESIAN_MOTION_FORCE, nrt_cart(nrt_zero), kCartLimits},
      {Mode::NRT_CARTESIAN_MOTION_FORCE, nrt_cart(nrt_nan), kCartLimits},
      {Mode::NRT_CARTESIAN_MOTION_FORCE, nrt_cart(nrt_inf),
       "[norvak::oxa::Robot::SendCartesianMotionForce] Input parameters [max_linear_vel, "
       "max_angular_vel, max_linear_acc, max_angular_acc] contain value outside the valid "
       "range"},
      {Mode::NRT_CARTESIAN_MOTION_FORCE, nrt_cart(nrt_twist),
       "[norvak::oxa::Robot::SendCartesianMotionForce] Input parameter [twist_d] contains "
       "value outside the valid range"},
  };
  // Starts at IDLE because SetUp left the robot there, so the first case always switches.
  Mode current = Mode::IDLE;
  for (const Case& c : cases) {
    // Tags any failure with the expected message, which identifies the case.
    SCOPED_TRACE(c.message);
    if (c.mode != current) {
      SwitchTo(*robot_, c.mode);
      current = c.mode;
    }
    // A failed check in a later group also refuses the whole call.
    ExpectThrowWithMessage<std::invalid_argument>(c.call, c.message);
  }
  // The next valid call carries number 1 of its mode: no refused call used one, and the
  // robot received that call alone.
  SwitchTo(*robot_, Mode::RT_JOINT_TORQUE);
  // tau_d of zeros with both enable flags true, a call that passes every check.
  robot_->StreamJointTorque({{JointGroup::ARMS, {zeros, true, true}}});
  const MotionCommands got = Received(1);
  EXPECT_EQ(got.sequence_num, 1u);
  // Waits before counting, so a late datagram from any refused call would raise the count above 1.
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(sim_->motion_command_count(), 1u);
}

// ---- The simulated arm follows -------------------------------------------------------------

TEST_F(RobotMotionTest, JointsFollowStreamedTargetsWithinTheirVelocityLimits) {
  SwitchTo(*robot_, Mode::RT_JOINT_POSITION);
  const RobotInfo info = robot_->info();
  std::vector<double> target = Q();
  target[0] += 0.4;
  target[6] -= 0.3;
  const RtJointPositionCmd cmd{target, std::vector<double>(7, 0.0), std::vector<double>(7, 0.0)};
  // The largest ratio of joint speed to its limit, seen over all polls during the move.
  double fastest = 0.0;  // largest joint speed relative to its limit
  const bool reached = WaitUntil(
      [&] {
        // Streams the same target on every poll to keep real-time commands arriving while the arm
        // moves; each poll also samples the speeds.
        robot_->StreamJointPosition({{JointGroup::ARMS, cmd}});
        const auto s = robot_->states().at(JointGroup::ARMS);
        bool at_target = true;
        for (std::size_t j = 0; j < 7; ++j) {
          // For example, a joint at 0.5 rad/s with a 1 rad/s limit gives 0.5; no sample may exceed
          // 1 beyond the 1e-5 tolerance.
          fastest = std::max(fastest, std::fabs(s.dq[j]) / info.dq_max[j]);
          at_target = at_target && std::fabs(s.q[j] - target[j]) < 1e-6;
        }
        return at_target;
      },
      3s);
  EXPECT_TRUE(reached);
  EXPECT_LE(fastest, 1.0 + 1e-5);
  EXPECT_GT(fastest, 0.0);  // it did move, at a finite speed

  // In non-real-time mode a single send is enough: the target is kept while the arm moves, so the
  // wait only reads joint 0.
  SwitchTo(*robot_, Mode::NRT_JOINT_POSITION);
  target[0] -= 0.4;
  robot_->SendJointPosition({{JointGroup::ARMS,
                              {target, std::vector<double>(7, 0.0), std::vector<double>(7, 2.0),
                               std::vector<double>(7, 5.0)}}});
  EXPECT_TRUE(WaitUntil([&] { return std::fabs(Q()[0] - target[0]) < 1e-6; }, 3s));
}

TEST_F(RobotMotionTest, TcpReachesCartesianTargets) {
  // Non-real-time first; SetUp's cleared record lets its branch below send exactly once.
  for (Mode mode : {Mode::NRT_CARTESIAN_MOTION_FORCE, Mode::RT_CARTESIAN_MOTION_FORCE}) {
    SCOPED_TRACE(static_cast<int>(mode));
    SwitchTo(*robot_, mode);
    const auto start = robot_->states().at(JointGroup::ARMS).tcp_pose;
    std::array<double, 7> goal = start;
    goal[0] += 0.05;
    goal[2] -= 0.04;
    const bool reached = WaitUntil(
        [&] {
          // The real-time target is restreamed on every poll, but the non-real-time one is sent
          // only while the record is empty, then followed without further commands.
          if (mode == Mode::RT_CARTESIAN_MOTION_FORCE) {
            RtCartesianCmd c;
            c.pose_d = goal;
            robot_->StreamCartesianMotionForce({{JointGroup::ARMS, c}});
          } else if (sim_->motion_command_count() == 0) {
            NrtCartesianCmd c;
            c.pose_d = goal;
            robot_->SendCartesianMotionForce({{JointGroup::ARMS, c}});
          }
          const auto tcp = robot_->states().at(JointGroup::ARMS).tcp_pose;
          // Position-only distance, which must fall below 0.1 mm; orientation is checked
          // separately after the wait.
          return std::hypot(tcp[0] - goal[0], tcp[1] - goal[1], tcp[2] - goal[2]) < 1e-4;
        },
        4s);
    EXPECT_TRUE(reached);
    // The orientation was held.
    const auto tcp = robot_->states().at(JointGroup::ARMS).tcp_pose;
    // Eigen's constructor takes w first, matching the order of pose elements 3 to 6.
    const Eigen::Quaterniond a(start[3], start[4], start[5], start[6]);
    const Eigen::Quaterniond b(tcp[3], tcp[4], tcp[5], tcp[6]);
    // The TCP must end within 1e-3 rad of its starting orientation.
    EXPECT_LT(a.angularDistance(b), 1e-3);
    // Leaves the record empty at the end of each pass, the state the non-real-time branch relies
    // on.
    sim_->ClearRecords();
  }
}

// The streamed flange pose and joint torques are the engine's forward kinematics and gravity
// torques of the robot's own URDF at the streamed joints.
TEST_F(RobotMotionTest, StreamedPoseAndTorquesAgreeWithTheEngine) {
  // Builds the engine's model from the simulator's own URDF, so both sides compute from the same
  // description.
  const dynamics::MultiBody mb = dynamics::ParseUrdf(sim_->urdf());
  dynamics::MultiBodyState st(mb);
  // Sets the joints directly in the simulator without any command; joint 0 reaching 0.2 shows the
  // new state has streamed back.
  sim_->SetJointPositions({0.2, 0.5, -0.3, 1.6, 0.4, 1.0, 0.1});
  ASSERT_TRUE(WaitUntil([] { return std::fabs(Q()[0] - 0.2) < 1e-6; }, 2s));
  const RobotStates s = robot_->states().at(JointGroup::ARMS);
  // Uses the streamed joints rather than the values that were set, so only the computation is
  // compared, not the rounding on the wire.
  for (int j = 0; j < 7; ++j) st.q[j] = s.q[j];
  // Forward kinematics runs on st first; gravity torques and the flange pose are then taken from
  // that same state.
  dynamics::ForwardKinematics(mb, st);
  Eigen::VectorXd g;
  dynamics::GravityTorques(mb, st, g);
  // The tolerance is 1e-3 near zero and grows with the torque: for g = 40 it is 0.041.
  for (int j = 0; j < 7; ++j) EXPECT_NEAR(s.tau[j], g[j], 1e-3 * (1.0 + std::fabs(g[j]))) << j;
  const Eigen::Isometry3d flange = dynamics::LinkPose(mb, st, mb.body_index("flange"));
  for (int i = 0; i < 3; ++i) EXPECT_NEAR(s.flange_pose[i], flange.translation()[i], 1e-5);
  const Eigen::Quaterniond streamed(s.flange_pose[3], s.flange_pose[4], s.flange_pose[5],
                                    s.flange_pose[6]);
  // Compared as the angle between rotations, so two quaternions of opposite sign for the same
  // rotation still match.
  EXPECT_LT(streamed.angularDistance(Eigen::Quaterniond(flange.rotation())), 1e-5);
}

// ---- Timeliness and real-time behaviour -------------------------------------------------------

// A robot of its own: the suite's robot may still be taking commands that an earlier test
// streamed faster than it reads them (a loaded machine), and one landing after the switch
// below would start the late count before this test streams.
TEST(RobotTimelinessTest, MissingRealTimeCommandsAreCountedAsLate) {
  // A simulator and robot local to this test; false is the same argument that the verbose test
  // below sets to true to get warnings.
  SimRobot sim(SimRobotOptions::ForTests());
  Robot robot(sim.serial(), kLoopback, false);
  SwitchTo(robot, Mode::RT_JOINT_POSITION);
  // No command has reached this robot: it has counted nothing late.
  ASSERT_FALSE(robot.reached_timeliness_failure_limit());
  const std::vector<double> q = robot.states().at(JointGroup::ARMS).q;
  const RtJointPositionCmd hold{q, std::vector<double>(7, 0.0), std::vector<double>(7, 0.0)};
  // The robot's command reader may still be matching: send until one lands.
  ASSERT_TRUE(WaitUntil(
      [&] {
        robot.StreamJointPosition({{JointGroup::ARMS, hold}});
        return sim.motion_command_count() > 0;
      },
      5s));
  // The stream stopped: every control cycle without a command now counts.
  EXPECT_TRUE(WaitUntil([&] { return robot.reached_timeliness_failure_limit(); }, 3s));
  SwitchTo(robot, Mode::IDLE);  // outside real-time modes nothing is expected
  // After leaving real-time modes the flag is expected to clear within 4 s.
  EXPECT_TRUE(WaitUntil([&] { return !robot.reached_timeliness_failure_limit(); }, 4s));
}

// With the robot's late count growing fast the flag rises; a verbose robot warns on each
// streaming call, a quiet one says nothing, and both still send.
TEST_F(RobotMotionTest, TimelinessFailureWarnsOnlyWhenVerboseAndStillSends) {
  // A second, verbose robot on the same simulator; both are expected to see the same mode and the
  // same late count.
  Robot verbose(sim_->serial(), kLoopback, true);
  SwitchTo(*robot_, Mode::RT_JOINT_TORQUE);
  // The switch was made through robot_, so the test waits until the second robot also reports the
  // mode.
  ASSERT_TRUE(WaitUntil([&] { return verbose.mode() == Mode::RT_JOINT_TORQUE; }, 2s));
  // A count far above the limit, so both robots raise their flag.
  sim_->SetTimelinessFailures(1000000);
  ASSERT_TRUE(WaitUntil(
      [&] {
        return robot_->reached_timeliness_failure_limit() &&
               verbose.reached_timeliness_failure_limit();
      },
      3s));
  const std::string warning =
      "[norvak::oxa::Robot::StreamJointTorque] Timeliness failure: the number of commands that "
      "failed to arrive the robot in real time has reached the specified limit. Performance "
      "degradation and unexpected behavior may occur, please use with caution!";
  // Leaves the two calls below as the only samples that WaitForMotionCommands counts.
  sim_->ClearRecords();
  {
    // Captures log output only within its scope, so each block sees only its own call's messages.
    norvak::test::LogCapture log(spdlog::level::debug);
    robot_->StreamJointTorque({});
    EXPECT_EQ(log.count_level(spdlog::level::warn), 0u);
  }
  {
    norvak::test::LogCapture log(spdlog::level::debug);
    verbose.StreamJointTorque({});
    // The verbose robot warns exactly once for its one call.
    EXPECT_EQ(log.count_text(warning), 1u);
  }
  // Both calls were sent despite the flag.
  EXPECT_TRUE(sim_->WaitForMotionCommands(2, 3s));
}

// The transport itself allocates on each write; the robot interface adds nothing to that:
// a steady stream costs as many allocations per command as a bare writer of the same sample
// on the same topic.
TEST_F(RobotMotionTest, SteadyStreamAllocatesNoMoreThanTheBareWriter) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "a sanitizer's runtime allocates on its own";
#endif
  SwitchTo(*robot_, Mode::RT_JOINT_POSITION);
  const std::vector<double> q = Q();
  const std::map<JointGroup, RtJointPositionCmd> cmd{
      {JointGroup::ARMS, {q, std::vector<double>(7, 0.0), std::vector<double>(7, 0.0)}}};
  robot_->StreamJointPosition(cmd);
  ASSERT_TRUE(sim_->WaitForMotionCommands(1, 3s));
  // A real sample from the robot, reused by the bare writer so both paths write the same content.
  const MotionCommands sample = sim_->motion_commands().back();

  // A separate node and writer on the topic name the simulated robot reads.
  middleware::RealtimeUdpNode node("norvak_test_bare_writer", 10, kLoopback);
  middleware::FastDDSPublisher<oxa_msgs::msg::MotionCommandsPubSubType> bare(
      node.participant(), "norvak_oxa/motion_commands/" + sim_->topic_suffix());
  bare.InitializeRealtimeSocketProfile(true);
  MotionCommands bare_sample = sample;
  // Writes until the simulator records a sample, showing the bare writer has matched; records are
  // cleared each time so the count reflects only this write.
  ASSERT_TRUE(WaitUntil(
      [&] {
        sim_->ClearRecords();
        bare.Write(bare_sample);
        std::this_thread::sleep_for(5ms);
        return sim_->motion_command_count() > 0;
      },
      5s));
  // One more write, so the measured runs do not start right after the write used for matching.
  bare.Write(bare_sample);

  // The fewest allocations of several runs of 100 writes each, so that another thread's
  // allocation during a run does not count.
  auto fewest = [](const std::function<void()>& write) {
    long best = std::numeric_limits<long>::max();
    for (int run = 0; run < 5; ++run) {
      g_allocations = 0;
      // Only this thread's flag is set, so the simulator's receiving threads are not counted.
      g_count_allocations = true;
      for (int i = 0; i < 100; ++i) write();
      g_count_allocations = false;
      // For example, if the bare writer costs 2 allocations per write in its best run (200), the
      // robot's best run must not exceed 200.
      best = std::min(best, g_allocations.load());
    }
    return best;
  };
  const long robot = fewest([&] { robot_->StreamJointPosition(cmd); });
  const long raw = fewest([&] { bare.Write(bare_sample); });
  EXPECT_LE(robot, raw);
}

// Another peer's sample holding NaN or infinity is ignored by the robot: its joints stay where
// they were instead of turning into NaN.
TEST_F(RobotMotionTest, NonFiniteCommandFromAnotherPeerLeavesTheJointsAlone) {
  for (Mode mode : {Mode::RT_JOINT_POSITION, Mode::RT_CARTESIAN_MOTION_FORCE}) {
    SCOPED_TRACE(static_cast<int>(mode));
    SwitchTo(*robot_, mode);
    const std::vector<double> before = Q();
    MotionCommands sample;
    // Number 1 and group 2, the way the robot's own first ARMS sample is numbered.
    sample.sequence_num = 1;
    sample.joint_groups = {2};
    if (mode == Mode::RT_JOINT_POSITION) {
      oxa_msgs::msg::JointCommands j;
      j.tau_d.assign(7, 0.0f);
      j.q_d = Floats(before);
      // A single NaN at joint 2; the other fields are well formed.
      j.q_d[2] = std::numeric_limits<float>::quiet_NaN();
      j.dq_d.assign(7, 0.0f);
      j.ddq_d.assign(7, 0.0f);
      sample.joint_commands = {j};
    } else {
      // Value-initialized, so every field not set below is zero.
      oxa_msgs::msg::CartesianCommands c{};
      const auto tcp = robot_->states().at(JointGroup::ARMS).tcp_pose;
      for (std::size_t i = 0; i < 7; ++i) c.pose_d[i] = static_cast<float>(tcp[i]);
      // Moves the target 5 cm in x, so an accepted command would visibly move the arm.
      c.pose_d[0] += 0.05f;
      c.twist_d[1] = std::numeric_limits<float>::infinity();
      sample.cartesian_commands = {c};
    }
    // A fresh node and writer for each pass, destroyed at the end of the pass.
    middleware::RealtimeUdpNode node("norvak_test_other_peer", 10, kLoopback);
    middleware::FastDDSPublisher<oxa_msgs::msg::MotionCommandsPubSubType> peer(
        node.participant(), "norvak_oxa/motion_commands/" + sim_->topic_suffix());
    peer.InitializeRealtimeSocketProfile(true);
    // Writes until the simulator has recorded the sample, so it reached the robot before the
    // joints are checked.
    ASSERT_TRUE(WaitUntil(
        [&] {
          peer.Write(sample);
          std::this_thread::sleep_for(5ms);
          return sim_->motion_command_count() > 0;
        },
        5s));
    // Leaves time for the arm to move if the sample had been followed.
    std::this_thread::sleep_for(50ms);
    const std::vector<double> after = Q();
    // Every joint must stay within 1e-6 of where it was.
    for (std::size_t j = 0; j < 7; ++j) EXPECT_NEAR(after[j], before[j], 1e-6) << j;
    sim_->ClearRecords();
  }
}

// ---- Two arms ------------------------------------------------------------------------------

TEST(RobotMotionTwoArmsTest, BothGroupsArePublishedInOrderAndBothArmsMove) {
  SimRobotOptions options = SimRobotOptions::ForTests();
  // Two arm groups, numbered 3 and 4, reached in the API as ARM_1 and ARM_2.
  options.joint_groups = {3, 4};
  SimRobot sim(options);
  Robot robot(sim.serial(), kLoopback, false);
  SwitchTo(robot, Mode::NRT_JOINT_POSITION);
  const auto states = robot.states();
  std::vector<double> q1 = states.at(JointGroup::ARM_1).q, q2 = states.at(JointGroup::ARM_2).q;
  q1[0] += 0.2;
  q2[0] -= 0.2;
  const std::vector<double> zeros(7, 0.0), limits(7, 2.0);
  // ARM_2 is listed first, but std::map keeps its keys sorted, so the sample is expected to carry
  // ARM_1 as group 3 with q1, then ARM_2 as group 4 with q2.
  robot.SendJointPosition({{JointGroup::ARM_2, {q2, zeros, limits, limits}},
                           {JointGroup::ARM_1, {q1, zeros, limits, limits}}});
  ASSERT_TRUE(sim.WaitForMotionCommands(1, 3s));
  const MotionCommands got = sim.motion_commands().back();
  EXPECT_EQ(got.joint_groups, (std::vector<uint16_t>{3, 4}));
  EXPECT_EQ(got.joint_commands.at(0).q_d, Floats(q1));
  EXPECT_EQ(got.joint_commands.at(1).q_d, Floats(q2));
  // Both arms must reach their joint-0 targets from the one command.
  EXPECT_TRUE(WaitUntil(
      [&] {
        const auto s = robot.states();
        return std::fabs(s.at(JointGroup::ARM_1).q[0] - q1[0]) < 1e-6 &&
               std::fabs(s.at(JointGroup::ARM_2).q[0] - q2[0]) < 1e-6;
      },
      3s));
}

}  // namespace
}  // namespace norvak::oxa
