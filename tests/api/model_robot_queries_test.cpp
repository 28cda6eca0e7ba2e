// The model's queries that the robot answers, against the simulated controller:
// reachability, the manipulability scores and the contact data of the data stream; and the
// score function and the contact-list conversion on their own.
#include <array>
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

#include "api/model.h"
#include "api/model_impl.h"
#include "api/robot.h"
#include "sim/sim_robot.h"

namespace norvak::oxa {
namespace {

using norvak::sim::Channel;
using norvak::sim::FaultRule;

// ---- The score function ---------------------------------------------------------------------

TEST(ManipulabilityScoreTest, RisesPiecewiseLinearlyToOneHundred) {
  // NaN and both infinities feed the rows at the end of the table, where the score must still come
  // out as a plain number: EXPECT_NEAR against 0.0 or 100.0 fails on a NaN result.
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  // Each row gives an input x, the two thresholds and the expected score. The rows trace three
  // straight pieces and then a flat top: 0 to 20 up to x = 0.08, 20 to 40 up to `high`, 40 to 100
  // up to high + span, and 100 beyond. With high 0.15 and span 0.07, 0.04 lies halfway through the
  // first piece and scores 10, 0.115 halfway through the second scores 30, and 0.185 halfway
  // through the third scores 70.
  const struct {
    double x, high, span, score;
  } cases[] = {
      // Translational thresholds (0.15, 0.07).
      {0.0, 0.15, 0.07, 0.0},
      {0.04, 0.15, 0.07, 10.0},
      {0.08, 0.15, 0.07, 20.0},
      {0.115, 0.15, 0.07, 30.0},
      {0.15, 0.15, 0.07, 40.0},
      {0.185, 0.15, 0.07, 70.0},
      {0.22, 0.15, 0.07, 100.0},
      {0.5, 0.15, 0.07, 100.0},
      // Rotational thresholds (0.3, 0.45).
      {0.04, 0.3, 0.45, 10.0},
      {0.19, 0.3, 0.45, 30.0},
      {0.3, 0.3, 0.45, 40.0},
      {0.525, 0.3, 0.45, 70.0},
      {0.75, 0.3, 0.45, 100.0},
      {7.5, 0.3, 0.45, 100.0},
      {inf, 0.3, 0.45, 100.0},
      // Nothing below zero.
      {-0.01, 0.15, 0.07, 0.0},
      {-inf, 0.15, 0.07, 0.0},
      {nan, 0.15, 0.07, 0.0},
  };
  // The tolerance of 1e-12 leaves room only for rounding, so any wrong slope or offset on a piece
  // shows.
  for (const auto& c : cases) {
    EXPECT_NEAR(ManipulabilityScore(c.x, c.high, c.span), c.score, 1e-12)
        << "x = " << c.x << ", high = " << c.high;
  }
}

// std::nextafter(at, 0.0) is the largest double below `at`, so each pair compares the score just
// before a break point (0.08 and `high`) with the score at it; a step there would show as a
// difference far above 1e-9.
TEST(ManipulabilityScoreTest, IsContinuousAtItsBreakPoints) {
  for (const double high : {0.15, 0.3}) {
    for (const double at : {0.08, high}) {
      EXPECT_NEAR(ManipulabilityScore(std::nextafter(at, 0.0), high, 0.07),
                  ManipulabilityScore(at, high, 0.07), 1e-9);
    }
  }
}

// ---- Contact lists --------------------------------------------------------------------------

TEST(ContactListTest, ThreeFloatsMakeOneVector) {
  // An empty list gives no vectors rather than an error, since zero is a multiple of three.
  EXPECT_TRUE(_StdVec1dTo2d({}).empty());
  const auto two = _StdVec1dTo2d({1.5f, -2.0f, 0.25f, 4.0f, 5.0f, 6.0f});
  ASSERT_EQ(two.size(), 2u);
  // The inputs are exact in float, so EXPECT_EQ on doubles holds without a tolerance; the floats
  // are taken in order, three per vector.
  EXPECT_EQ(two[0], Eigen::Vector3d(1.5, -2.0, 0.25));
  EXPECT_EQ(two[1], Eigen::Vector3d(4.0, 5.0, 6.0));
  // Widened from single precision, not rounded to a decimal.
  EXPECT_EQ(_StdVec1dTo2d({0.1f, 0.0f, 0.0f})[0].x(), static_cast<double>(0.1f));
  // Every size not divisible by three must throw std::invalid_argument. A call that returns
  // records a failure, and any other exception type escapes the try and fails the test.
  for (const std::size_t size : {1u, 2u, 4u, 5u, 7u}) {
    try {
      _StdVec1dTo2d(std::vector<float>(size, 1.0f));
      ADD_FAILURE() << size << " floats accepted";
    } catch (const std::invalid_argument& e) {
      EXPECT_STREQ(e.what(), "_StdVec1dTo2d: Input size must be a multiple of 3.");
    }
  }
}

// ---- Against the simulated robot ------------------------------------------------------------

class ModelRobotQueriesTest : public ::testing::Test {
 protected:
  // One simulator, Robot and Model serve every test of the suite, so the connection is made once;
  // joint_groups {3, 4} gives the robot two arms, whose data fill ARM_1 and ARM_2 in the contact
  // tests.
  static void SetUpTestSuite() {
    norvak::sim::SimRobotOptions options = norvak::sim::SimRobotOptions::ForTests();
    options.joint_groups = {3, 4};  // two arms: ARM_1 and ARM_2
    shared_sim = new norvak::sim::SimRobot(options);
    shared_robot = new Robot(shared_sim->serial(), {"127.0.0.1"}, false);
    shared_model = new Model(*shared_robot);
  }
  // Deleted in the reverse order of creation, so the Model goes before the Robot it was built on
  // and the Robot before the simulator it connected to.
  static void TearDownTestSuite() {
    delete shared_model;
    delete shared_robot;
    delete shared_sim;
  }
  // The simulator outlives each test, so every test first undoes what an earlier one may have
  // left: injected faults, the reply hook on query 8, the data-stream hook and the recorded
  // requests. The request counts checked below rely on that last reset.
  void SetUp() override {
    sim = shared_sim;
    model = shared_model;
    sim->ClearFaults();
    sim->SetQueryReplyHook(8, nullptr);
    sim->SetBasicDataHook(nullptr);
    sim->ClearRecords();
  }

