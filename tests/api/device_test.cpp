// Devices end-to-end against the simulated controller: the device list snapshot, status,
// parameters of every value kind, enabling and disabling, and typed commands (their exact
// encoding, the parameters they change, refused names and refused requests).
#include "api/device.h"

#include <cstdint>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "api/robot.h"
#include "sim/sim_robot.h"
#include "tests/api/robot_fixture.h"

namespace norvak::oxa {
namespace {

using norvak::sim::Channel;
using norvak::sim::FaultRule;
using norvak::sim::kConveyorDevice;
using norvak::sim::kGripperDevice;
using test::kLoopback;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

// Each test starts the simulator, connects the robot and only then builds the Device, which takes
// its device list from the connected robot at that point. A test that must see a device added
// later builds a second Device instead of reusing `device`.
class DeviceTest : public test::ConnectedRobotTest {
 protected:
  void SetUp() override {
    StartSim();
    ConnectRobot();
    device = std::make_unique<Device>(*robot);
  }

  // Counts the requests with procedure `id` that the simulator received on the operations channel.
  // The tests use 40 for the device list, 41 for enable and disable, 42 for commands, 43 for
  // parameters and 45 for status.
  std::size_t Requests(uint16_t id) const { return sim->request_count(Channel::kOperations, id); }

