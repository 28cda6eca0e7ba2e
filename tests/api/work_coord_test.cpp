// Work coordinates end-to-end against the simulated controller, and the accessory frame's
// construction checks.
#include "api/work_coord.h"

#include <array>
#include <cmath>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "api/accessory.h"
#include "tests/api/single_precision.h"
#include "tests/api/tool_fixture.h"

namespace norvak::oxa::test {
namespace {

using Pose = std::array<double, kPoseSize>;
// kTag is the shared opening of every expected message; a test appends the operation and "] ", so
// kTag + "Add" + "] " gives "[norvak::oxa::WorkCoord::Add] ".
constexpr const char* kTag = "[norvak::oxa::WorkCoord::";

// Gives each test a new WorkCoord on the shared robot, whose simulated controller starts with the
// work coordinates "Table" and "Fixture", in that order.
class WorkCoordTest : public SharedRobotFixture {
 protected:
  void SetUp() override {
    SharedRobotFixture::SetUp();
    // Runs after the base SetUp because that call is what provides *robot.
    work_coord = std::make_unique<WorkCoord>(*robot);
  }
  std::unique_ptr<WorkCoord> work_coord;
};

TEST_F(WorkCoordTest, AddedWorkCoordinateIsListedReadUpdatedAndRemoved) {
  // New entries are listed after the two initial ones, in the order they were added.
  EXPECT_EQ(work_coord->list(), (std::vector<std::string>{"Table", "Fixture"}));
  const Pose pose{0.1, -0.2, 0.3, 0.7071067811865476, 0.0, 0.7071067811865476, 0.1};
  work_coord->Add("Conveyor", pose);
  EXPECT_EQ(work_coord->list(), (std::vector<std::string>{"Table", "Fixture", "Conveyor"}));
  EXPECT_TRUE(work_coord->exist("Conveyor"));
  // The pose is read back through single precision, so it is compared with NearestFloats(pose); a
  // value such as 0.7071067811865476 does not come back as the same double.
  EXPECT_EQ(work_coord->pose("Conveyor"), NearestFloats(pose));
  // The last request on operation 50 carries the name as its only string, the kPoseSize pose
  // values as floats, and no integers.
  const auto request = sim->operation_requests(50).back();
  EXPECT_EQ(request.string_args, std::vector<std::string>{"Conveyor"});
  EXPECT_EQ(request.float_args.size(), kPoseSize);
  EXPECT_TRUE(request.int_args.empty());

  // Every value here is exact in single precision, so the read-back equals the doubles without
  // NearestFloats.
  const Pose moved{1.0, 2.0, 3.0, 1.0, 0.0, 0.0, 0.0};
  work_coord->Update("Conveyor", moved);
  EXPECT_EQ(work_coord->pose("Conveyor"), moved);
  // Reads the simulator's own record, so this check does not depend on pose().
  std::array<float, 7> stored{};
  ASSERT_TRUE(sim->work_coord_pose("Conveyor", stored));
  EXPECT_EQ(stored[2], 3.0f);

  work_coord->Remove("Conveyor");
  EXPECT_FALSE(work_coord->exist("Conveyor"));
  // Remove's request on operation 52 carries no pose values.
  EXPECT_EQ(sim->operation_requests(52).back().float_args.size(), 0u);
}

// Names must match exactly, including letter case and trailing spaces; each mismatch is an
// invalid_argument raised before any request.
TEST_F(WorkCoordTest, NamesAreComparedExactly) {
  // (operation, name, expected message after the tag)
  struct Case {
    std::string op, name, message;
  };
  // Each name differs from "Table" only by case or a trailing space, or is empty. Add refuses the
  // exact duplicate.
  const std::vector<Case> cases = {
      {"Add", "Table", "The specified work coordinate [Table] already exists"},
      {"Update", "table", "The specified work coordinate [table] does not exist"},
      {"Update", "Table ", "The specified work coordinate [Table ] does not exist"},
      {"Remove", "TABLE", "The specified work coordinate [TABLE] does not exist"},
      {"Remove", "", "The specified work coordinate [] does not exist"},
  };
  const Pose pose{0, 0, 0, 1, 0, 0, 0};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.op + " [" + c.name + "]");
    // The map is rebuilt on every pass so its lambdas see the current c; at(c.op) picks the call
    // that case names.
    const std::map<std::string, std::function<void()>> calls = {
        {"Add", [&] { work_coord->Add(c.name, pose); }},
        {"Update", [&] { work_coord->Update(c.name, pose); }},
        {"Remove", [&] { work_coord->Remove(c.name); }},
    };
    EXPECT_EQ(Thrown(calls.at(c.op)),
              Expected<std::invalid_argument>(kTag + c.op + "] " + c.message));
  }
  // No request reached operations 50, 51 or 52, so every refusal happened before sending.
  EXPECT_EQ(Sent(50) + Sent(51) + Sent(52), 0u);
  EXPECT_FALSE(work_coord->exist(""));
}

