// The robot model end-to-end against the simulated controller: construction with and
// without a tool, reloads that succeed and reloads that fail, the local queries (sizes,
// link names, their physical meaning) and the model against the robot's own streams.
#include "api/model.h"

#include <chrono>
#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <spdlog/sinks/ringbuffer_sink.h>
#include <spdlog/spdlog.h>

#include "api/robot.h"
#include "api/tool.h"
#include "sim/sim_robot.h"

namespace norvak::oxa {
namespace {

using norvak::sim::Channel;
using norvak::sim::FaultRule;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

constexpr int kDoF = 7;
const std::vector<double> kZeros(kDoF, 0.0);

std::string MessageOf(const std::function<void()>& call) {
  try {
    call();
  } catch (const std::exception& e) {
    return e.what();
  }
  return "(no exception)";
}

bool WaitFor(const std::function<bool()>& done,
             std::chrono::milliseconds timeout = std::chrono::seconds(3)) {
  const auto end = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < end) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return done();
}

// A few configurations away from any singularity, and one at it.
const std::vector<std::vector<double>> kConfigurations = {
    {0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0},
    {0.3, -0.6981, 0.2, 1.5708, -0.4, 0.6981, 0.5},
    {-1.1, 0.9, -0.7, 2.1, 1.3, -0.9, -2.0},
    {2.0, -1.5, 1.2, 0.4, -2.5, 3.0, 1.1},
};
const std::vector<double> kVelocities = {0.4, -0.3, 0.8, -0.5, 1.1, -0.9, 0.6};

// Active-tool replies of the simulator, as the robot stores them (single precision).
oxa_msgs::msg::ToolParams MakeTool(const std::string& name, float mass, std::array<float, 3> com,
                                   std::array<float, 6> inertia, std::array<float, 7> tcp) {
  oxa_msgs::msg::ToolParams tool;
  tool.name = name;
  tool.mass = mass;
  tool.CoM = com;
  tool.inertia = inertia;
  tool.tcp_location = tcp;
  return tool;
}

// One simulated robot and one connection for the whole suite (connecting takes over a
// second); every test starts from the robot's own URDF, tools and replies.
class ModelTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    shared_sim = new norvak::sim::SimRobot();
    shared_robot = new Robot(shared_sim->serial(), {"127.0.0.1"}, false);
    robot_urdf = new std::string(shared_sim->urdf());
  }
  static void TearDownTestSuite() {
    delete shared_robot;
    delete shared_sim;
    delete robot_urdf;
  }
  void SetUp() override {
    sim = shared_sim;
    robot = shared_robot;
    sim->ClearFaults();
    sim->SetOperationReplyHook(34, nullptr);
    sim->SetUrdf(*robot_urdf);
    sim->ClearRecords();
    ASSERT_EQ(sim->active_tool(), "Flange");
  }

  // Makes the robot report `tool` as its active tool from now on.
  void ReportActiveTool(const oxa_msgs::msg::ToolParams& tool) {
    sim->SetOperationReplyHook(
        34, [tool](const auto&, oxa_msgs::msg::RPCReply& reply) { reply.tool_params = tool; });
  }

  static inline norvak::sim::SimRobot* shared_sim = nullptr;
  static inline Robot* shared_robot = nullptr;
  static inline std::string* robot_urdf = nullptr;
  norvak::sim::SimRobot* sim = nullptr;
  Robot* robot = nullptr;
};

// ---- Construction ---------------------------------------------------------------------------

TEST_F(ModelTest, BareFlangeAddsNoToolBody) {
  Model model(*robot);
  EXPECT_THAT(model.link_names(), ElementsAre("base_link", "link1", "link2", "link3", "link4",
                                              "link5", "link6", "link7", "flange"));
  EXPECT_THAT(model.joint_names(),
              ElementsAre("joint1", "joint2", "joint3", "joint4", "joint5", "joint6", "joint7"));
  EXPECT_THAT(MessageOf([&] { model.T("tool"); }), HasSubstr("[tool] does not exist"));
  // One tool request (the active one) and one URDF download under the serial number.
  ASSERT_EQ(sim->operation_requests(34).size(), 1u);
  ASSERT_EQ(sim->operation_requests(5).size(), 1u);
  EXPECT_EQ(sim->operation_requests(5)[0].string_args,
            std::vector<std::string>{sim->serial() + ".urdf"});
}