  // Owned by the suite: set in SetUpTestSuite and freed in TearDownTestSuite.
  static inline norvak::sim::SimRobot* shared_sim = nullptr;
  static inline Robot* shared_robot = nullptr;
  static inline Model* shared_model = nullptr;
  // Per-test copies of the shared pointers, used by the test bodies.
  norvak::sim::SimRobot* sim = nullptr;
  Model* model = nullptr;
};

TEST_F(ModelRobotQueriesTest, ReachableAsksTheRobotAndReturnsItsAnswer) {
  // Values a float holds exactly: the robot's answer comes back in single precision.
  const std::vector<double> seed = {0.125, -0.25, 0.375, 1.25, 0.0, 0.5, -0.25};
  // The simulator reaches every point within 1 m and echoes the seed as its solution.
  const auto near = model->reachable({0.4, 0.1, 0.5, 1, 0, 0, 0}, seed, true);
  // The target (0.4, 0.1, 0.5) is about 0.65 m from the origin (the square root of 0.42), inside
  // the 1 m the simulator reaches, so the answer is true and the solution equals the seed.
  EXPECT_TRUE(near.first);
  EXPECT_EQ(near.second, seed);
  // (1.5, 0, 0.5) lies about 1.58 m away, beyond 1 m, so the robot answers unreachable.
  const auto far = model->reachable({1.5, 0.0, 0.5, 1, 0, 0, 0}, seed, false);
  EXPECT_FALSE(far.first);

  // Operation 10 carries each reachability query. Its one integer is reachable's third argument
  // (true sent as 1, false as 0), and its 14 floats are the 7 pose values followed by the 7 seed
  // values, so float_args[7] is the first seed value.
  const auto requests = sim->operation_requests(10);
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].int_args, std::vector<int32_t>{1});
  EXPECT_EQ(requests[1].int_args, std::vector<int32_t>{0});
  ASSERT_EQ(requests[0].float_args.size(), 14u);
  EXPECT_EQ(requests[0].float_args[0], 0.4f);
  EXPECT_EQ(requests[0].float_args[7], 0.125f);
}