// A zero byte would end the name on the wire: the robot would act on the text before it (an
// existing work coordinate, or a new one under a shorter name).
TEST_F(WorkCoordTest, NamesWithAZeroByteAreRefusedBeforeAnythingIsSent) {
  const Pose pose{0, 0, 0, 1, 0, 0, 0};
  // The explicit length keeps the zero byte and the "x" after it; building the string from the
  // literal alone would stop at the zero.
  const std::string new_name("New\0x", 5);
  // The text before the zero is an existing name, so a truncated request would act on "Table".
  const std::string listed_name("Table\0x", 7);
  struct Case {
    std::string op, name;
    std::function<void()> call;
  };
  const std::vector<Case> cases = {
      {"Add", new_name, [&] { work_coord->Add(new_name, pose); }},
      {"Update", listed_name, [&] { work_coord->Update(listed_name, pose); }},
      {"Remove", listed_name, [&] { work_coord->Remove(listed_name); }},
      {"pose", listed_name, [&] { work_coord->pose(listed_name); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.op);
    // The message shows the zero byte as the two characters backslash and 0, so the expected text
    // is rebuilt in that escaped form.
    const std::string shown = c.name == new_name ? "New\\0x" : "Table\\0x";
    EXPECT_EQ(Thrown(c.call), Expected<std::invalid_argument>(
                                  kTag + c.op + "] The specified work coordinate [" + shown +
                                  "] contains a character that is not allowed (NUL)"));
  }
  // None of the five operations 50 to 54 saw a request for any of the four calls.
  for (uint16_t id : {50, 51, 52, 53, 54}) EXPECT_EQ(Sent(id), 0u) << id;
  // Read from the simulator: the robot's list is unchanged, not only the accessory's view.
  EXPECT_EQ(sim->work_coords(), (std::vector<std::string>{"Table", "Fixture"}));
  EXPECT_FALSE(work_coord->exist(new_name));
}

// Once the robot reports NRT_PLAN_EXECUTION, every change is refused with a logic_error.
TEST_F(WorkCoordTest, ChangesOutsideIdleModeSendNothing) {
  sim->SetCtrlMode(7);
  // Waits up to 3 s for the mode set in the simulator to show through robot->mode().
  ASSERT_TRUE(WaitUntil([&] { return robot->mode() == Mode::NRT_PLAN_EXECUTION; }, 3s));
  const Pose pose{0, 0, 0, 1, 0, 0, 0};
  EXPECT_EQ(Thrown([&] { work_coord->Add("New", pose); }),
            Expected<std::logic_error>("[norvak::oxa::WorkCoord::Add] Robot is not in IDLE mode"));
  // "Missing" would otherwise give "does not exist", so the mode check comes before the name
  // check.
  EXPECT_EQ(
      Thrown([&] { work_coord->Update("Missing", pose); }),
      Expected<std::logic_error>("[norvak::oxa::WorkCoord::Update] Robot is not in IDLE mode"));
  EXPECT_EQ(
      Thrown([&] { work_coord->Remove("Table"); }),
      Expected<std::logic_error>("[norvak::oxa::WorkCoord::Remove] Robot is not in IDLE mode"));
  // Nothing was sent on operation 54, so none of the refused calls reached the existence lookup
  // that list and exist use.
  EXPECT_EQ(Sent(54), 0u);
  EXPECT_EQ(sim->work_coords(), (std::vector<std::string>{"Table", "Fixture"}));
}

TEST_F(WorkCoordTest, PosesThatAreNotFiniteInSinglePrecisionAreRefusedBeforeAnythingIsSent) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  const std::string not_finite =
      "Input parameter [pose] contains value that is not a finite number";
  // A finite value beyond single precision is a number outside the range the robot takes.
  const std::string outside = "Input parameter [pose] contains value outside the valid range";
  // NaN and the infinities give one message. ±1e39 and 1e300 are finite but above the largest
  // float, about 3.4e38, and give the other.
  const std::vector<std::pair<double, std::string>> cases = {
      {nan, not_finite}, {inf, not_finite}, {-inf, not_finite},
      {1e39, outside},   {-1e39, outside},  {1e300, outside},
  };
  for (const auto& [bad, message] : cases) {
    // Positions 0, 3 and 6 are the first, fourth and last of the kPoseSize values, so no single
    // slot is skipped.
    for (std::size_t i : {0u, 3u, 6u}) {
      SCOPED_TRACE(std::to_string(bad) + " at " + std::to_string(i));
      Pose pose{0, 0, 0, 1, 0, 0, 0};
      pose[i] = bad;
      EXPECT_EQ(Thrown([&] { work_coord->Add("New", pose); }),
                Expected<std::invalid_argument>("[norvak::oxa::WorkCoord::Add] " + message));
      EXPECT_EQ(Thrown([&] { work_coord->Update("Table", pose); }),
                Expected<std::invalid_argument>("[norvak::oxa::WorkCoord::Update] " + message));
    }
  }
  // Both Add and Update refuse before sending anything on 50, 51 or 54.
  EXPECT_EQ(Sent(54) + Sent(50) + Sent(51), 0u);
  // The largest single-precision value still travels.
  Pose edge{std::numeric_limits<float>::max(), 0, 0, 1, 0, 0, 0};
  // The largest float is exact in double precision, so it comes back unchanged.
  work_coord->Add("Edge", edge);
  EXPECT_EQ(work_coord->pose("Edge")[0], std::numeric_limits<float>::max());
  work_coord->Remove("Edge");
}