// Any name but exactly "Flange" mounts a tool body, an empty one and "flange" included.
TEST_F(ModelTest, EveryOtherToolNameMountsATool) {
  for (const std::string name : {"PlateGripper", "", "flange"}) {
    ReportActiveTool(MakeTool(name, 0.5f, {0, 0, 0.05f}, {}, {0, 0, 0.1f, 1, 0, 0, 0}));
    Model model(*robot);
    const auto links = model.link_names();
    ASSERT_EQ(links.size(), 10u) << "tool [" << name << "]";
    EXPECT_EQ(links.back(), "tool");
    EXPECT_EQ(model.joint_names().size(), 7u) << "the tool's joint holds no coordinate";
    EXPECT_TRUE(
        model.T("tool").isApprox(model.T("flange") * Eigen::Translation3d(0.0, 0.0, 0.1f), 1e-12));
  }
}

// A tool whose orientation was never set (all-zero quaternion, as a new record or a payload
// identification leaves it) keeps the flange's axes; the bare flange is modelled whatever
// values the robot reports with it.
TEST_F(ModelTest, UnsetToolOrientationKeepsTheFlangeAxes) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  ReportActiveTool(MakeTool("Flange", nan, {nan, 0, 0}, {}, {0, 0, 0, 0, 0, 0, 0}));
  EXPECT_EQ(Model(*robot).link_names().back(), "flange");
  for (const std::string name : {"", "Identified"}) {
    ReportActiveTool(MakeTool(name, 0.4f, {0, 0, 0.02f}, {}, {0, 0, 0.1f, 0, 0, 0, 0}));
    Model model(*robot);
    model.Update(kConfigurations[1], kZeros);
    EXPECT_TRUE(
        model.T("tool").isApprox(model.T("flange") * Eigen::Translation3d(0.0, 0.0, 0.1f), 1e-12))
        << "tool [" << name << "]";
  }
}

TEST_F(ModelTest, GravityThatIsNotFiniteIsRefused) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  try {
    Model model(*robot, Eigen::Vector3d(0.0, nan, -9.81));
    ADD_FAILURE() << "built with a NaN gravity vector";
  } catch (const std::invalid_argument& e) {
    EXPECT_STREQ(e.what(), "[norvak::oxa::Model] Gravity vector holds a value that is not finite");
  }
}

TEST_F(ModelTest, MirvaneIsRefusedBeforeAnyRemoteCall) {
  norvak::sim::SimRobotOptions options = norvak::sim::SimRobotOptions::ForTests();
  options.serial = norvak::sim::UniqueSerial("Mirvane");
  norvak::sim::SimRobot mirvane_sim(options);
  Robot mirvane(mirvane_sim.serial(), {"127.0.0.1"}, false, /*lite=*/true);
  mirvane_sim.ClearRecords();
  try {
    Model model(mirvane);
    FAIL() << "a Mirvane model was built";
  } catch (const std::logic_error& e) {
    EXPECT_STREQ(e.what(), "[norvak::oxa::Model] Mirvane is not supported");
  }
  EXPECT_EQ(mirvane_sim.request_count(Channel::kOperations, 34), 0u);
  EXPECT_EQ(mirvane_sim.request_count(Channel::kOperations, 5), 0u);
}

// The reload's steps at debug level, in order, with and without a tool.
TEST_F(ModelTest, ReloadLogsItsSteps) {
  auto sink = std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(64);
  const auto previous = spdlog::default_logger();
  auto logger = std::make_shared<spdlog::logger>("model_test", sink);
  logger->set_level(spdlog::level::debug);
  spdlog::set_default_logger(logger);
  auto lines = [&] {
    std::vector<std::string> out;
    // The model's own lines: the client core's threads may log beside them.
    for (const auto& m : sink->last_raw()) {
      const std::string line(m.payload.data(), m.payload.size());
      if (line.rfind("[norvak::oxa::Model", 0) == 0) out.push_back(line);
    }
    return out;
  };
  Model model(*robot);
  const std::vector<std::string> bare = lines();
  ReportActiveTool(MakeTool("Probe", 0.3f, {}, {}, {0, 0, 0.1f, 1, 0, 0, 0}));
  model.Reload();
  const std::vector<std::string> all = lines();
  spdlog::set_default_logger(previous);

  EXPECT_THAT(bare, ::testing::ElementsAre(
                        "[norvak::oxa::Model::Reload] Synced tool model data from server",
                        "[norvak::oxa::Model::Reload] Synced robot model data from server",
                        "[norvak::oxa::Model] Robot degrees of freedom parsed from URDF: [7]",
                        "[norvak::oxa::Model] No end-effector tool installed",
                        "[norvak::oxa::Model] Reload complete"));
  ASSERT_EQ(all.size(), 10u);
  EXPECT_EQ(all[8], "[norvak::oxa::Model] Robot tool detected, including new tool model");
  EXPECT_EQ(all[9], "[norvak::oxa::Model] Reload complete");
}

// ---- The tool body --------------------------------------------------------------------------