TEST_F(ModelRobotQueriesTest, ReachableChecksTheSeedAndTheReply) {
  // Seeds of 0, 6 and 8 values against a DoF of 7 are refused with std::invalid_argument before
  // any request leaves, as the zero count after the loop shows.
  for (const std::size_t size : {0u, 6u, 8u}) {
    try {
      model->reachable({0.4, 0, 0.5, 1, 0, 0, 0}, std::vector<double>(size, 0.0), false);
      ADD_FAILURE() << size << " seed positions accepted";
    } catch (const std::invalid_argument& e) {
      EXPECT_STREQ(e.what(),
                   "[norvak::oxa::Model::reachable] Size of input vector [seed_positions] does "
                   "not match robot DoF");
    }
  }
  EXPECT_EQ(sim->request_count(Channel::kOperations, 10), 0u);

  // A refused reply and a reply whose containers are too short must both end as the same
  // runtime_error. Clearing the faults after each kind leaves only the next kind's fault on
  // operation 10.
  for (const auto kind : {FaultRule::Kind::kRefuse, FaultRule::Kind::kShortContainers}) {
    sim->InjectFault(Channel::kOperations, 10, {kind});
    try {
      model->reachable({0.4, 0, 0.5, 1, 0, 0, 0}, std::vector<double>(7, 0.0), false);
      ADD_FAILURE() << "a bad reply was taken";
    } catch (const std::runtime_error& e) {
      EXPECT_STREQ(e.what(), "[norvak::oxa::Model::reachable] No reply from the robot");
    }
    sim->ClearFaults();
  }
}

// The request carries single-precision reals: NaN, infinities and finite values beyond a float
// never reach the robot, which would answer a NaN seed as reachable at NaN joint positions.
TEST_F(ModelRobotQueriesTest, ReachableRefusesRealsThatCannotTravelAsFloats) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  const std::string not_finite = "contains value that is not a finite number";
  const std::string too_large = "contains value outside the valid range";
  // in_seed picks the array to spoil and index the position in it. -1e39 and 3.5e38 are finite
  // doubles above the largest float (about 3.4e38), so they must be refused as out of range, while
  // NaN and the infinities are refused as not finite.
  const struct {
    bool in_seed;  // else in the pose
    std::size_t index;
    double value;
    std::string message;
  } cases[] = {
      {false, 0, nan, "[pose] " + not_finite},
      {false, 3, inf, "[pose] " + not_finite},
      {false, 6, -1e39, "[pose] " + too_large},
      {true, 0, nan, "[seed_positions] " + not_finite},
      {true, 6, -inf, "[seed_positions] " + not_finite},
      {true, 3, 3.5e38, "[seed_positions] " + too_large},
  };
  // Each case starts from a valid pose and seed and spoils one value, so the message names exactly
  // the one bad input.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message + " at " + std::to_string(c.index));
    std::array<double, 7> pose = {0.4, 0.1, 0.5, 1, 0, 0, 0};
    std::vector<double> seed(7, 0.25);
    (c.in_seed ? seed[c.index] : pose[c.index]) = c.value;
    try {
      model->reachable(pose, seed, false);
      ADD_FAILURE() << "accepted";
    } catch (const std::invalid_argument& e) {
      EXPECT_EQ(std::string(e.what()),
                "[norvak::oxa::Model::reachable] Input parameter " + c.message);
    }
  }
  // None of the six calls reached the robot.
  EXPECT_EQ(sim->request_count(Channel::kOperations, 10), 0u);
}

TEST_F(ModelRobotQueriesTest, ConfigurationScoreUsesTheThirdValueOfEachVector) {
  const struct {
    float translational, rotational;
    double first, second;
  } cases[] = {
      {0.04f, 0.04f, 10.0, 10.0},
      {0.15f, 0.3f, 40.0, 40.0},
      {0.5f, 0.75f, 100.0, 100.0},
      {-1.0f, 0.19f, 0.0, 30.0},
  };
  for (const auto& c : cases) {
    sim->SetQueryReplyHook(8, [c](const auto&, norvak_vyk_msgs::msg::RPCReply& reply) {
      // Entries 0 and 1 unused; 2-4 the first vector, 5-7 the second; only 4 and 7 count.
      reply.float_container = {9.0f, 9.0f, 9.0f, 9.0f, c.translational, 9.0f, 9.0f, c.rotational};
    });
    const auto score = model->configuration_score();
    // The tolerance is 1e-5 because the inputs travel as floats: 0.15f is not exactly 0.15, so the
    // score at a break point is only close to 40.
    EXPECT_NEAR(score.first, c.first, 1e-5);
    EXPECT_NEAR(score.second, c.second, 1e-5);
  }
  // The hook is removed before the fault is injected, so the refusal decides the call, not a
  // hooked reply.
  sim->SetQueryReplyHook(8, nullptr);
  sim->InjectFault(Channel::kDataQuery, 8, {FaultRule::Kind::kRefuse});
  try {
    model->configuration_score();
    ADD_FAILURE() << "a refused query gave a score";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "[norvak::oxa::Model::configuration_score] No reply from the robot");
  }
}