// FitsFloat is true only for values that round to a finite float, so the cut-off lies above the
// largest float itself.
TEST(SinglePrecisionRangeTest, ValuesThatRoundToAnInfinityDoNotFit) {
  const double first_infinite = 0x1.ffffffp127;  // halfway between the largest float and 2^128
  const double largest = std::numeric_limits<float>::max();
  const std::vector<std::pair<double, bool>> cases = {
      {0.0, true},
      {largest, true},
      {-largest, true},
      {std::nextafter(first_infinite, 0.0), true},  // still rounds to the largest float
      {first_infinite, false},
      {-first_infinite, false},
      {1e39, false},
      {std::numeric_limits<double>::max(), false},
      {std::numeric_limits<double>::infinity(), false},
      {std::numeric_limits<double>::quiet_NaN(), false},
  };
  // NaN and both infinities fail, as do values whose nearest float would be infinite.
  for (const auto& [value, fits] : cases) {
    EXPECT_EQ(accessory::FitsFloat(value), fits) << value;
  }
}

TEST_F(WorkCoordTest, RobotFailuresAreReportedWithTheTagOfTheFailedStep) {
  // pose makes no existence check: the robot refuses the unlisted name.
  EXPECT_EQ(Thrown([&] { work_coord->pose("Missing"); }),
            Expected<std::runtime_error>("[norvak::oxa::WorkCoord::pose] No reply from the robot"));
  // One request on 53 and none on 54: pose went straight to the robot without a list lookup.
  EXPECT_EQ(Sent(53), 1u);
  EXPECT_EQ(Sent(54), 0u);

  // With requests on 54 refused, list and exist fail. Remove fails under exist's tag because its
  // existence lookup is the step that failed.
  sim->InjectFault(Channel::kOperations, 54, {FaultRule::Kind::kRefuse});
  EXPECT_EQ(Thrown([&] { work_coord->list(); }),
            Expected<std::runtime_error>("[norvak::oxa::WorkCoord::list] No reply from the robot"));
  EXPECT_EQ(
      Thrown([&] { work_coord->exist("Table"); }),
      Expected<std::runtime_error>("[norvak::oxa::WorkCoord::exist] No reply from the robot"));
  EXPECT_EQ(
      Thrown([&] { work_coord->Remove("Table"); }),
      Expected<std::runtime_error>("[norvak::oxa::WorkCoord::exist] No reply from the robot"));
  // Clears the faults so the next fault is the only one active for its call.
  sim->ClearFaults();

  // A refused Add request is reported as a delivery failure, not as a missing reply.
  sim->InjectFault(Channel::kOperations, 50, {FaultRule::Kind::kRefuse});
  EXPECT_EQ(
      Thrown([&] {
        work_coord->Add("New", Pose{0, 0, 0, 1, 0, 0, 0});
      }),
      Expected<std::runtime_error>("[norvak::oxa::WorkCoord::Add] Failed to deliver the request"));
  // With the kShortContainers fault on 53, pose("Table") fails with the same message as an
  // unlisted name.
  sim->InjectFault(Channel::kOperations, 53, {FaultRule::Kind::kShortContainers});
  EXPECT_EQ(Thrown([&] { work_coord->pose("Table"); }),
            Expected<std::runtime_error>("[norvak::oxa::WorkCoord::pose] No reply from the robot"));
}