// The tool body is a rigid extension of the flange: its frame is the TCP, its mass acts at
// its centre of mass (given in the flange frame) and its inertia about the centre of mass
// is taken in the TCP frame's axes. Checked against the flange-only model with the physics
// of a rigid body added at the flange, not against the model's own code.
TEST_F(ModelTest, ToolBodyAddsItsMassAndInertiaAtTheTcp) {
  Model bare(*robot);
  // TCP 0.1 m along z, turned 90 degrees about x; the quaternion is given at twice unit
  // length and must be normalised.
  const float h = static_cast<float>(std::sqrt(0.5));
  const auto tool = MakeTool("Tool", 1.5f, {0.01f, 0.02f, 0.05f},
                             {0.004f, 0.005f, 0.006f, 0.0005f, -0.0003f, 0.0002f},
                             {0.0f, 0.0f, 0.1f, 2 * h, 2 * h, 0.0f, 0.0f});
  ReportActiveTool(tool);
  Model with_tool(*robot);

  const Eigen::Quaterniond tcp_rotation = Eigen::Quaterniond(h, h, 0.0, 0.0).normalized();
  const Eigen::Vector3d tcp_offset(0.0, 0.0, static_cast<double>(0.1f));
  const Eigen::Vector3d com_in_flange(tool.CoM[0], tool.CoM[1], tool.CoM[2]);
  const double m = tool.mass;
  const auto& i = tool.inertia;
  Eigen::Matrix3d inertia_in_tcp;
  inertia_in_tcp << i[0], i[3], i[4], i[3], i[1], i[5], i[4], i[5], i[2];
  const Eigen::Vector3d gravity(0.0, 0.0, -9.81);

  for (const auto& q : kConfigurations) {
    bare.Update(q, kVelocities);
    with_tool.Update(q, kVelocities);
    const Eigen::Isometry3d flange = bare.T("flange");
    const Eigen::MatrixXd jf = bare.J("flange");  // linear rows 0-2, angular rows 3-5
    const Eigen::Isometry3d expected_tcp =
        flange * Eigen::Translation3d(tcp_offset) * Eigen::Isometry3d(tcp_rotation.matrix());
    EXPECT_TRUE(with_tool.T("tool").isApprox(expected_tcp, 1e-9));

    // Linear Jacobian of the centre of mass: v_c = v_f + w x (c - p_f).
    const Eigen::Vector3d r = flange.linear() * com_in_flange;
    Eigen::MatrixXd jc(3, kDoF);
    for (int k = 0; k < kDoF; ++k) {
      jc.col(k) = jf.block<3, 1>(0, k) + jf.block<3, 1>(3, k).cross(r);
    }
    const Eigen::MatrixXd jw = jf.bottomRows(3);
    const Eigen::Matrix3d world_rotation = expected_tcp.linear();
    const Eigen::Matrix3d inertia_world =
        world_rotation * inertia_in_tcp * world_rotation.transpose();

    const Eigen::VectorXd expected_g = bare.g() - jc.transpose() * (m * gravity);
    EXPECT_TRUE(with_tool.g().isApprox(expected_g, 1e-6)) << with_tool.g().transpose() << "\n"
                                                          << expected_g.transpose();
    const Eigen::MatrixXd expected_m =
        bare.M() + m * jc.transpose() * jc + jw.transpose() * inertia_world * jw;
    EXPECT_TRUE(with_tool.M().isApprox(expected_m, 1e-6));
  }
}

TEST_F(ModelTest, ToolValuesThatCannotMakeAFrameAreRefused) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  const struct {
    oxa_msgs::msg::ToolParams tool;
    const char* message;
  } cases[] = {
      {MakeTool("T", 1, {}, {}, {0, 0, 0.1f, 1e-9f, 0, 0, 0}),
       "[norvak::oxa::Model] TCP orientation of the active tool is not a valid quaternion"},
      {MakeTool("T", 1, {}, {}, {0, 0, 0.1f, nan, 0, 0, 0}),
       "[norvak::oxa::Model] TCP location of the active tool holds a value that is not finite"},
      {MakeTool("T", 1, {}, {}, {inf, 0, 0.1f, 1, 0, 0, 0}),
       "[norvak::oxa::Model] TCP location of the active tool holds a value that is not finite"},
      {MakeTool("T", nan, {}, {}, {0, 0, 0.1f, 1, 0, 0, 0}),
       "[norvak::oxa::Model] Mass properties of the active tool hold a value that is not "
       "finite"},
      {MakeTool("T", 1, {0, inf, 0}, {}, {0, 0, 0.1f, 1, 0, 0, 0}),
       "[norvak::oxa::Model] Mass properties of the active tool hold a value that is not "
       "finite"},
  };
  for (const auto& c : cases) {
    ReportActiveTool(c.tool);
    try {
      Model model(*robot);
      ADD_FAILURE() << "built with " << c.message;
    } catch (const std::runtime_error& e) {
      EXPECT_STREQ(e.what(), c.message);
    }
  }
}