// The contact lists of the k-th joint group come from the k-th joint data of the sample.
TEST_F(ModelRobotQueriesTest, ContactDataPerJointGroup) {
  // The hook edits every streamed sample. The first joint data gets two positions and one force,
  // and the second gets none and two forces, so the expected sizes tell the groups apart.
  sim->SetBasicDataHook([](norvak_vyk_msgs::msg::AllBasicStreamData& s) {
    s.joint_data[0].link_contact_pos = {0.1f, 0.2f, 0.3f, 0.4f, 0.5f, 0.6f};
    s.joint_data[0].link_contact_force = {1.0f, 2.0f, 3.0f};
    s.joint_data[1].link_contact_pos = {};
    s.joint_data[1].link_contact_force = {-4.0f, 5.0f, -6.0f, 7.0f, 8.0f, 9.0f};
  });
  // The stream reaches the model asynchronously, so samples from before the hook may still be
  // read. The loop polls for up to 3 s until both maps show the hooked sizes, and the assertions
  // after it report whatever was read last.
  std::map<JointGroup, std::vector<Eigen::Vector3d>> positions, forces;
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(3);
  do {
    positions = model->multi_contact_positions();
    forces = model->multi_contact_forces();
    if (positions.size() == 2 && positions.begin()->second.size() == 2 && forces.size() == 2 &&
        forces.begin()->second.size() == 1) {
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  } while (std::chrono::steady_clock::now() < end);

  ASSERT_EQ(positions.size(), 2u);
  // The map's first key is ARM_1, the group filled from joint_data[0].
  EXPECT_EQ(positions.begin()->first, JointGroup::ARM_1);
  ASSERT_EQ(positions.at(JointGroup::ARM_1).size(), 2u);
  // 0.4f, 0.5f and 0.6f are widened from float on both sides, so exact equality holds.
  EXPECT_EQ(positions.at(JointGroup::ARM_1)[1],
            Eigen::Vector3d(0.4f, 0.5f, static_cast<double>(0.6f)));
  EXPECT_TRUE(positions.at(JointGroup::ARM_2).empty());
  ASSERT_EQ(forces.size(), 2u);
  ASSERT_EQ(forces.at(JointGroup::ARM_1).size(), 1u);
  EXPECT_EQ(forces.at(JointGroup::ARM_1)[0], Eigen::Vector3d(1.0, 2.0, 3.0));
  ASSERT_EQ(forces.at(JointGroup::ARM_2).size(), 2u);
  EXPECT_EQ(forces.at(JointGroup::ARM_2)[0], Eigen::Vector3d(-4.0, 5.0, -6.0));
}

TEST_F(ModelRobotQueriesTest, ContactListsOfAWrongLengthAreRefused) {
  // Five floats, not a multiple of three, in the second group's positions only.
  sim->SetBasicDataHook([](norvak_vyk_msgs::msg::AllBasicStreamData& s) {
    s.joint_data[1].link_contact_pos = {1.0f, 2.0f, 3.0f, 4.0f, 5.0f};
  });
  std::string message;
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(3);
  // Calls return normally until a hooked sample arrives; from then on multi_contact_positions
  // throws. The loop keeps the first message, or gives up after 3 s with an empty one.
  while (message.empty() && std::chrono::steady_clock::now() < end) {
    try {
      model->multi_contact_positions();
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    } catch (const std::invalid_argument& e) {
      message = e.what();
    }
  }
  EXPECT_EQ(message, "_StdVec1dTo2d: Input size must be a multiple of 3.");
  // The forces of the same sample are fine.
  EXPECT_EQ(model->multi_contact_forces().size(), 2u);
}

// The robot is connected in lite mode to its own default simulator. The contact queries give empty
// maps, while joint_names still lists seven joints.
TEST(ModelLiteRobotTest, ContactQueriesOfALiteRobotAreEmpty) {
  norvak::sim::SimRobot sim;
  Robot robot(sim.serial(), {"127.0.0.1"}, false, /*lite=*/true);
  Model model(robot);
  EXPECT_TRUE(model.multi_contact_positions().empty());
  EXPECT_TRUE(model.multi_contact_forces().empty());
  EXPECT_EQ(model.joint_names().size(), 7u);
}

}  // namespace
}  // namespace norvak::oxa
