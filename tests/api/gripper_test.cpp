// Grippers end-to-end against the simulated controller: enabling reads the ranges (and a
// failed enable or read leaves no gripper enabled and the device as it was found, and a
// cancelled thread starts no exchange to disable it), commands are checked against the ranges and
// sent a margin inside them, the fingers follow the commands in the real-time states, Stop holds
// the width of the latest feedback (and refuses without feedback), and the text form.
#include "api/gripper.h"

#include <pthread.h>
#include <time.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "api/device.h"
#include "api/robot.h"
#include "sim/sim_robot.h"
#include "tests/api/robot_fixture.h"
#include "tests/api/cancelled_thread.h"
#include "tests/client/log_capture.h"

namespace norvak::oxa {
namespace {

using norvak::sim::Channel;
using norvak::sim::FaultRule;
using norvak::sim::kConveyorDevice;
using norvak::sim::kGripperDevice;
using test::kLoopback;
using test::MessageOf;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// Polls `done` every 10 ms for up to 10 s.
bool Eventually(const std::function<bool()>& done) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

class GripperTest : public test::ConnectedRobotTest {
 protected:
  void SetUp() override {
    StartSim(Options());
    ConnectRobot(Lite());
    gripper = std::make_unique<Gripper>(*robot);
  }
  virtual norvak::sim::SimRobotOptions Options() const {
    return norvak::sim::SimRobotOptions::ForTests();
  }
  virtual bool Lite() const { return false; }

  // The last gripper command: key -> real value sent.
  std::map<std::string, float> LastCommand() const {
    const auto requests = sim->operation_requests(42);
    std::map<std::string, float> sent;
    if (requests.empty()) return sent;
    const auto& r = requests.back();
    for (std::size_t i = 0; i < r.string_args.size(); ++i) sent[r.string_args[i]] = r.float_args[i];
    return sent;
  }
  void SetRange(const char* name, float value) {
    sim->SetDeviceParam(kGripperDevice, name, {}, {value}, {});
  }