// ---- Reload ---------------------------------------------------------------------------------

TEST_F(ModelTest, ReloadPicksUpAToolChangeAndReturnsToRest) {
  Model model(*robot);
  const Eigen::MatrixXd bare_m = model.M();
  model.Update(kConfigurations[1], kVelocities);

  Tool tools(*robot);
  tools.Switch("PlateGripper");
  model.Reload();
  EXPECT_EQ(model.link_names().back(), "tool");
  // The new model stands at the zero configuration at rest until the next Update.
  EXPECT_TRUE(model.T("flange").isApprox(Model(*robot).T("flange"), 0.0));
  EXPECT_TRUE(model.c().isZero(0.0));
  // The gripper's 0.85 kg add to the mass matrix; with the arm upright it sits on the axes
  // of joints 1, 3, 5 and 7 only: those diagonal terms grow by its inertia about z alone.
  const Eigen::MatrixXd gripper_m = model.M();
  EXPECT_GT(gripper_m(1, 1), bare_m(1, 1));
  EXPECT_NEAR(gripper_m(6, 6) - bare_m(6, 6), static_cast<double>(0.0008f), 1e-10);

  tools.Switch("Flange");
  model.Reload();
  EXPECT_EQ(model.link_names().back(), "flange");
  EXPECT_TRUE(model.M().isApprox(bare_m, 0.0));
}

TEST_F(ModelTest, TwoReloadsOfUnchangedDataGiveTheSameModel) {
  ReportActiveTool(MakeTool("Probe", 0.3f, {0, 0.01f, 0.04f}, {1e-4f, 1e-4f, 2e-4f, 0, 0, 0},
                            {0.01f, 0, 0.09f, 1, 0, 0, 0}));
  Model model(*robot);
  model.Update(kConfigurations[2], kVelocities);
  const Eigen::MatrixXd m1 = model.M(), c1 = model.C(), j1 = model.J("tool");
  model.Reload();
  model.Update(kConfigurations[2], kVelocities);
  EXPECT_TRUE(model.M().isApprox(m1, 0.0));
  EXPECT_TRUE(model.C().isApprox(c1, 0.0));
  EXPECT_TRUE(model.J("tool").isApprox(j1, 0.0));
}

// A URDF like the robot's with joint7 made fixed: six degrees of freedom.
std::string SixJointUrdf(std::string urdf) {
  const std::string from = "<joint name=\"joint7\" type=\"revolute\">";
  urdf.replace(urdf.find(from), from.size(), "<joint name=\"joint7\" type=\"fixed\">");
  return urdf;
}

