// Constructing a Robot end-to-end against the simulated controller: serial-number forms,
// model lookup, per-model nominal stiffness (with external axes), server version, robot
// information, joint limits, lite robots, connection failure and the log lines.
#include <cmath>
#include <functional>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "../client/log_capture.h"
#include "api/robot.h"
#include "sim/sim_robot.h"
#include "tests/api/robot_fixture.h"

namespace norvak::oxa {
namespace {

using norvak::sim::Channel;
using norvak::sim::FaultRule;
using norvak::sim::SimRobot;
using norvak::sim::SimRobotOptions;
using norvak::test::LogCapture;
using test::ExpectThrowWithMessage;
using test::kLoopback;

// Expected nominal stiffness of every external axis; in each K_q_nom list below these entries come
// before the manipulator's joints.
constexpr double kInf = std::numeric_limits<double>::infinity();

// Builds simulator options for one robot of `model` with a fresh serial of the form
// "<model>-<digits>", `joints` manipulator joints (checked later as DoF_m) and `external_axes`
// axes in front of them.
SimRobotOptions Options(const std::string& model, std::size_t joints = 7,
                        std::size_t external_axes = 0) {
  SimRobotOptions options = SimRobotOptions::ForTests();
  options.serial = norvak::sim::UniqueSerial(model);
  options.joints_per_group = joints;
  options.external_axes = external_axes;
  return options;
}

// What one construction gave: the information, or the exception's type and message.
struct Outcome {
  RobotInfo info;
  std::string error;  // "invalid_argument", "logic_error" or "runtime_error"
  std::string message;
};

// Records one construction's outcome instead of failing. The catch order matters:
// std::invalid_argument derives from std::logic_error, so catching logic_error first would report
// a bad serial format as "logic_error". Exception types outside these three propagate. The Robot
// is destroyed at the end of the try, so its connection lasts only long enough to copy the
// information.
Outcome Construct(const std::string& sn, bool lite) {
  Outcome out;
  try {
    Robot robot(sn, kLoopback, false, lite);
    // Left default-constructed when the constructor threw; callers then check error and message
    // rather than info.
    out.info = robot.info();
  } catch (const std::invalid_argument& e) {
    out.error = "invalid_argument";
    out.message = e.what();
  } catch (const std::logic_error& e) {
    out.error = "logic_error";
    out.message = e.what();
  } catch (const std::runtime_error& e) {
    out.error = "runtime_error";
    out.message = e.what();
  }
  return out;
}

// One robot to connect to: how it is made, what is set on it before the connection, and the
// serial number given to the Robot (empty: the robot's own).
struct Target {
  SimRobotOptions options;
  std::function<void(SimRobot&)> prepare;
  // When empty, ConstructEach passes sim.serial() instead, as most targets do.
  std::string given;
};

// Connects to each robot in turn, each robot running only for its own connection, and returns
// the outcomes in order. One robot and one client at a time, as a program meets them: with a
// dozen of each at once every participant discovers every other, and on a loaded machine that
// alone can outlast the remote calls' time-outs.
std::vector<Outcome> ConstructEach(const std::vector<Target>& targets, bool lite) {
  std::vector<Outcome> outcomes;
  for (const Target& target : targets) {
    // The simulator is destroyed at the end of each iteration, so the next robot starts only after
    // this one and its client are gone.
    SimRobot sim(target.options);
    // Runs after the simulator exists and before the Robot is made, so injected faults and changed
    // values are in place for the first exchange.
    if (target.prepare) target.prepare(sim);
    outcomes.push_back(Construct(target.given.empty() ? sim.serial() : target.given, lite));
  }
  return outcomes;
}

// ---- Serial numbers -------------------------------------------------------------------------

TEST(RobotSerialTest, AcceptedFormsNormaliseToTheRobotsSerial) {
  // One robot per form ("Vorna4s-<digits>"); each form reaches it and is stored normalised.
  std::vector<Target> targets;
  // Four spellings of one serial: form 0 the robot's own, 1 with "_" for "-", 2 with " _", 3 with
  // spaces around and inside the model name. For a serial "Vorna4s-123456", digits is "123456" and
  // form 3 gives " Vorna 4s-123456 ".
  for (int form = 0; form < 4; ++form) {
    Target target{Options("Vorna4s"), nullptr, ""};
    const std::string& sn = target.options.serial;
    const std::string digits = sn.substr(sn.find('-') + 1);
    target.given = form == 0   ? sn
                   : form == 1 ? "Vorna4s_" + digits
                   : form == 2 ? "Vorna4s _" + digits
                               : " Vorna 4s-" + digits + " ";
    targets.push_back(target);
  }
  // Lite: the remote calls alone show that the normalised serial reached the robot's topics.
  const std::vector<Outcome> outcomes = ConstructEach(targets, true);
  for (std::size_t i = 0; i < targets.size(); ++i) {
    SCOPED_TRACE(targets[i].given);
    // An empty message means no exception was caught, so the construction succeeded.
    EXPECT_EQ(outcomes[i].message, "");
    EXPECT_EQ(outcomes[i].info.serial_num, targets[i].options.serial);
    EXPECT_EQ(outcomes[i].info.model_name, "Vorna4s");
  }
}

TEST(RobotSerialTest, BadFormatsAreRefusedBeforeAnyConnection) {
  // Two separators, none, an empty text, a doubled separator, separators only and mixed
  // separators. No simulator runs in this test, so each refusal must come from checking the text
  // alone, and the message quotes the text exactly as given.
  for (const char* text :
       {"Vorna4s-12-34", "Vorna4s_12-34", "Vorna4s123456", "", "Vorna4s__1", "_-", "Vorna4s-1_2"}) {
    const std::string given = text;
    SCOPED_TRACE(given);
    ExpectThrowWithMessage<std::invalid_argument>(
        [&] { Robot robot(given, kLoopback, false); },
        "[norvak::oxa::Robot] Format of the provided robot serial number [" + given +
            "] is invalid");
  }
}

TEST(RobotSerialTest, UnknownModelsAreRefusedWithThePrefix) {
  struct Case {
    std::string given;
    std::string prefix;
  };
  // The quoted prefix is the text before the separator, kept as given: case differs from a known
  // model in three rows, an empty prefix comes from "-123", and a trailing tab stays in the
  // prefix. No simulator runs here either.
  for (const Case& c :
       {Case{"vorna4s-123456", "vorna4s"}, Case{"Unknown-1", "Unknown"}, Case{"VORNA4-1", "VORNA4"},
        Case{"Vorna4x_1", "Vorna4x"}, Case{"-123", ""}, Case{"Vorna4s\t-1", "Vorna4s\t"}}) {
    SCOPED_TRACE(c.given);
    ExpectThrowWithMessage<std::logic_error>(
        [&] { Robot robot(c.given, kLoopback, false); },
        "[norvak::oxa::Robot] Robot model [" + c.prefix + "] is not supported");
  }
}

// ---- Nominal stiffness per model ------------------------------------------------------------

struct StiffnessCase {
  std::string model;
  std::size_t joints;
  std::size_t external_axes;
  // Six Cartesian stiffness values, compared as a whole against info.K_x_nom.
  std::array<double, 6> k_x;
  // The full per-joint list the Robot should report, external axes included, so its size must
  // equal DoF.
  std::vector<double> k_q;
};

const std::array<double, 6> kVorna4X{10000, 10000, 10000, 1500, 1500, 1500};
const std::vector<double> kVorna4Q{6000, 6000, 4200, 4200, 1500, 1500, 1500};
const std::array<double, 6> kVorna10X{20000, 20000, 20000, 3000, 3000, 3000};
const std::vector<double> kVorna10Q{12000, 12000, 10000, 10000, 5000, 5000, 5000};
const std::array<double, 6> kTaluseLX{15000, 15000, 15000, 2000, 2000, 2000};
const std::vector<double> kTaluseLQ{8500, 8500, 8500, 8500, 2000, 2000, 2000};
const std::array<double, 6> kTaluseHX{30000, 30000, 30000, 4000, 4000, 4000};
const std::vector<double> kTaluseHQ{22000, 22000, 22000, 22000, 4000, 4000, 4000};

// Appends `b` to a copy of `a`: Join({kInf, kInf}, kVorna4Q) gives nine values, two infinities
// then the seven joint values, matching 7 joints plus 2 axes.
std::vector<double> Join(std::vector<double> a, const std::vector<double>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

TEST(RobotStiffnessTest, EveryModelHasOneNominalJointStiffnessPerJoint) {
  const StiffnessCase cases[] = {
      StiffnessCase{"Vorna4", 7, 2, kVorna4X, Join({kInf, kInf}, kVorna4Q)},
      StiffnessCase{"Vorna4s", 7, 0, kVorna4X, kVorna4Q},
      StiffnessCase{"Vorna4R", 7, 1, kVorna4X, Join({kInf}, kVorna4Q)},
      StiffnessCase{"Vorna4sR", 7, 0, kVorna4X, kVorna4Q},
      StiffnessCase{"Vorna4M", 7, 0, kVorna4X, kVorna4Q},
      StiffnessCase{"Vorna10", 7, 0, kVorna10X, kVorna10Q},
      StiffnessCase{"Vorna10s", 7, 3, kVorna10X, Join({kInf, kInf, kInf}, kVorna10Q)},
      StiffnessCase{"Mirvane", 3, 0, {15000, 15000, 15000, 0, 0, 0}, {6000, 6000, 6000}},
      // Models 9-14 with external axes: the axes come first, as for the models above.
      StiffnessCase{"TaluseL", 7, 0, kTaluseLX, kTaluseLQ},
      StiffnessCase{"TaluseH", 7, 2, kTaluseHX, Join({kInf, kInf}, kTaluseHQ)},
      StiffnessCase{"Duomira", 7, 1, kTaluseLX, Join({kInf}, kTaluseLQ)},
      StiffnessCase{"PEXACore", 7, 0, kTaluseLX, kTaluseLQ},
      StiffnessCase{"PEXAPlus", 7, 6, kTaluseLX,
                    Join({kInf, kInf, kInf, kInf, kInf, kInf}, kTaluseLQ)},
      // More manipulator joints than the model's list: the wrist value continues.
      StiffnessCase{"PEXAUltra", 8, 1, kTaluseLX, Join({kInf}, Join(kTaluseLQ, {2000}))},
      // Fewer: the list is cut to the manipulator.
      StiffnessCase{"Vorna4", 6, 0, kVorna4X, {6000, 6000, 4200, 4200, 1500, 1500}}};
  std::vector<Target> targets;
  for (const StiffnessCase& c : cases) {
    targets.push_back({Options(c.model, c.joints, c.external_axes), nullptr, ""});
  }
  // Lite construction is enough here: the checked fields come from the robot information exchange,
  // not from the streams.
  const std::vector<Outcome> outcomes = ConstructEach(targets, true);
  for (std::size_t i = 0; i < outcomes.size(); ++i) {
    const StiffnessCase& c = cases[i];
    const RobotInfo& info = outcomes[i].info;
    SCOPED_TRACE(targets[i].options.serial);
    EXPECT_EQ(outcomes[i].message, "");
    EXPECT_EQ(info.model_name, c.model);
    EXPECT_EQ(info.DoF_e, c.external_axes);
    EXPECT_EQ(info.DoF_m, c.joints);
    EXPECT_EQ(info.DoF, c.joints + c.external_axes);
    EXPECT_EQ(info.K_x_nom, c.k_x);
    EXPECT_EQ(info.K_q_nom, c.k_q);
    // Each per-joint vector must cover all DoF entries, external axes included, not only the
    // manipulator's joints.
    EXPECT_EQ(info.K_q_nom.size(), info.DoF);
    EXPECT_EQ(info.q_min.size(), info.DoF);
    EXPECT_EQ(info.tau_max.size(), info.DoF);
  }
}

// ---- Server version, robot information and limits -------------------------------------------

TEST(RobotConnectTest, OtherServerVersionIsIncompatible) {
  // Each version differs from "v2.0" in one way only (minor number, trailing space, case, empty,
  // missing minor), so each row shows that any difference, however small, is refused.
  const std::vector<std::string> versions = {"v2.1", "v2.0 ", "V2.0", "", "v2"};
  std::vector<Target> targets;
  for (const std::string& version : versions) {
    targets.push_back(
        {Options("Vorna10"), [version](SimRobot& sim) { sim.SetServerVersion(version); }, ""});
  }
  const std::vector<Outcome> outcomes = ConstructEach(targets, true);
  for (std::size_t i = 0; i < versions.size(); ++i) {
    SCOPED_TRACE(versions[i]);
    EXPECT_EQ(outcomes[i].error, "logic_error");
    // The message names the robot's own serial from its options, since `given` is empty for every
    // target.
    EXPECT_EQ(outcomes[i].message,
              "[norvak::oxa::Robot] Version of this client is incompatible with robot [" +
                  targets[i].options.serial + "]");
  }
}

TEST(RobotConnectTest, RefusedRequestsEndTheConnection) {
  // Judging by the expected messages, procedure 3 carries the server version and procedure 6 the
  // robot information; each row refuses one of them on its own robot.
  const std::vector<Target> targets = {
      {Options("Vorna4"),
       [](SimRobot& sim) { sim.InjectFault(Channel::kOperations, 3, {FaultRule::Kind::kRefuse}); },
       ""},
      {Options("Vorna4"),
       [](SimRobot& sim) { sim.InjectFault(Channel::kOperations, 6, {FaultRule::Kind::kRefuse}); },
       ""},
      // A version reply without entries counts as a failure too.
      {Options("Vorna4"),
       [](SimRobot& sim) {
         // Empties the version reply's strings before it is sent, so the exchange succeeds but
         // carries no version.
         sim.SetOperationReplyHook(
             3, [](const auto&, auto& reply) { reply.string_container.clear(); });
       },
       ""}};
  const std::vector<Outcome> outcomes = ConstructEach(targets, true);
  const std::string messages[] = {"[norvak::oxa::Robot] Failed to sync server version",
                                  "[norvak::oxa::Robot] Failed to obtain robot information",
                                  "[norvak::oxa::Robot] Failed to sync server version"};
  for (std::size_t i = 0; i < 3; ++i) {
    // These are runtime_error, unlike the logic_error for a mismatched version: the exchange
    // failed rather than returning an unwanted value.
    EXPECT_EQ(outcomes[i].error, "runtime_error");
    EXPECT_EQ(outcomes[i].message, messages[i]);
  }
}

TEST(RobotConnectTest, ZeroOrTinyJointLimitIsRefused) {
  using L = SimRobot::JointLimit;
  struct Case {
    L limit;
    std::size_t joint;
    float value;
  };
  const std::string message =
      "[norvak::oxa::Robot] One or more robot joint limits received from server are invalid";
  // Joints 0 and 1 are the two external axes.
  const Case cases[] = {Case{L::kTauMax, 3, 0.0f}, Case{L::kTauMax, 8, -0.0f},
                        Case{L::kQMin, 0, 1e-30f}, Case{L::kQMax, 6, 0.0f},
                        Case{L::kDqMax, 1, 0.0f}};
  std::vector<Target> targets;
  for (const Case& c : cases) {
    targets.push_back({Options("TaluseL", 7, 2),
                       [c](SimRobot& sim) { sim.SetJointLimit(c.limit, c.joint, c.value); }, ""});
  }
  const std::vector<Outcome> outcomes = ConstructEach(targets, true);
  for (const Outcome& outcome : outcomes) {
    EXPECT_EQ(outcome.error, "logic_error");
    EXPECT_EQ(outcome.message, message);
  }
}

TEST(RobotConnectTest, InformationComesFromTheRobot) {
  // A full, non-lite construction: the simulator streams states, and lite() must report false.
  SimRobot sim(Options("Vorna4"));
  Robot robot(sim.serial(), kLoopback, false);
  const RobotInfo info = robot.info();
  EXPECT_EQ(info.software_ver, "v2.0");
  EXPECT_TRUE(info.has_FT_sensor);
  ASSERT_EQ(info.DoF, 7u);
  // Widened from the floats the robot sends.
  EXPECT_EQ(info.tau_max[0], static_cast<double>(123.0f));
  EXPECT_EQ(info.q_min[3], static_cast<double>(-1.8675f));
  EXPECT_FALSE(robot.lite());
}

// ---- Lite robots and connection failure ------------------------------------------------------

TEST(RobotConnectTest, LiteRobotNeedsNoStreams) {
  SimRobotOptions options = Options("Vorna4");
  // The simulator still answers remote calls but sends no states, so connected() stays false and
  // the state-derived getters keep their initial values: BOOTING, no states, all stopped, an empty
  // event log.
  options.streams_on_start = false;
  SimRobot sim(options);
  LogCapture log;
  Robot robot(sim.serial(), kLoopback, false, true);
  EXPECT_EQ(log.count(spdlog::level::warn,
                      "[norvak::oxa::Robot] This lite instance has limited functionalities"),
            1u);
  EXPECT_TRUE(robot.lite());
  EXPECT_FALSE(robot.connected());
  EXPECT_EQ(robot.info().DoF, 7u);
  EXPECT_EQ(robot.operational_status(), OperationalStatus::BOOTING);
  EXPECT_FALSE(robot.estop_released());
  EXPECT_TRUE(robot.states().empty());
  EXPECT_TRUE(robot.all_stopped());
  EXPECT_TRUE(robot.event_log().empty());
  // The version and information requests were still made, which is where info().DoF comes from.
  EXPECT_GE(sim.request_count(Channel::kOperations, 3), 1u);
  EXPECT_GE(sim.request_count(Channel::kOperations, 6), 1u);
}

TEST(RobotConnectTest, SilentRobotFailsToConnect) {
  // The same silent robot without lite: the constructor waits for states, gives up and throws
  // before any exchange.
  SimRobotOptions options = Options("Vorna4");
  options.streams_on_start = false;
  SimRobot sim(options);
  ExpectThrowWithMessage<std::runtime_error>(
      [&] { Robot robot(sim.serial(), kLoopback, false); },
      "[norvak::oxa::Robot] Failed to connect to [" + sim.serial() +
          "]. Please check that: a) Remote mode (Ethernet) is enabled on the target robot; b) "
          "Ethernet connection with the target robot is established; c) The specified serial "
          "number of the target robot is correct; d) No firewall is active or this OXA program "
          "is whitelisted; e) OXA version is compatible with the target robot's software "
          "version");
  // Nothing past the connection was asked.
  EXPECT_EQ(sim.request_count(Channel::kOperations, 3), 0u);
}

// ---- Log lines -------------------------------------------------------------------------------

TEST(RobotConnectTest, VerboseRobotLogsBannerAndCompletion) {
  // One simulator serves all three blocks in turn; each LogCapture sees only its own block's
  // lines.
  SimRobot sim(Options("Vorna4"));
  const std::string banner = "| | | | | | | | | |  Norvak OXA v2.0  | | | | | | | | | |";
  const std::string done = "[norvak::oxa::Robot] Initialization complete";
  {
    LogCapture log;
    Robot robot(sim.serial(), kLoopback, true, true);
    EXPECT_EQ(log.count(spdlog::level::info, banner), 1u);
    EXPECT_EQ(log.count(spdlog::level::info, done), 1u);
  }
  {
    LogCapture log;
    Robot robot(sim.serial(), kLoopback, false, true);
    // count_text matches the text at any level, so the banner and the completion line are absent
    // entirely when verbose is false, not just logged at another level.
    EXPECT_EQ(log.count_text(banner), 0u);
    EXPECT_EQ(log.count_text(done), 0u);
  }
  {
    // A refused format still shows the banner, and nothing else of ours.
    LogCapture log;
    // The banner comes before the serial check, and the completion line only after a whole
    // construction.
    EXPECT_THROW(Robot("bad", kLoopback, true), std::invalid_argument);
    EXPECT_EQ(log.count(spdlog::level::info, banner), 1u);
    EXPECT_EQ(log.count_text(done), 0u);
  }
}

// kExtCtrlModeNames has 13 entries and kModeNames 12; each Mode's name equals the entry at its
// integer value, so index 12, "AUTO_RECOVERY", has no Mode, as the count of 0 for Mode 12
// confirms.
TEST(RobotConnectTest, NamesAndVersion) {
  EXPECT_EQ(kCompatibleVersion, "v2.0");
  ASSERT_EQ(kExtCtrlModeNames.size(), 13u);
  EXPECT_EQ(kExtCtrlModeNames[12], "AUTO_RECOVERY");
  // Same table as the robot-side one, not a copy.
  EXPECT_EQ(&kExtCtrlModeNames, &zel::kExtCtrlModeNames);
  ASSERT_EQ(kModeNames.size(), 12u);
  for (const auto& [mode, name] : kModeNames) {
    EXPECT_EQ(kExtCtrlModeNames[static_cast<int>(mode)], name);
  }
  EXPECT_EQ(kModeNames.count(static_cast<Mode>(12)), 0u);
  EXPECT_EQ(kModeNames.at(Mode::RT_JOINT_TORQUE), "RT_JOINT_TORQUE");
  EXPECT_EQ(kModeNames.at(Mode::RT_CARTESIAN_MOTION_FORCE), "RT_CARTESIAN_MOTION_FORCE");
  ASSERT_EQ(kJointGroupNames.size(), 4u);
  // The group map has four keys but none with value 1, so looking a group up by its integer value
  // cannot be assumed to succeed.
  EXPECT_EQ(kJointGroupNames.count(static_cast<JointGroup>(1)), 0u);
  EXPECT_EQ(kJointGroupNames.at(JointGroup::FIRST), "ARMS");
  EXPECT_EQ(kJointGroupNames.at(JointGroup::LAST), "ARM_2");
  ASSERT_EQ(kOpStatusNames.size(), 12u);
  EXPECT_EQ(kOpStatusNames.at(OperationalStatus::ESTOP_NOT_RELEASED), "E-Stop not released");
  EXPECT_EQ(kOpStatusNames.at(OperationalStatus::IN_MANUAL_MODE), "In Manual mode");
  EXPECT_EQ(kOpStatusNames.at(OperationalStatus::IN_AUTO_MODE), "In regular Auto mode");
}

}  // namespace
}  // namespace norvak::oxa