  std::unique_ptr<Device> device;
};

TEST_F(DeviceTest, ListIsTheSnapshotTakenAtConstruction) {
  // The order is the robot's listing order, gripper before conveyor, not sorted.
  EXPECT_THAT(device->list(), ElementsAre(kGripperDevice, kConveyorDevice));
  EXPECT_TRUE(device->exist(kConveyorDevice));
  EXPECT_FALSE(device->exist("conveyor-1"));  // names compare exactly
  EXPECT_FALSE(device->exist(std::string(kConveyorDevice) + " "));

  // A device the robot lists later is unknown to this object, known to a new one.
  sim->SetDeviceParam("Late-1", "speed", {}, {1.0f}, {});
  // The fixture's Device was built before Late-1 existed, so Late-1 stays unknown to it and every
  // call with that name is refused locally.
  EXPECT_FALSE(device->exist("Late-1"));
  try {
    device->Enable("Late-1");
    FAIL() << "no exception";
  } catch (const std::invalid_argument& e) {
    EXPECT_STREQ(e.what(),
                 "[norvak::oxa::Device::Enable] The specified device [Late-1] does not exist");
  }
  // The refusal happens before any request: procedure 41 was never sent.
  EXPECT_EQ(Requests(41), 0u);
  EXPECT_TRUE(Device(*robot).exist("Late-1"));
}

TEST_F(DeviceTest, EveryOperationChecksTheNameBeforeAnyRemoteCall) {
  const std::map<std::string, std::function<void()>> ops = {
      {"enabled", [&] { device->enabled("Nope"); }},
      {"connected", [&] { device->connected("Nope"); }},
      {"params", [&] { device->params("Nope"); }},
      {"Enable", [&] { device->Enable("Nope"); }},
      {"Disable", [&] { device->Disable("Nope"); }},
      {"Command",
       [&] {
         device->Command("Nope", {{"speed", 1.0}});
       }},
  };
  // Clears the requests recorded during SetUp, so the emptiness check at the end covers only these
  // six calls.
  sim->ClearRecords();
  for (const auto& [op, call] : ops) {
    SCOPED_TRACE(op);
    try {
      call();
      ADD_FAILURE() << "no exception";
    } catch (const std::invalid_argument& e) {
      // The message embeds the method's own name, which is why each map key must spell the method
      // exactly.
      EXPECT_EQ(e.what(),
                "[norvak::oxa::Device::" + op + "] The specified device [Nope] does not exist");
    }
  }
  EXPECT_TRUE(sim->operation_requests().empty());
}

TEST_F(DeviceTest, StatusFollowsEnableDisableAndTheRobot) {
  EXPECT_FALSE(device->enabled(kGripperDevice));
  EXPECT_TRUE(device->connected(kGripperDevice));
  device->Enable(kGripperDevice);
  EXPECT_TRUE(sim->device_enabled(kGripperDevice));
  EXPECT_TRUE(device->enabled(kGripperDevice));
  // Enable sends int 1 and the device name; Disable later sends int 0 through the same procedure.
  EXPECT_THAT(sim->operation_requests(41).back().int_args, ElementsAre(1));
  EXPECT_THAT(sim->operation_requests(41).back().string_args, ElementsAre(kGripperDevice));

  // Unplugging changes only the connected flag; the enabled flag keeps its last value.
  sim->SetDeviceConnected(kGripperDevice, false);
  const std::size_t before = Requests(45);
  EXPECT_TRUE(device->enabled(kGripperDevice));
  EXPECT_FALSE(device->connected(kGripperDevice));
  // Both answers come from fresh procedure 45 requests, one per query, so neither flag is cached
  // in the Device.
  EXPECT_EQ(Requests(45), before + 2);  // each flag asks anew

  device->Disable(kGripperDevice);
  EXPECT_THAT(sim->operation_requests(41).back().int_args, ElementsAre(0));
  EXPECT_FALSE(device->enabled(kGripperDevice));

  // The robot refuses to enable a device that is not connected.
  try {
    // The gripper is disabled and disconnected here, so the robot refuses the request. The refusal
    // surfaces as a runtime_error with the delivery message, and the simulator's flag stays off.
    device->Enable(kGripperDevice);
    FAIL() << "no exception";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "[norvak::oxa::Device::Enable] Failed to deliver the request");
  }
  EXPECT_FALSE(sim->device_enabled(kGripperDevice));
}

TEST_F(DeviceTest, RefusedQueriesThrowTheirOwnMessages) {
  // The same default fault on each procedure gives different messages. The status queries on 45
  // report no reply, while params on 43 and Disable on 41 report a failed delivery.
  sim->InjectFault(Channel::kOperations, 45, FaultRule{});
  sim->InjectFault(Channel::kOperations, 43, FaultRule{});
  sim->InjectFault(Channel::kOperations, 41, FaultRule{});
  const std::vector<std::pair<std::function<void()>, std::string>> cases = {
      {[&] { device->enabled(kConveyorDevice); },
       "[norvak::oxa::Device::enabled] No reply from the robot"},
      {[&] { device->connected(kConveyorDevice); },
       "[norvak::oxa::Device::connected] No reply from the robot"},
      {[&] { device->params(kConveyorDevice); },
       "[norvak::oxa::Device::params] Failed to deliver the request"},
      {[&] { device->Disable(kConveyorDevice); },
       "[norvak::oxa::Device::Disable] Failed to deliver the request"},
  };
  for (const auto& [call, message] : cases) {
    try {
      call();
      ADD_FAILURE() << "no exception for " << message;
    } catch (const std::runtime_error& e) {
      EXPECT_EQ(e.what(), message);
    }
  }
}

TEST_F(DeviceTest, ParamsHoldEveryValueKindAndLeaveOutWhatTheRobotDoesNotReport) {
  // The speed is stored in single precision, so it is compared with 0.2f widened to double, not
  // with the double 0.2.
  const std::map<std::string, DeviceParamValue> expected = {
      {"firmware", std::string("1.4.2")},
      {"labels", std::vector<std::string>{"in", "out"}},
      {"limits", std::vector<double>{0.0, 1.5, 3.0}},
      {"speed", static_cast<double>(0.2f)},
      {"zoneCount", 4},
  };
  EXPECT_EQ(device->params(kConveyorDevice), expected);  // "curve" refused, "note" empty
  const auto gripper = device->params(kGripperDevice);
  EXPECT_EQ(gripper.size(), 7u);
  EXPECT_EQ(gripper.at("model"), DeviceParamValue(std::string("PG-85")));

  // A parameter whose three value lists are all empty produces no entry, so the device's map is
  // empty.
  sim->SetDeviceParam("Bare-1", "x", {}, {}, {});
  EXPECT_TRUE(Device(*robot).params("Bare-1").empty());
}

TEST_F(DeviceTest, CommandSendsEveryKindTaggedInKeyOrderAndChangesTheParameters) {
  device->Enable(kConveyorDevice);
  // Inserted out of order: the entries travel in byte-wise key order ('B' before 'l').
  std::map<std::string, DeviceCommandValue> commands;
  commands["zoneCount"] = 6;
  commands["speed"] = 0.1;
  commands["Bypass"] = true;
  device->Command(kConveyorDevice, commands);

  // Each entry becomes `name<kind>` in string_args, with int_args and float_args at the same
  // index. Bypass true gives 1 and 0.0f, speed 0.1 gives 0 and 0.1f, and zoneCount 6 gives 6 and
  // 0.0f. The device name travels alone in long_string_args.
  const auto sent = sim->operation_requests(42).back();
  ASSERT_EQ(sent.long_string_args.size(), 1u);
  EXPECT_EQ(sent.long_string_args[0].to_string(), kConveyorDevice);
  EXPECT_TRUE(sent.string_args.size() == 3 && sent.joint_groups.empty());
  EXPECT_THAT(sent.string_args, ElementsAre("Bypass<bool>", "speed<double>", "zoneCount<int>"));
  EXPECT_THAT(sent.int_args, ElementsAre(1, 0, 6));
  EXPECT_THAT(sent.float_args, ElementsAre(0.0f, 0.1f, 0.0f));

  // Reading the parameters back shows the command took effect, with the speed narrowed to single
  // precision.
  const auto params = device->params(kConveyorDevice);
  EXPECT_EQ(params.at("zoneCount"), DeviceParamValue(6));
  EXPECT_EQ(params.at("speed"), DeviceParamValue(static_cast<double>(0.1f)));

  // An empty map still sends the device name, with empty lists.
  device->Command(kConveyorDevice, {});
  const auto empty = sim->operation_requests(42).back();
  EXPECT_EQ(empty.long_string_args.size(), 1u);
  EXPECT_TRUE(empty.string_args.empty() && empty.int_args.empty() && empty.float_args.empty());
}

TEST_F(DeviceTest, CommandKeysCannotForgeAKindOrAnotherEntry) {
  device->Enable(kConveyorDevice);
  // Clears the records so that the zero count at the end covers only these commands.
  sim->ClearRecords();
  // Each would reach the robot as a key that reads as another kind or name: "speed<int>"
  // tagged "<double>", or a text cut at its zero byte.
  const std::vector<std::string> keys = {"zoneCount<int>",
                                         "speed<double",
                                         "a>b",
                                         "<bool>",
                                         std::string("zoneCount<int>\0", 15),
                                         std::string("speed\0", 6)};
  for (const std::string& key : keys) {
    SCOPED_TRACE(key);
    try {
      // A valid speed entry is sent beside each bad key. The whole map is refused, so neither
      // entry reaches the robot.
      device->Command(kConveyorDevice, {{"speed", 0.5}, {key, 3}});
      ADD_FAILURE() << "no exception";
    } catch (const std::invalid_argument& e) {
      EXPECT_THAT(e.what(), HasSubstr("[norvak::oxa::Device::Command] Input parameter [commands] "
                                      "contains key ["));
    }
  }
  EXPECT_EQ(Requests(42), 0u);
  // The speed still holds its initial 0.2f, which shows the valid entry was not applied either.
  EXPECT_EQ(device->params(kConveyorDevice).at("speed"),
            DeviceParamValue(static_cast<double>(0.2f)));
}

// A real that is not finite in single precision (the robot would get NaN or an infinity) is
// refused before anything is sent; the largest single-precision value still travels.
TEST_F(DeviceTest, CommandRealsThatCannotTravelAreRefusedBeforeAnythingIsSent) {
  device->Enable(kConveyorDevice);
  sim->ClearRecords();
  // This is the largest finite float held as a double. Anything beyond it in magnitude, such as
  // 1e39, is finite but cannot travel as a single-precision value.
  const double largest = std::numeric_limits<float>::max();
  const std::string not_finite =
      "[norvak::oxa::Device::Command] Input parameter [commands] contains value that is not a "
      "finite number";
  // A finite value beyond single precision is a number outside the range the robot takes.
  const std::string outside =
      "[norvak::oxa::Device::Command] Input parameter [commands] contains value outside the "
      "valid range";
  const std::vector<std::pair<double, std::string>> cases = {
      {std::numeric_limits<double>::quiet_NaN(), not_finite},
      {std::numeric_limits<double>::infinity(), not_finite},
      {-std::numeric_limits<double>::infinity(), not_finite},
      {1e39, outside},
      {-1e39, outside},
      {1e300, outside},
  };
  for (const auto& [bad, message] : cases) {
    SCOPED_TRACE(bad);
    try {
      // The bad value after a good one: nothing of the map is sent.
      device->Command(kConveyorDevice, {{"a", 0.5}, {"speed", bad}});
      ADD_FAILURE() << "no exception";
    } catch (const std::invalid_argument& e) {
      EXPECT_EQ(e.what(), message);
    }
  }
  // Every case was refused before sending, so procedure 42 stays at zero after ClearRecords.
  EXPECT_EQ(Requests(42), 0u);
  // The exact boundary passes, and it arrives unchanged as -FLT_MAX.
  device->Command(kConveyorDevice, {{"limit", -largest}});
  EXPECT_THAT(sim->operation_requests(42).back().float_args,
              ElementsAre(-std::numeric_limits<float>::max()));
}

TEST_F(DeviceTest, CommandsTheRobotRefusesAreReported) {
  const auto expect_refused = [&](const std::map<std::string, DeviceCommandValue>& commands) {
    try {
      device->Command(kConveyorDevice, commands);
      ADD_FAILURE() << "no exception";
    } catch (const std::runtime_error& e) {
      EXPECT_STREQ(e.what(), "[norvak::oxa::Device::Command] Failed to deliver the request");
    }
  };
  expect_refused({{"speed", 0.5}});  // the device is not enabled
  device->Enable(kConveyorDevice);
  expect_refused({{"speed", 5}});  // an integer for a real parameter
  // Neither refused command changed the speed; it still holds its initial 0.2f.
  EXPECT_EQ(device->params(kConveyorDevice).at("speed"),
            DeviceParamValue(static_cast<double>(0.2f)));
}

TEST(DeviceConstructionTest, FailsWhenTheDeviceListDoesNotArrive) {
  norvak::sim::SimRobot sim;
  // This test builds the simulator and robot itself, without the fixture, so the fault can be set
  // after the robot exists but before the Device asks for its list.
  Robot robot(sim.serial(), kLoopback, false);
  // Faults procedure 40, the device list request, which the Device constructor sends.
  sim.InjectFault(Channel::kOperations, 40, FaultRule{});
  try {
    Device device(robot);
    FAIL() << "no exception";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "[norvak::oxa::Device] Failed to initialize device list");
  }
}

}  // namespace
}  // namespace norvak::oxa