// Every reason a reload can fail, each after a good model was built: the exception is the
// one given, and the model keeps answering exactly as before.
TEST_F(ModelTest, FailedReloadKeepsThePreviousModelWhole) {
  const std::string good_urdf = sim->urdf();
  std::string no_flange = good_urdf;
  // The flange link renamed "plate", in its definition and in the joint that carries it.
  for (const std::string from : {"link name=\"flange\"", "child link=\"flange\""}) {
    std::string to = from;
    to.replace(to.find("flange"), 6, "plate");
    no_flange.replace(no_flange.find(from), from.size(), to);
  }
  const auto gripper = MakeTool("Gripper", 0.8f, {0, 0, 0.05f}, {}, {0, 0, 0.12f, 1, 0, 0, 0});
  const auto no_orientation = MakeTool("Gripper", 0.8f, {}, {}, {0, 0, 0.12f, 0, 0, 1e-8f, 0});

  struct Case {
    const char* what;
    std::function<void()> break_robot;
    std::string message;  // whole message, or a part of it for the parser's
  };
  const std::vector<Case> cases = {
      {"tool request refused",
       [&] { sim->InjectFault(Channel::kOperations, 34, {FaultRule::Kind::kRefuse}); },
       "[norvak::oxa::Model] Failed to sync tool model data from server"},
      {"URDF download refused",
       [&] { sim->InjectFault(Channel::kOperations, 5, {FaultRule::Kind::kRefuse}); },
       "[norvak::oxa::Model] Failed to sync robot model data from server"},
      {"URDF with a wrong checksum",
       [&] { sim->InjectFault(Channel::kOperations, 5, {FaultRule::Kind::kWrongCrc}); },
       "[norvak::oxa::Model] Failed to sync robot model data from server"},
      {"URDF not XML", [&] { sim->SetUrdf("<robot name=\"x\"><link name="); },
       "URDF: malformed XML"},
      {"URDF without a robot element", [&] { sim->SetUrdf("<?xml version=\"1.0\"?><model/>"); },
       "URDF: no <robot> element"},
      {"URDF with a floating joint",
       [&] {
         std::string urdf = good_urdf;
         const std::string from = "type=\"fixed\"";
         urdf.replace(urdf.find(from), from.size(), "type=\"floating\"");
         sim->SetUrdf(urdf);
       },
       "has type 'floating', which is not supported"},
      {"six joints on a seven-joint robot", [&] { sim->SetUrdf(SixJointUrdf(good_urdf)); },
       "[norvak::oxa::Model] Incorrect robot degrees of freedom parsed from URDF: [6], "
       "expecting [7]"},
      {"a tool but no flange",
       [&] {
         sim->SetUrdf(no_flange);
         ReportActiveTool(gripper);
       },
       "[norvak::oxa::Model] The robot's URDF has no link [flange] to attach the tool to"},
      {"a tool without an orientation", [&] { ReportActiveTool(no_orientation); },
       "[norvak::oxa::Model] TCP orientation of the active tool is not a valid quaternion"},
  };

  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    sim->ClearFaults();
    sim->SetOperationReplyHook(34, nullptr);
    sim->SetUrdf(good_urdf);
    Model model(*robot);
    model.Update(kConfigurations[1], kVelocities);
    const auto links = model.link_names();
    const Eigen::MatrixXd m = model.M(), j = model.J("flange");
    const Eigen::VectorXd g = model.g(), cv = model.c();
    const Eigen::Isometry3d t = model.T("flange");

    c.break_robot();
    const std::string message = MessageOf([&] { model.Reload(); });
    EXPECT_THAT(message, HasSubstr(c.message));

    EXPECT_EQ(model.link_names(), links);
    EXPECT_TRUE(model.M().isApprox(m, 0.0));
    EXPECT_TRUE(model.J("flange").isApprox(j, 0.0));
    EXPECT_TRUE(model.g().isApprox(g, 0.0));
    EXPECT_TRUE(model.c().isApprox(cv, 0.0));
    EXPECT_TRUE(model.T("flange").isApprox(t, 0.0));
    // And it still takes updates.
    model.Update(kConfigurations[2], kZeros);
    EXPECT_TRUE(model.c().isZero(0.0));

    // The same robot fails construction with the same message.
    EXPECT_THAT(MessageOf([&] { Model again(*robot); }), HasSubstr(c.message));
  }
  sim->ClearFaults();
}

TEST_F(ModelTest, ReloadErrorTypes) {
  Model model(*robot);
  sim->SetUrdf(SixJointUrdf(sim->urdf()));
  EXPECT_THROW(model.Reload(), std::logic_error);
  sim->SetUrdf("<robot name=\"x\"><link name=");
  EXPECT_THROW(model.Reload(), std::runtime_error);
  sim->InjectFault(Channel::kOperations, 5, {FaultRule::Kind::kRefuse});
  EXPECT_THROW(model.Reload(), std::runtime_error);
}

// ---- Update ---------------------------------------------------------------------------------

TEST_F(ModelTest, UpdateRefusesWrongSizesAndValuesWithoutChangingAnything) {
  Model model(*robot);
  model.Update(kConfigurations[1], kVelocities);
  const Eigen::Isometry3d t = model.T("link7");
  const Eigen::VectorXd c = model.c();

  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  std::vector<double> bad_q = kConfigurations[2];
  bad_q[3] = nan;
  std::vector<double> inf_q = kConfigurations[2];
  inf_q[6] = -inf;
  std::vector<double> bad_dq = kVelocities;
  bad_dq[0] = nan;
  const std::vector<double> short_list(kDoF - 1, 0.0);
  const std::vector<double> long_list(kDoF + 1, 0.0);
  const std::string positions =
      "[norvak::oxa::Model::Update] Size of input vector [positions] does not match robot DoF";
  const std::string velocities =
      "[norvak::oxa::Model::Update] Size of input vector [velocities] does not match robot DoF";
  const struct {
    std::vector<double> q, dq;
    std::string message;
  } cases[] = {
      {short_list, short_list, positions},  // positions are checked first
      {long_list, kVelocities, positions},
      {{}, kVelocities, positions},
      {kConfigurations[2], short_list, velocities},
      {bad_q, bad_dq,
       "[norvak::oxa::Model::Update] Input vector [positions] holds a value that "
       "is not finite"},
      {inf_q, kVelocities,
       "[norvak::oxa::Model::Update] Input vector [positions] holds a value "
       "that is not finite"},
      {kConfigurations[2], bad_dq,
       "[norvak::oxa::Model::Update] Input vector [velocities] "
       "holds a value that is not finite"},
  };
  for (const auto& cs : cases) {
    try {
      model.Update(cs.q, cs.dq);
      ADD_FAILURE() << "accepted: " << cs.message;
    } catch (const std::invalid_argument& e) {
      EXPECT_EQ(e.what(), cs.message);
    }
    EXPECT_TRUE(model.T("link7").isApprox(t, 0.0));
    EXPECT_TRUE(model.c().isApprox(c, 0.0));
  }
}