  std::unique_ptr<Gripper> gripper;
};

TEST_F(GripperTest, WithoutAnEnabledGripperEveryCommandIsRefused) {
  EXPECT_EQ(gripper->params().name, "");
  EXPECT_EQ(gripper->params().max_width, 0.0);
  const std::map<std::string, std::function<void()>> ops = {
      {"Disable", [&] { gripper->Disable(); }}, {"Init", [&] { gripper->Init(); }},
      {"Grasp", [&] { gripper->Grasp(10.0); }}, {"Move", [&] { gripper->Move(0.05, 0.1, 10.0); }},
      {"Stop", [&] { gripper->Stop(); }},
  };
  for (const auto& [op, call] : ops) {
    SCOPED_TRACE(op);
    EXPECT_THROW(call(), std::logic_error);
    EXPECT_EQ(MessageOf(call), "[norvak::oxa::Gripper::" + op + "] No gripper enabled");
  }
  EXPECT_EQ(sim->request_count(Channel::kOperations, 41), 0u);
  EXPECT_EQ(sim->request_count(Channel::kOperations, 42), 0u);
}

TEST_F(GripperTest, EnableReadsTheRangesAndDisableForgetsThem) {
  EXPECT_THROW(gripper->Enable("Nope"), std::invalid_argument);
  EXPECT_EQ(MessageOf([&] { gripper->Enable("Nope"); }),
            "[norvak::oxa::Gripper::Enable] The specified gripper [Nope] does not exist");
  EXPECT_EQ(MessageOf([&] { gripper->Init(); }), "[norvak::oxa::Gripper::Init] No gripper enabled");

  gripper->Enable(kGripperDevice);
  EXPECT_TRUE(sim->device_enabled(kGripperDevice));
  const GripperParams p = gripper->params();
  EXPECT_EQ(p.name, kGripperDevice);
  EXPECT_EQ(p.min_width, 0.0);
  EXPECT_EQ(p.max_width, static_cast<double>(0.085f));
  EXPECT_EQ(p.min_vel, static_cast<double>(0.01f));
  EXPECT_EQ(p.max_vel, static_cast<double>(0.15f));
  EXPECT_EQ(p.min_force, 5.0);
  EXPECT_EQ(p.max_force, 80.0);

  EXPECT_THROW(gripper->Enable(kGripperDevice), std::logic_error);
  EXPECT_EQ(MessageOf([&] { gripper->Enable(kGripperDevice); }),
            "[norvak::oxa::Gripper::Enable] Gripper [Gripper-1] is currently enabled and needs to "
            "be disabled before another gripper can be enabled");

  gripper->Disable();
  EXPECT_FALSE(sim->device_enabled(kGripperDevice));
  EXPECT_EQ(gripper->params().name, "");
  EXPECT_EQ(gripper->params().max_force, 0.0);
}

TEST_F(GripperTest, AFailedEnableLeavesNoGripperEnabled) {
  struct Case {
    const char* what;
    std::function<void()> spoil;  // makes the ranges unreadable
    std::function<void()> mend;
    const char* message;
  };
  const std::vector<Case> cases = {
      {"minVel missing", [&] { sim->RemoveDeviceParam(kGripperDevice, "minVel"); },
       [&] { SetRange("minVel", 0.01f); }, "Failed to parse gripper parameters"},
      {"maxWidth an integer", [&] { sim->SetDeviceParam(kGripperDevice, "maxWidth", {1}, {}, {}); },
       [&] { SetRange("maxWidth", 0.085f); }, "Failed to parse gripper parameters"},
      {"minForce NaN", [&] { SetRange("minForce", std::nanf("")); },
       [&] { SetRange("minForce", 5.0f); }, "Failed to parse gripper parameters"},
      {"maxVel infinite", [&] { SetRange("maxVel", std::numeric_limits<float>::infinity()); },
       [&] { SetRange("maxVel", 0.15f); }, "Failed to parse gripper parameters"},
      {"parameters refused", [&] { sim->InjectFault(Channel::kOperations, 43, FaultRule{}); },
       [&] { sim->ClearFault(Channel::kOperations, 43); }, "Failed to fetch gripper parameters"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    c.spoil();
    EXPECT_THROW(gripper->Enable(kGripperDevice), std::runtime_error);
    c.mend();
    EXPECT_EQ(MessageOf([&] {
                c.spoil();
                gripper->Enable(kGripperDevice);
              }),
              std::string("[norvak::oxa::Gripper::Enable] ") + c.message);
    c.mend();
    // Not enabled, on the robot either: the device was disabled again.
    EXPECT_FALSE(sim->device_enabled(kGripperDevice));
    EXPECT_EQ(sim->operation_requests(41).back().int_args, std::vector<int32_t>{0});
    // No ranges of zeros kept, commands refused, a new Enable allowed.
    EXPECT_EQ(gripper->params().name, "");
    EXPECT_EQ(gripper->params().max_width, 0.0);
    EXPECT_EQ(MessageOf([&] { gripper->Move(0.0, 0.0, 0.0); }),
              "[norvak::oxa::Gripper::Move] No gripper enabled");
    gripper->Enable(kGripperDevice);
    EXPECT_EQ(gripper->params().max_force, 80.0);
    gripper->Disable();
  }
}

// When the device cannot be disabled again either, that is logged and Enable reports the
// ranges it could not read.
TEST_F(GripperTest, AFailureToDisableAfterAFailedEnableIsLogged) {
  norvak::test::LogCapture log;
  sim->RemoveDeviceParam(kGripperDevice, "minVel");
  sim->SetOperationReplyHook(41, [](const auto& request, auto& reply) {
    if (request.int_args == std::vector<int32_t>{0}) reply.success = false;
  });
  EXPECT_EQ(MessageOf([&] { gripper->Enable(kGripperDevice); }),
            "[norvak::oxa::Gripper::Enable] Failed to parse gripper parameters");
  EXPECT_EQ(log.count(spdlog::level::err,
                      "[norvak::oxa::Gripper::Enable] Failed to disable gripper [Gripper-1] "
                      "again: [norvak::oxa::Device::Disable] Failed to deliver the request"),
            1u);
  EXPECT_EQ(gripper->params().name, "");
}

// A failed Enable leaves the device as it found it: one enabled before the call (by the user's
// Device here) stays enabled, with no disable sent; one that was not is disabled again.
TEST_F(GripperTest, AFailedEnableLeavesTheDeviceAsItFoundIt) {
  Device device(*robot);
  sim->RemoveDeviceParam(kGripperDevice, "minVel");
  struct Case {
    const char* name;  // a conveyor has no gripper ranges; the gripper lacks one
    bool enabled_before;
  };
  const std::vector<Case> cases = {{kConveyorDevice, true},
                                   {kConveyorDevice, false},
                                   {kGripperDevice, true},
                                   {kGripperDevice, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.name << (c.enabled_before ? " enabled" : " disabled"));
    if (c.enabled_before) {
      device.Enable(c.name);
    } else {
      device.Disable(c.name);
    }
    sim->ClearRecords();
    EXPECT_EQ(MessageOf([&] { gripper->Enable(c.name); }),
              "[norvak::oxa::Gripper::Enable] Failed to parse gripper parameters");
    EXPECT_EQ(sim->device_enabled(c.name), c.enabled_before);
    std::size_t disables = 0;
    for (const auto& r : sim->operation_requests(41))
      disables += r.int_args == std::vector<int32_t>{0};
    EXPECT_EQ(disables, c.enabled_before ? 0u : 1u);
    EXPECT_EQ(gripper->params().name, "");
  }
}

// An enable that the robot may have acted on but did not answer, or refused after acting on it,
// fails; a device that was off is switched off again, one that was on stays on. The disable
// meets the same fault: its failure is only logged, and the enable's error stands.
TEST_F(GripperTest, AnUnansweredOrRefusedEnableLeavesTheDeviceAsItFoundIt) {
  Device device(*robot);
  struct Case {
    FaultRule::Kind fault;  // on every reply of the enable procedure
    bool enabled_before;
  };
  const std::vector<Case> cases = {{FaultRule::Kind::kRefuse, false},
                                   {FaultRule::Kind::kRefuse, true},
                                   {FaultRule::Kind::kDrop, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << (c.fault == FaultRule::Kind::kDrop ? "dropped" : "refused")
                                    << (c.enabled_before ? ", enabled" : ", disabled"));
    if (c.enabled_before) {
      device.Enable(kGripperDevice);
    } else {
      device.Disable(kGripperDevice);
    }
    sim->ClearRecords();
    sim->InjectFault(Channel::kOperations, 41, {c.fault});
    EXPECT_EQ(MessageOf([&] { gripper->Enable(kGripperDevice); }),
              "[norvak::oxa::Gripper::Enable] Failed to deliver the request");
    sim->ClearFaults();
    EXPECT_EQ(sim->device_enabled(kGripperDevice), c.enabled_before);
    std::size_t disables = 0;
    for (const auto& r : sim->operation_requests(41))
      disables += r.int_args == std::vector<int32_t>{0};
    EXPECT_EQ(disables > 0, !c.enabled_before);
    EXPECT_EQ(gripper->params().name, "");
  }
}

// A thread cancelled (as a scheduler's Stop cancels a run) while its Enable's exchange is under
// way is cut where the range read would start. Enable then fails, but starts no new exchange
// to disable the device while the thread unwinds: that would hold the cancellation up by a whole
// exchange. The robot stays as the cut left it.
void* EnableGripper(void* gripper) {
  try {
    static_cast<Gripper*>(gripper)->Enable(kGripperDevice);
  } catch (const std::exception&) {
  }
  return nullptr;
}

TEST_F(GripperTest, ACancellationCutInAFailedEnableStartsNoNewExchange) {
  struct Moments {
    std::atomic<bool> in_enable{false};
    std::atomic<bool> cancelled{false};
  };
  const auto moments = std::make_shared<Moments>();
  // Holds the enable's reply back until the thread is cancelled (at most 30 s, a hang guard).
  sim->SetOperationReplyHook(41, [moments](const auto& request, auto&) {
    if (request.int_args != std::vector<int32_t>{1}) return;
    moments->in_enable = true;
    norvak::test::WaitUntil([&] { return moments->cancelled.load(); }, std::chrono::seconds(30));
  });
  sim->ClearRecords();
  pthread_t thread;
  ASSERT_EQ(pthread_create(&thread, nullptr, &EnableGripper, gripper.get()), 0);
  if (!norvak::test::WaitUntil([&] { return moments->in_enable.load(); },
                               std::chrono::seconds(30))) {
    std::fprintf(stderr, "FAILED: the robot never got the enable\n");
    std::_Exit(1);
  }
  pthread_cancel(thread);
  moments->cancelled = true;
  // A hang guard only: an exchange is bounded by 6 s.
  void* const result = test::JoinCancelledThread(thread);
  EXPECT_EQ(result, PTHREAD_CANCELED);
  sim->SetOperationReplyHook(41, nullptr);
  // The enable (perhaps written again while its reply was held back), and nothing after it.
  for (const auto& r : sim->operation_requests(41)) {
    EXPECT_EQ(r.int_args, std::vector<int32_t>{1});
  }
  EXPECT_EQ(sim->request_count(Channel::kOperations, 43), 0u);
  EXPECT_TRUE(sim->device_enabled(kGripperDevice));
  EXPECT_EQ(gripper->params().name, "");
}

TEST_F(GripperTest, ValuesAreCheckedAndSentAMarginInsideTheirRange) {
  SetRange("minWidth", 0.0f);
  SetRange("maxWidth", 0.1f);
  SetRange("minVel", 0.02f);
  SetRange("maxVel", 0.02015f);  // narrower than two margins
  SetRange("minForce", 5.0f);
  SetRange("maxForce", 5.0f);  // a single value
  gripper->Enable(kGripperDevice);
  const GripperParams p = gripper->params();
  const double vel = p.min_vel;

  struct Case {
    double width, velocity, force;
    const char* error;  // nullptr: sent
    double sent_width;
  };
  const std::vector<Case> cases = {
      {0.0, vel, 5.0, nullptr, 0.0001},      {p.max_width, vel, 5.0, nullptr, p.max_width - 0.0001},
      {0.05, p.max_vel, 5.0, nullptr, 0.05}, {p.max_width + 1e-7, vel, 5.0, "[width]", 0},
      {-1e-9, vel, 5.0, "[width]", 0},       {kNaN, vel, 5.0, "[width]", 0},
      {kInf, vel, 5.0, "[width]", 0},        {-kInf, vel, 5.0, "[width]", 0},
      {0.2, 1.0, 5.0, "[width]", 0},  // two bad values: the width is reported
      {0.05, kNaN, 5.0, "[velocity]", 0},    {0.05, p.max_vel + 1e-6, 5.0, "[velocity]", 0},
      {0.05, vel, kNaN, "[force_limit]", 0}, {0.05, vel, 5.0001, "[force_limit]", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.width << " " << c.velocity << " " << c.force);
    sim->ClearRecords();
    if (c.error != nullptr) {
      EXPECT_EQ(MessageOf([&] { gripper->Move(c.width, c.velocity, c.force); }),
                std::string("[norvak::oxa::Gripper::Move] Input parameter ") + c.error +
                    " is outside the valid range");
      EXPECT_EQ(sim->request_count(Channel::kOperations, 42), 0u);
      continue;
    }
    gripper->Move(c.width, c.velocity, c.force);
    const auto sent = LastCommand();
    EXPECT_EQ(sent.at("targetWidth<double>"), static_cast<float>(c.sent_width));
    // Each value stays inside its range, also where the range is narrower than the margins.
    const float v = sent.at("targetVel<double>");
    EXPECT_TRUE(v >= static_cast<float>(p.min_vel) && v <= static_cast<float>(p.max_vel)) << v;
    EXPECT_EQ(sent.at("targetForce<double>"), 5.0f);
  }

  gripper->Grasp(5.0);
  EXPECT_EQ(LastCommand(), (std::map<std::string, float>{{"targetForce<double>", 5.0f}}));
  for (double bad : {4.9999, 5.0001, kNaN, kInf}) {
    EXPECT_EQ(MessageOf([&] { gripper->Grasp(bad); }),
              "[norvak::oxa::Gripper::Grasp] Input parameter [force] is outside the valid range");
  }
}

TEST_F(GripperTest, TheFingersFollowTheCommandsInTheRealtimeStates) {
  gripper->Enable(kGripperDevice);
  gripper->Init();
  EXPECT_THAT(sim->operation_requests(42).back().string_args, ElementsAre("isInit<bool>"));
  EXPECT_THAT(sim->operation_requests(42).back().int_args, ElementsAre(1));
  ASSERT_TRUE(Eventually([&] {
    const GripperStates s = gripper->states();
    return s.width == static_cast<double>(0.085f) && !s.is_moving;
  }));

  gripper->Move(0.03, 0.15, 20.0);
  EXPECT_THAT(sim->operation_requests(42).back().string_args,
              ElementsAre("targetForce<double>", "targetVel<double>", "targetWidth<double>"));
  ASSERT_TRUE(Eventually([&] { return gripper->states().is_moving; }));
  ASSERT_TRUE(Eventually([&] {
    const GripperStates s = gripper->states();
    return s.width == static_cast<double>(0.03f) && !s.is_moving;
  }));

  gripper->Grasp(30.0);  // closes to the smallest width and holds the force
  ASSERT_TRUE(Eventually([&] {
    const GripperStates s = gripper->states();
    return s.width == 0.0 && s.force == 30.0 && !s.is_moving;
  }));

  // Stop during a slow opening holds the width the feedback showed, at the slowest speed.
  gripper->Move(0.085, 0.0101, 10.0);
  ASSERT_TRUE(Eventually([&] { return gripper->states().width > 0.001; }));
  gripper->Stop();
  const auto stop = sim->operation_requests(42).back();
  ASSERT_THAT(stop.string_args, ElementsAre("targetVel<double>", "targetWidth<double>"));
  EXPECT_EQ(stop.float_args[0], static_cast<float>(static_cast<double>(0.01f) + 1e-4));
  EXPECT_GT(stop.float_args[1], 0.001f);
  EXPECT_LT(stop.float_args[1], 0.085f);
  ASSERT_TRUE(Eventually([&] { return !gripper->states().is_moving; }));
  EXPECT_LT(gripper->states().width, 0.085);
}

TEST_F(GripperTest, StopSendsTheWidthAsReadEvenOutsideTheRange) {
  gripper->Enable(kGripperDevice);
  sim->SetGripperStates(0.2f, 0.0f, false);
  ASSERT_TRUE(Eventually([&] { return gripper->states().width == static_cast<double>(0.2f); }));
  gripper->Stop();
  EXPECT_EQ(LastCommand().at("targetWidth<double>"), 0.2f);
}

TEST_F(GripperTest, DeviceFailuresBecomeGripperFailures) {
  gripper->Enable(kGripperDevice);
  sim->InjectFault(Channel::kOperations, 42, FaultRule{});
  sim->InjectFault(Channel::kOperations, 41, FaultRule{});
  EXPECT_EQ(MessageOf([&] { gripper->Init(); }),
            "[norvak::oxa::Gripper::Init] Failed to deliver the request");
  EXPECT_EQ(MessageOf([&] { gripper->Grasp(10.0); }),
            "[norvak::oxa::Gripper::Grasp] Failed to deliver the request");
  EXPECT_EQ(MessageOf([&] { gripper->Disable(); }),
            "[norvak::oxa::Gripper::Disable] Failed to deliver the request");
  EXPECT_EQ(gripper->params().name, kGripperDevice);  // still enabled
  sim->ClearFaults();
  gripper->Disable();
  sim->InjectFault(Channel::kOperations, 41, FaultRule{});
  EXPECT_EQ(MessageOf([&] { gripper->Enable(kGripperDevice); }),
            "[norvak::oxa::Gripper::Enable] Failed to deliver the request");
  EXPECT_EQ(gripper->params().name, "");
}

// A robot whose real-time states have not arrived yet (lite, so nothing waits for them).
class GripperWithoutStatesTest : public GripperTest {
 protected:
  norvak::sim::SimRobotOptions Options() const override {
    auto options = norvak::sim::SimRobotOptions::ForTests();
    options.streams_on_start = false;
    return options;
  }
  bool Lite() const override { return true; }
};

TEST_F(GripperWithoutStatesTest, StopBeforeAnyStateRefusesInsteadOfClosing) {
  gripper->Enable(kGripperDevice);
  EXPECT_THROW(gripper->Stop(), std::runtime_error);
  EXPECT_EQ(MessageOf([&] { gripper->Stop(); }),
            "[norvak::oxa::Gripper::Stop] No gripper states received from the robot yet");
  EXPECT_EQ(sim->request_count(Channel::kOperations, 42), 0u);

  sim->SetGripperStates(0.04f, 0.0f, false);
  sim->ResumeStream(norvak::sim::Stream::kRealtimeStates);
  ASSERT_TRUE(Eventually([&] { return gripper->states().width == static_cast<double>(0.04f); }));
  gripper->Stop();
  EXPECT_EQ(LastCommand().at("targetWidth<double>"), 0.04f);
}

TEST(GripperConstructionTest, DeviceListFailureCarriesTheDeviceTag) {
  norvak::sim::SimRobot sim;
  Robot robot(sim.serial(), kLoopback, false);
  sim.InjectFault(Channel::kOperations, 40, FaultRule{});
  EXPECT_EQ(MessageOf([&] { Gripper gripper(robot); }),
            "[norvak::oxa::Device] Failed to initialize device list");
}

TEST(GripperStatesTextTest, IsFiveLinesOfFixedThreeDecimals) {
  std::ostringstream os;
  os << GripperStates{0.05, 10.0, false};
  EXPECT_EQ(os.str(), "{\n\"width\": 0.050, \n\"force\": 10.000, \n\"is_moving\": 0\n}");
  os.str("");
  os << 1.5;  // the settings stay on the stream
  EXPECT_EQ(os.str(), "1.500");
  os.str("");
  os << std::boolalpha << GripperStates{0.0, 0.0, true};
  EXPECT_THAT(os.str(), HasSubstr("\"is_moving\": true\n}"));
}

}  // namespace
}  // namespace norvak::oxa