// A stand-in for the Robot's private implementation, to reach the frame's construction
// checks that a connected Robot never fails.
struct FakeRobotImpl {
  // Left empty in the second case so that Attach finds an implementation without a client.
  std::shared_ptr<norvak::oxa_impl::OXAClient> client;
  int robot_model = 0;
  std::map<int, std::string> model_names;
};

// An empty implementation pointer and one without a client give two different runtime_errors, each
// tagged with the name passed to Attach.
TEST_F(WorkCoordTest, FrameRefusesARobotWithoutImplementationOrClient) {
  std::unique_ptr<FakeRobotImpl> none;
  EXPECT_EQ(
      Thrown([&] { accessory::Attach("WorkCoord", none, *robot); }),
      Expected<std::runtime_error>("[norvak::oxa::WorkCoord] pimpl of Robot instance is empty"));
  auto without_client = std::make_unique<FakeRobotImpl>();
  // The tag comes from the name argument, here "Tool", not from the calling class.
  EXPECT_EQ(Thrown([&] { accessory::Attach("Tool", without_client, *robot); }),
            Expected<std::runtime_error>("[norvak::oxa::Tool] Failed to access Robot instance"));
}

using WorkCoordOwnRobotTest = AccessoryFixture;

// The WorkCoord still answers list and pose after the Robot it was built from is destroyed.
TEST_F(WorkCoordOwnRobotTest, AccessoryKeepsTheClientCoreAfterTheRobotIsGone) {
  auto work_coord = std::make_unique<WorkCoord>(*robot);
  robot.reset();
  EXPECT_EQ(work_coord->list(), (std::vector<std::string>{"Table", "Fixture"}));
  // The simulator's "Table" pose starts with 0.5, which is exact as a float.
  EXPECT_EQ(work_coord->pose("Table")[0], 0.5f);
}

}  // namespace
}  // namespace norvak::oxa::test