// ---- Queries --------------------------------------------------------------------------------

TEST_F(ModelTest, QueriesHaveTheRobotsSizes) {
  ReportActiveTool(MakeTool("Probe", 0.3f, {0, 0, 0.04f}, {}, {0, 0, 0.09f, 1, 0, 0, 0}));
  Model model(*robot);
  model.Update(kConfigurations[2], kVelocities);
  for (const Eigen::MatrixXd& square : {model.M(), model.C()}) {
    EXPECT_EQ(square.rows(), kDoF);
    EXPECT_EQ(square.cols(), kDoF);
  }
  EXPECT_EQ(model.g().size(), kDoF);
  EXPECT_EQ(model.c().size(), kDoF);
  for (const std::string& link : model.link_names()) {
    EXPECT_EQ(model.J(link).rows(), 6);
    EXPECT_EQ(model.J(link).cols(), kDoF);
    EXPECT_EQ(model.dJ(link).rows(), 6);
    EXPECT_EQ(model.dJ(link).cols(), kDoF);
  }
}

TEST_F(ModelTest, UnknownLinksAreNamedInTheError) {
  Model model(*robot);
  const struct {
    const char* op;
    std::function<void(const std::string&)> call;
  } queries[] = {
      {"J", [&](const std::string& l) { model.J(l); }},
      {"dJ", [&](const std::string& l) { model.dJ(l); }},
      {"T", [&](const std::string& l) { model.T(l); }},
  };
  for (const auto& q : queries) {
    for (const std::string link : {"tool", "Flange", "", "link8", "flange "}) {
      try {
        q.call(link);
        ADD_FAILURE() << q.op << " accepted [" << link << "]";
      } catch (const std::invalid_argument& e) {
        EXPECT_EQ(e.what(), std::string("[norvak::oxa::Model::") + q.op + "] The specified link [" +
                                link + "] does not exist");
      }
    }
  }
}

// Before the first Update the model is at the zero configuration at rest: the arm stands
// upright, so the flange sits above the base at the sum of the joint offsets (hand-added
// from the URDF), turned by joint7's fixed -90 degree yaw.
TEST_F(ModelTest, BeforeTheFirstUpdateTheArmIsUprightAtRest) {
  Model model(*robot);
  const Eigen::Isometry3d flange = model.T("flange");
  const double height = 0.155 + 0.210 + 0.250 + 0.210 + 0.190 + 0.195 + 0.070 + 0.081;
  EXPECT_TRUE(
      flange.translation().isApprox(Eigen::Vector3d(0.020 - 0.020 - 0.055, 0.0, height), 1e-12));
  EXPECT_TRUE(flange.linear().isApprox(
      Eigen::AngleAxisd(-1.5707963, Eigen::Vector3d::UnitZ()).matrix(), 1e-12));
  EXPECT_TRUE(model.T("base_link").isApprox(Eigen::Isometry3d::Identity(), 0.0));
  EXPECT_TRUE(model.c().isZero(0.0));
  EXPECT_TRUE(model.dJ("flange").isZero(0.0));
  Eigen::VectorXd g = model.g();
  model.Update(kZeros, kZeros);
  EXPECT_TRUE(model.g().isApprox(g, 0.0));
}

// Upright, only the joints about y carry weight: each holds the horizontal offsets of the
// centres of mass above it, g_j = -9.81 * sum(m_k * (x_k - x_j)). Masses and offsets hand
// read from the simulator's URDF.
TEST_F(ModelTest, GravityTorquesOfTheUprightArmByHand) {
  Model model(*robot);
  // Mass and x of the centre of mass of link2, link3, link4, link5, link6, link7, flange:
  // link4 hangs 0.020 off the axis of joint4, link5 returns by -0.020, link7 and the flange
  // sit 0.055 back; every centre of mass is offset along its link's z only.
  const double bodies_m[] = {4.2, 3.3, 2.4, 2.6, 1.6, 0.8, 0.1};
  const double bodies_x[] = {0.0, 0.0, 0.020, 0.0, 0.0, -0.055, -0.055};
  auto hold = [&](int first_body, double joint_x) {
    double sum = 0.0;
    for (int k = first_body; k < 7; ++k) sum += bodies_m[k] * (bodies_x[k] - joint_x);
    return -9.81 * sum;
  };
  const Eigen::VectorXd g = model.g();
  EXPECT_NEAR(g[0], 0.0, 1e-12);
  EXPECT_NEAR(g[1], hold(0, 0.0), 1e-9);
  EXPECT_NEAR(g[2], 0.0, 1e-12);
  EXPECT_NEAR(g[3], hold(2, 0.020), 1e-9);
  EXPECT_NEAR(g[4], 0.0, 1e-12);
  EXPECT_NEAR(g[5], hold(4, 0.0), 1e-9);
  EXPECT_NEAR(g[6], 0.0, 1e-12);
  EXPECT_GT(g[3], 1.0);  // not a table of zeros
}

TEST_F(ModelTest, GravityFollowsTheGivenVector) {
  Model zero_g(*robot, Eigen::Vector3d::Zero());
  Model down(*robot, Eigen::Vector3d(0.0, 0.0, -9.81));
  Model up(*robot, Eigen::Vector3d(0.0, 0.0, 9.81));
  for (const auto& q : kConfigurations) {
    zero_g.Update(q, kZeros);
    down.Update(q, kZeros);
    up.Update(q, kZeros);
    EXPECT_TRUE(zero_g.g().isZero(0.0));
    EXPECT_TRUE(up.g().isApprox(-down.g(), 1e-12));
  }
  // Arm stretched out along x at joint2 = 90 degrees: holding it takes a torque about y
  // against the weight, of the sign that lifts the arm (positive rotation about y lowers +x).
  down.Update({0, 1.5707963267948966, 0, 0, 0, 0, 0}, kZeros);
  EXPECT_LT(down.g()[1], -10.0);
}

TEST_F(ModelTest, VelocityTermsAgreeWithEachOther) {
  Model model(*robot), ahead(*robot), behind(*robot);
  for (const auto& q : kConfigurations) {
    model.Update(q, kVelocities);
    const Eigen::Map<const Eigen::VectorXd> dq(kVelocities.data(), kDoF);
    const Eigen::VectorXd c = model.c();
    EXPECT_TRUE((model.C() * dq).isApprox(c, 1e-9));
    // g leaves the velocities in place.
    model.g();
    EXPECT_TRUE(model.c().isApprox(c, 0.0));
    // dM/dt - 2C is skew-symmetric; dM/dt by a central difference along dq.
    const double h = 1e-6;
    std::vector<double> qp = q, qm = q;
    for (int k = 0; k < kDoF; ++k) {
      qp[k] += h * dq[k];
      qm[k] -= h * dq[k];
    }
    ahead.Update(qp, kZeros);
    behind.Update(qm, kZeros);
    const Eigen::MatrixXd dm = (ahead.M() - behind.M()) / (2 * h);
    const Eigen::MatrixXd n = dm - 2 * model.C();
    EXPECT_LT((n + n.transpose()).norm(), 1e-6);
    // dJ is the time derivative of J.
    const Eigen::MatrixXd dj = (ahead.J("flange") - behind.J("flange")) / (2 * h);
    EXPECT_TRUE(model.dJ("flange").isApprox(dj, 1e-6));
  }
  model.Update(kConfigurations[2], kZeros);
  EXPECT_TRUE(model.c().isZero(0.0));
  EXPECT_TRUE(model.C().isZero(0.0));
}

TEST_F(ModelTest, JacobianHasLinearRowsFirst) {
  Model model(*robot), ahead(*robot), behind(*robot);
  for (const auto& q : kConfigurations) {
    model.Update(q, kVelocities);
    EXPECT_TRUE(model.J("base_link").isZero(0.0));
    // link2 turns about joint2 at its own origin: no linear part in that column, the
    // joint's world axis (link2's y axis) in the angular rows.
    const Eigen::MatrixXd j2 = model.J("link2");
    EXPECT_TRUE(j2.col(1).head(3).isZero(1e-12));
    EXPECT_TRUE(j2.col(1).tail(3).isApprox(model.T("link2").linear().col(1), 1e-12));
    EXPECT_TRUE(j2.rightCols(kDoF - 2).isZero(0.0));
    // The flange's velocity from J matches a finite difference of its position.
    const double h = 1e-6;
    std::vector<double> qp = q, qm = q;
    for (int k = 0; k < kDoF; ++k) {
      qp[k] += h * kVelocities[k];
      qm[k] -= h * kVelocities[k];
    }
    ahead.Update(qp, kZeros);
    behind.Update(qm, kZeros);
    const Eigen::Vector3d v =
        (ahead.T("flange").translation() - behind.T("flange").translation()) / (2 * h);
    const Eigen::Map<const Eigen::VectorXd> dq(kVelocities.data(), kDoF);
    EXPECT_TRUE((model.J("flange") * dq).head<3>().isApprox(v, 1e-6));
  }
}

// ---- Against the robot's streams ------------------------------------------------------------

// Waits until the robot streams these joint positions; returns its states then.
RobotStates StatesAt(norvak::sim::SimRobot& sim, Robot& robot, const std::vector<double>& q) {
  sim.SetJointPositions(q);
  RobotStates states;
  const bool arrived = WaitFor([&] {
    const auto all = robot.states();
    const auto it = all.find(JointGroup::ARMS);
    if (it == all.end() || it->second.q.size() != q.size()) return false;
    for (std::size_t k = 0; k < q.size(); ++k) {
      if (std::abs(it->second.q[k] - static_cast<double>(static_cast<float>(q[k]))) > 1e-6) {
        return false;
      }
    }
    states = it->second;
    return true;
  });
  EXPECT_TRUE(arrived) << "the stream never showed the positions";
  return states;
}

// These compare with what the simulator streams; the simulator computes its flange pose and
// its torques at rest with the same engine and its gravity of (0, 0, -9.81).
TEST_F(ModelTest, FlangePoseAndGravityTorquesMatchTheStreams) {
  Model model(*robot);
  for (const auto& q : kConfigurations) {
    const RobotStates states = StatesAt(*sim, *robot, q);
    ASSERT_FALSE(states.q.empty());
    std::vector<double> q_streamed = states.q;
    model.Update(q_streamed, std::vector<double>(kDoF, 0.0));
    const Eigen::Isometry3d t = model.T("flange");
    const auto& p = states.flange_pose;
    EXPECT_TRUE(t.translation().isApprox(Eigen::Vector3d(p[0], p[1], p[2]), 1e-5))
        << t.translation().transpose();
    const Eigen::Quaterniond streamed(p[3], p[4], p[5], p[6]);
    EXPECT_NEAR(std::abs(Eigen::Quaterniond(t.linear()).dot(streamed)), 1.0, 1e-5);
    const Eigen::VectorXd g = model.g();
    for (int k = 0; k < kDoF; ++k) {
      EXPECT_NEAR(states.tau[k], g[k], 1e-3 + 1e-5 * std::abs(g[k])) << "joint " << k;
    }
  }
}

// With the gripper mounted the robot's torques carry its weight and its TCP pose follows
// the tool frame.
TEST_F(ModelTest, ToolPoseAndTorquesWithTheGripperMatchTheStreams) {
  Tool tools(*robot);
  tools.Switch("PlateGripper");
  struct SwitchBack {
    Tool& tools;
    ~SwitchBack() { tools.Switch("Flange"); }
  } switch_back{tools};
  Model model(*robot);
  for (std::size_t i = 1; i < kConfigurations.size(); ++i) {
    const RobotStates states = StatesAt(*sim, *robot, kConfigurations[i]);
    ASSERT_FALSE(states.q.empty());
    model.Update(states.q, kZeros);
    const Eigen::Isometry3d t = model.T("tool");
    const auto& p = states.tcp_pose;
    EXPECT_TRUE(t.translation().isApprox(Eigen::Vector3d(p[0], p[1], p[2]), 1e-5));
    EXPECT_NEAR(
        std::abs(Eigen::Quaterniond(t.linear()).dot(Eigen::Quaterniond(p[3], p[4], p[5], p[6]))),
        1.0, 1e-5);
    const Eigen::VectorXd g = model.g();
    for (int k = 0; k < kDoF; ++k) {
      EXPECT_NEAR(states.tau[k], g[k], 1e-3 + 1e-5 * std::abs(g[k])) << "joint " << k;
    }
  }
}

// The program of a user: read the robot's states each cycle, update, read every quantity.
TEST_F(ModelTest, UserLoopReadsEveryQuantityEachCycle) {
  Model model(*robot);
  for (int cycle = 0; cycle < 20; ++cycle) {
    const RobotStates s = robot->states().at(JointGroup::ARMS);
    model.Update(s.q, s.dq);
    const Eigen::MatrixXd m = model.M();
    EXPECT_TRUE(m.isApprox(m.transpose(), 1e-12));
    EXPECT_EQ(m.llt().info(), Eigen::Success);
    EXPECT_EQ(model.C().rows(), kDoF);
    EXPECT_EQ(model.g().size(), kDoF);
    EXPECT_EQ(model.J("flange").cols(), kDoF);
    EXPECT_EQ(model.dJ("flange").cols(), kDoF);
    EXPECT_TRUE(model.T("flange").linear().isUnitary(1e-9));
    std::this_thread::sleep_for(std::chrono::milliseconds(4));
  }
}

}  // namespace
}  // namespace norvak::oxa
