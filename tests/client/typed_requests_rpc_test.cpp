// Requests of the operation channel with a layout of their own, end to end against the simulated
// robot: what each sends, how each reads its reply, and what a malformed reply does.
#include <array>
#include <chrono>
#include <cstdint>
#include <map>
#include <random>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include <gtest/gtest.h>

#include "client/crc32.h"
#include "client/operations_rpc.h"
#include "tests/client/rpc_test_fixture.h"

namespace norvak::test {
namespace {

using oxa::DeviceParamValue;
using oxa::RobotInfo;
using oxa::ToolParams;
using oxa_msgs::msg::RPCReply;
using oxa_msgs::msg::RPCRequest;
using sim::Channel;
using sim::FaultRule;

using TypedRequestsTest = RpcFixture;

// Replaces every container of a reply, keeping its id and success flag.
struct ReplyContents {
  std::vector<int32_t> ints;
  std::vector<float> floats;
  std::vector<std::string> strings;
};

// Installs a reply hook for procedure `id` that marks the reply successful and overwrites all
// three containers with the given contents. The reply's id is left as it is. The lambda captures
// `contents` by value because the hook runs after Answer has returned.
void Answer(sim::SimRobot& robot, uint16_t id, ReplyContents contents) {
  robot.SetOperationReplyHook(id, [contents](const RPCRequest&, RPCReply& reply) {
    reply.success = true;
    reply.int_container = contents.ints;
    reply.float_container = contents.floats;
    reply.string_container = contents.strings;
  });
}

// Yields {0, 1, …, n-1} as floats, so every value equals its own index and shows which slice of a
// flat container ended up in which field. For example, Iota(3) is {0, 1, 2} and Iota(0) is empty.
std::vector<float> Iota(std::size_t n) {
  std::vector<float> v(n);
  for (std::size_t i = 0; i < n; ++i) v[i] = static_cast<float>(i);
  return v;
}

// A request that carries its procedure id and nothing else.
RPCRequest IdOnly(uint16_t id) {
  RPCRequest request;
  request.procedure_id = id;
  return request;
}

// A request that carries its procedure id and these short texts.
RPCRequest WithStrings(uint16_t id, std::vector<std::string> strings) {
  RPCRequest request = IdOnly(id);
  request.string_args = std::move(strings);
  return request;
}

// Values that no reply in these tests produces, so any field a failed call writes shows up. q_min
// and tau_max are left empty on purpose.
RobotInfo SentinelInfo() {
  RobotInfo info;
  info.software_ver = "untouched";
  info.DoF_e = 9;
  info.DoF_m = 9;
  info.DoF = 18;
  info.has_FT_sensor = true;
  info.q_max = {42.0};
  return info;
}

// Checks every field SentinelInfo set, plus that q_min and tau_max are still empty. dq_max is not
// checked.
void ExpectSentinelInfo(const RobotInfo& info) {
  EXPECT_EQ(info.software_ver, "untouched");
  EXPECT_EQ(info.DoF_e, 9u);
  EXPECT_EQ(info.DoF_m, 9u);
  EXPECT_EQ(info.DoF, 18u);
  EXPECT_TRUE(info.has_FT_sensor);
  EXPECT_EQ(info.q_max, std::vector<double>{42.0});
  EXPECT_TRUE(info.q_min.empty());
  EXPECT_TRUE(info.tau_max.empty());
}

TEST_F(TypedRequestsTest, RobotInfoFromTheDefaultRobot) {
  RobotInfo info;
  // Procedure 6 has no hook here, so the simulated robot answers with its own record: 7 arm joints
  // and no extra joints. 100000 is the code every successful call in these tests returns.
  ASSERT_EQ(ops_.RequestRobotInfo(info).code, 100000);
  EXPECT_EQ(info.software_ver, "v2.0");
  EXPECT_EQ(info.DoF_m, 7u);
  EXPECT_EQ(info.DoF_e, 0u);
  EXPECT_EQ(info.DoF, 7u);
  ASSERT_EQ(info.q_min.size(), 7u);
  ASSERT_EQ(info.tau_max.size(), 7u);
  // Each joint's lower limit must lie below its upper limit, which shows that the lower and upper
  // float blocks were not swapped.
  for (std::size_t i = 0; i < 7; ++i) EXPECT_LT(info.q_min[i], info.q_max[i]) << i;
  EXPECT_EQ(OnlyRequest(6), IdOnly(6));
}

TEST_F(TypedRequestsTest, RobotInfoSplitsTheFloatBlocks) {
  // The ints are read in order as DoF_e=1, DoF_m=7, DoF=8 and the force-torque flag (nonzero gives
  // true). The 32 floats are 4 blocks of DoF=8, taken in the order q_max, q_min, dq_max, tau_max.
  // Only the first string becomes the version; "ignored" is dropped.
  Answer(robot_, 6, {{1, 7, 8, 1}, Iota(32), {"v2.0.3", "ignored"}});
  RobotInfo info;
  ASSERT_EQ(ops_.RequestRobotInfo(info).code, 100000);
  EXPECT_EQ(info.software_ver, "v2.0.3");
  EXPECT_EQ(info.DoF_e, 1u);
  EXPECT_EQ(info.DoF_m, 7u);
  EXPECT_EQ(info.DoF, 8u);
  EXPECT_TRUE(info.has_FT_sensor);
  // The blocks are the Iota indices split by 8: 0-7, 8-15, 16-23, 24-31.
  const std::vector<double> q_max = {0, 1, 2, 3, 4, 5, 6, 7};
  const std::vector<double> q_min = {8, 9, 10, 11, 12, 13, 14, 15};
  const std::vector<double> dq_max = {16, 17, 18, 19, 20, 21, 22, 23};
  const std::vector<double> tau_max = {24, 25, 26, 27, 28, 29, 30, 31};
  EXPECT_EQ(info.q_max, q_max);
  EXPECT_EQ(info.q_min, q_min);
  EXPECT_EQ(info.dq_max, dq_max);
  EXPECT_EQ(info.tau_max, tau_max);
}

TEST_F(TypedRequestsTest, MalformedRobotInfoFailsAndKeepsTheRecord) {
  struct Case {
    const char* what;
    ReplyContents reply;
    spdlog::level::level_enum level;
    const char* line;
  };
  // Each case breaks one rule. The float total must be 4×DoF, so 31 or 33 fail for DoF 8. DoF_e +
  // DoF_m must equal DoF (1+7≠7). No count may be negative, even when the counts add up. A count
  // of 2000000000 would need 8000000000 floats, not 0. Exactly 4 ints are required, and at least 1
  // string.
  const Case cases[] = {
      {"31 floats for 8 joints",
       {{1, 7, 8, 0}, Iota(31), {"v2.0"}},
       spdlog::level::err,
       "[norvak::oxa::Robot] Concatenated float container has invalid total size"},
      {"33 floats for 8 joints",
       {{1, 7, 8, 0}, Iota(33), {"v2.0"}},
       spdlog::level::err,
       "[norvak::oxa::Robot] Concatenated float container has invalid total size"},
      {"counts that do not add up",
       {{1, 7, 7, 0}, Iota(28), {"v2.0"}},
       spdlog::level::debug,
       "DoF_e + DoF_m != DoF"},
      // Read as unsigned these would size the lists beyond any memory.
      {"negative counts that add up",
       {{-1, 0, -1, 0}, {}, {"v2.0"}},
       spdlog::level::debug,
       "Negative joint count in DoF_e = -1, DoF_m = 0, DoF = -1"},
      {"huge count without its floats",
       {{0, 2000000000, 2000000000, 0}, {}, {"v2.0"}},
       spdlog::level::err,
       "[norvak::oxa::Robot] Concatenated float container has invalid total size"},
      {"three integers",
       {{0, 7, 7}, Iota(28), {"v2.0"}},
       spdlog::level::debug,
       "Size of int container is 3, expecting 4"},
      {"no version text",
       {{0, 7, 7, 0}, Iota(28), {}},
       spdlog::level::debug,
       "Size of string container is 0, expecting at least 1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Cleared per case, so the count below sees only this call's log lines.
    log_.clear();
    Answer(robot_, 6, c.reply);
    // A fresh sentinel each time, because a failing case must leave the record exactly as the
    // caller handed it in.
    RobotInfo info = SentinelInfo();
    // 300000 is the failure code these tests expect from every rejected reply.
    EXPECT_EQ(ops_.RequestRobotInfo(info).code, 300000);
    ExpectSentinelInfo(info);
    // Exactly one line, at the stated level. Some rejections log at err with the class prefix,
    // others at debug.
    EXPECT_EQ(log_.count(c.level, c.line), 1u);
  }
}

// ToolParams holds doubles, but the request carries floats. Procedures 30 to 33 all use the same
// layout, with the tool name inside tool_params.
TEST_F(TypedRequestsTest, ToolRecordsTravelAsFloats) {
  ToolParams params;
  params.mass = 1.5;
  params.CoM = {0.01, 0.02, 0.1};
  params.inertia = {1e-3, 2e-3, 3e-3, 4e-4, 5e-4, 6e-4};
  params.tcp_location = {0.0, 0.0, 0.15, 1.0, 0.0, 0.0, 0.0};
  for (const uint16_t id : {30, 31, 32, 33}) {
    SCOPED_TRACE(id);
    robot_.ClearRecords();
    Accept(id);
    EXPECT_EQ(ops_.UpdateTool(id, "Gauge", params).code, 100000);
    RPCRequest expected = IdOnly(id);
    expected.tool_params.name = "Gauge";
    // The expected values are float literals, so the comparison holds only if the client narrows
    // each double to float, for example 0.01 → 0.01f.
    expected.tool_params.mass = 1.5f;
    expected.tool_params.CoM = {0.01f, 0.02f, 0.1f};
    expected.tool_params.inertia = {1e-3f, 2e-3f, 3e-3f, 4e-4f, 5e-4f, 6e-4f};
    expected.tool_params.tcp_location = {0.0f, 0.0f, 0.15f, 1.0f, 0.0f, 0.0f, 0.0f};
    ExpectSameRequest(OnlyRequest(id), expected);
  }
}

void FillReplyTool(RPCReply& reply) {
  reply.success = true;
  reply.tool_params.name = "Probe";
  reply.tool_params.mass = 0.75f;
  reply.tool_params.CoM = {0.5f, 0.25f, 0.125f};
  reply.tool_params.inertia = {1, 2, 3, 4, 5, 6};
  reply.tool_params.tcp_location = {0.1f, 0.2f, 0.3f, 0.0f, 1.0f, 0.0f, 0.0f};
}

TEST_F(TypedRequestsTest, ToolParamsOfTheActiveOrANamedTool) {
  for (const uint16_t id : {34, 35}) {
    // Both procedures get the same reply, so only the recorded request shows which one the client
    // chose.
    robot_.SetOperationReplyHook(id, [](const RPCRequest&, RPCReply& r) { FillReplyTool(r); });
  }
  std::string name;
  ToolParams params;
  // An empty name asks procedure 34 with the id alone, which is the active tool.
  ASSERT_EQ(ops_.RequestToolParams("", name, params).code, 100000);
  EXPECT_EQ(OnlyRequest(34), IdOnly(34));
  EXPECT_EQ(name, "Probe");
  EXPECT_EQ(params.mass, 0.75);
  EXPECT_EQ(params.CoM, (std::array<double, 3>{0.5, 0.25, 0.125}));
  EXPECT_EQ(params.inertia, (std::array<double, 6>{1, 2, 3, 4, 5, 6}));
  EXPECT_EQ(params.tcp_location[2], static_cast<double>(0.3f));
  EXPECT_EQ(params.tcp_location[4], 1.0);

  // A non-empty name switches to procedure 35 and travels in tool_params.name, with every other
  // tool field left at its default.
  ASSERT_EQ(ops_.RequestToolParams("Probe", name, params).code, 100000);
  RPCRequest named = IdOnly(35);
  named.tool_params.name = "Probe";
  ExpectSameRequest(OnlyRequest(35), named);

  // A refused reply fails the call and leaves both outputs as the caller set them.
  robot_.InjectFault(Channel::kOperations, 35, {FaultRule::Kind::kRefuse});
  name = "kept";
  params.mass = -1.0;
  EXPECT_EQ(ops_.RequestToolParams("Probe", name, params).code, 300000);
  EXPECT_EQ(name, "kept");
  EXPECT_EQ(params.mass, -1.0);
}

TEST_F(TypedRequestsTest, PayloadCalibrationKeepsTheTcpLocation) {
  // The reply's TCP location is {0.1, 0.2, 0.3, 0, 1, 0, 0}, yet the caller's {1…7} has to
  // survive. Only mass, CoM and inertia are taken from the reply.
  robot_.SetOperationReplyHook(37, [](const RPCRequest&, RPCReply& r) { FillReplyTool(r); });
  ToolParams params;
  params.tcp_location = {1, 2, 3, 4, 5, 6, 7};
  ASSERT_EQ(ops_.RequestToolPayloadCaliResult(params).code, 100000);
  EXPECT_EQ(OnlyRequest(37), IdOnly(37));
  EXPECT_EQ(params.mass, 0.75);
  EXPECT_EQ(params.CoM, (std::array<double, 3>{0.5, 0.25, 0.125}));
  EXPECT_EQ(params.inertia, (std::array<double, 6>{1, 2, 3, 4, 5, 6}));
  EXPECT_EQ(params.tcp_location, (std::array<double, 7>{1, 2, 3, 4, 5, 6, 7}));
}

TEST_F(TypedRequestsTest, DeviceStatusReadsTwoFlags) {
  struct Case {
    std::vector<int32_t> ints;
    int code;
    std::pair<bool, bool> status;
  };
  // The first two ints are read as flags, and any nonzero value counts as true, so 7 gives true.
  // With fewer than two ints the call fails and the pair keeps its {true, true}.
  const Case cases[] = {
      {{1, 0}, 100000, {true, false}},
      {{0, 7}, 100000, {false, true}},
      {{1}, 300000, {true, true}},  // too short: the pair stays as it was
      {{}, 300000, {true, true}},
  };
  for (const auto& c : cases) {
    robot_.ClearRecords();
    Answer(robot_, 45, {c.ints, {}, {}});
    std::pair<bool, bool> status{true, true};
    EXPECT_EQ(ops_.RequestDeviceStatus(sim::kGripperDevice, status).code, c.code);
    EXPECT_EQ(status, c.status);
    // The device name is the request's only string.
    ExpectSameRequest(OnlyRequest(45), WithStrings(45, {sim::kGripperDevice}));
  }
}

// Answers 43 with `names` and 44 with the contents listed for each parameter; a parameter
// missing from `values` is refused.
void AnswerDevice(sim::SimRobot& robot, std::vector<std::string> names,
                  std::map<std::string, ReplyContents> values) {
  // Procedure 43 lists the parameter names. Procedure 44 answers one parameter per request.
  robot.SetOperationReplyHook(43, [names](const RPCRequest&, RPCReply& reply) {
    reply.success = true;
    reply.string_container = names;
  });
  robot.SetOperationReplyHook(44, [values](const RPCRequest& request, RPCReply& reply) {
    // The containers are cleared first, so a refused parameter's reply carries no data at all.
    reply.int_container.clear();
    reply.float_container.clear();
    reply.string_container.clear();
    // A value request must carry exactly two strings, the device and then the parameter. Anything
    // else falls through to a refusal.
    const auto it =
        request.string_args.size() == 2 ? values.find(request.string_args[1]) : values.end();
    if (it == values.end()) {
      reply.success = false;
      return;
    }
    reply.success = true;
    reply.int_container = it->second.ints;
    reply.float_container = it->second.floats;
    reply.string_container = it->second.strings;
  });
}

TEST_F(TypedRequestsTest, DeviceParamsTakeTheFirstNonEmptyContainer) {
  // The type comes from the first non-empty container, tried in the order ints, floats, strings.
  // "port" has all three, so it becomes the int 502. "limit" becomes the double 0.5. Several
  // floats give vector<double>, several strings give vector<string>. "empty" is left out of the
  // map. "exotic" has no entry, so its request is refused.
  AnswerDevice(robot_, {"port", "gains", "limit", "labels", "model", "empty", "exotic"},
               {{"port", {{502}, {1.0f}, {"x"}}},
                {"gains", {{}, {1.0f, 2.0f, 3.0f}, {}}},
                {"limit", {{}, {0.5f}, {"ignored"}}},
                {"labels", {{}, {}, {"a", "b"}}},
                {"model", {{}, {}, {"G-100"}}},
                {"empty", {}}});
  // "stale" is missing from the expected map, so the result replaces the caller's map instead of
  // merging into it.
  std::map<std::string, DeviceParamValue> params = {{"stale", DeviceParamValue(1)}};
  ASSERT_EQ(ops_.RequestDeviceParams(sim::kGripperDevice, params).code, 100000);

  const std::map<std::string, DeviceParamValue> expected = {
      {"port", DeviceParamValue(502)},
      {"gains", DeviceParamValue(std::vector<double>{1.0, 2.0, 3.0})},
      {"limit", DeviceParamValue(0.5)},
      {"labels", DeviceParamValue(std::vector<std::string>{"a", "b"})},
      {"model", DeviceParamValue(std::string("G-100"))},
  };
  EXPECT_EQ(params, expected);
  EXPECT_EQ(log_.count(spdlog::level::warn,
                       "[norvak::oxa::Device::params] Data type of parameter [exotic] is not "
                       "supported yet and will be omitted"),
            1u);
  // The refused "exotic" request is logged only as an unsupported type, never with the refusal
  // line.
  EXPECT_EQ(log_.count(spdlog::level::debug, kRefusedLine), 0u);

  ExpectSameRequest(OnlyRequest(43), WithStrings(43, {sim::kGripperDevice}));
  // One value request per listed name, in list order, each carrying the device and the parameter
  // name.
  const auto value_requests = robot_.operation_requests(44);
  const std::string asked[] = {"port", "gains", "limit", "labels", "model", "empty", "exotic"};
  ASSERT_EQ(value_requests.size(), std::size(asked));
  for (std::size_t i = 0; i < value_requests.size(); ++i) {
    ExpectSameRequest(value_requests[i], WithStrings(44, {sim::kGripperDevice, asked[i]}));
  }
}

TEST_F(TypedRequestsTest, SeveralIntegersEndTheDeviceParams) {
  AnswerDevice(robot_, {"first", "pair", "never"},
               {{"first", {{1}, {}, {}}}, {"pair", {{1, 2}, {}, {}}}, {"never", {{3}, {}, {}}}});
  std::map<std::string, DeviceParamValue> params;
  EXPECT_EQ(ops_.RequestDeviceParams(sim::kGripperDevice, params).code, 300000);
  EXPECT_EQ(params, (std::map<std::string, DeviceParamValue>{{"first", DeviceParamValue(1)}}));
  EXPECT_EQ(log_.count(spdlog::level::debug, "int vector is not a supported variant"), 1u);
  EXPECT_EQ(robot_.request_count(Channel::kOperations, 44), 2u);
}

TEST_F(TypedRequestsTest, DeviceParamsFailures) {
  ShortenTimeouts(1.0);
  // The name list refused: the map is untouched.
  robot_.InjectFault(Channel::kOperations, 43, {FaultRule::Kind::kRefuse});
  std::map<std::string, DeviceParamValue> params = {{"kept", DeviceParamValue(1)}};
  EXPECT_EQ(ops_.RequestDeviceParams(sim::kGripperDevice, params).code, 300000);
  EXPECT_EQ(params.count("kept"), 1u);
  robot_.ClearFaults();

  // A value never answered: three attempts, then the call ends.
  AnswerDevice(robot_, {"a", "b"}, {{"a", {{1}, {}, {}}}, {"b", {{2}, {}, {}}}});
  robot_.InjectFault(Channel::kOperations, 44, {FaultRule::Kind::kDrop});
  log_.clear();
  EXPECT_EQ(ops_.RequestDeviceParams(sim::kGripperDevice, params).code, 300000);
  // The map is emptied even though the call fails, so it is cleared once the name list arrives,
  // before any value is read.
  EXPECT_TRUE(params.empty());
  // All 3 attempts go to parameter "a"; "b" is never asked for.
  EXPECT_EQ(robot_.request_count(Channel::kOperations, 44), 3u);
  // One no-reply line for the whole call, not one per attempt.
  EXPECT_EQ(log_.count(spdlog::level::debug, kNoReplyLine), 1u);
}

TEST_F(TypedRequestsTest, WorkCoordPoseNeedsExactlySevenValues) {
  struct Case {
    std::size_t count;
    int code;
  };
  // Exactly 7 floats are accepted. Both 6 and 8 fail and leave the pose untouched.
  const Case cases[] = {{7, 100000}, {6, 300000}, {8, 300000}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.count);
    robot_.ClearRecords();
    log_.clear();
    Answer(robot_, 53, {{}, Iota(c.count), {}});
    std::array<double, 7> pose;
    // Filled with -1 so that any partial write on failure shows up.
    pose.fill(-1.0);
    EXPECT_EQ(ops_.RequestWorkCoordPose("wc_a", pose).code, c.code);
    ExpectSameRequest(OnlyRequest(53), WithStrings(53, {"wc_a"}));
    if (c.code == 100000) {
      EXPECT_EQ(pose, (std::array<double, 7>{0, 1, 2, 3, 4, 5, 6}));
    } else {
      EXPECT_EQ(pose, (std::array<double, 7>{-1, -1, -1, -1, -1, -1, -1}));
      EXPECT_EQ(
          log_.count(spdlog::level::debug, "Size mismatch between float_container and pose_output"),
          1u);
    }
  }
}

TEST(Crc32Test, KnownValues) {
  struct Case {
    std::string text;
    uint32_t crc;
  };
  // The empty text gives 0, and "123456789" gives 0xCBF43926, the well-known check value of the
  // common reflected CRC-32.
  const Case cases[] = {
      {"", 0x00000000u},
      {"a", 0xE8B7BE43u},
      {"123456789", 0xCBF43926u},
      {"The quick brown fox jumps over the lazy dog", 0x414FA339u},
  };
  for (const auto& c : cases) {
    const std::vector<uint8_t> bytes(c.text.begin(), c.text.end());
    EXPECT_EQ(oxa_impl::Crc32(bytes), c.crc) << c.text;
  }
}

// The same seed always gives the same bytes, and each byte is the low 8 bits of one 32-bit mt19937
// draw.
std::vector<uint8_t> RandomBytes(std::size_t n, uint32_t seed) {
  std::mt19937 gen(seed);
  std::vector<uint8_t> bytes(n);
  for (auto& b : bytes) b = static_cast<uint8_t>(gen());
  return bytes;
}

TEST_F(TypedRequestsTest, UploadCarriesNameCrcPatternAndBytes) {
  // Contents whose CRC has its top bit set: it travels as a negative 32-bit integer.
  std::vector<uint8_t> contents;
  uint32_t crc = 0;
  // Tries seeds from 1 upward until the CRC's top bit is set. Since each seed is deterministic,
  // the loop stops at the same seed on every run.
  for (uint32_t seed = 1;; ++seed) {
    contents = RandomBytes(300, seed);
    crc = oxa_impl::Crc32(contents);
    if (crc & 0x80000000u) break;
  }
  ASSERT_EQ(ops_.SendFile(61, "pick.traj", crc, contents).code, 100000);
  const auto request = OnlyRequest(61);
  ASSERT_EQ(request.int_args.size(), 1u);
  // The CRC travels as the int32 with the same bit pattern, so with the top bit set the value is
  // negative.
  EXPECT_LT(request.int_args[0], 0);
  RPCRequest expected = WithStrings(61, {"pick.traj"});
  expected.int_args = {static_cast<int32_t>(crc)};
  expected.raw_bytes_arg = contents;
  ExpectSameRequest(request, expected);
  // The simulated robot stored exactly the uploaded bytes under the given name.
  EXPECT_EQ(robot_.file("pick.traj"), contents);
}

TEST_F(TypedRequestsTest, MegabyteFileGoesUpAndComesBackWhole) {
  const auto contents = RandomBytes(1000000, 7);
  const uint32_t crc = oxa_impl::Crc32(contents);
  // The client's and the simulator's CRCs must agree on a megabyte input, otherwise the robot
  // would reject the upload.
  EXPECT_EQ(crc, sim::Crc32(contents));
  ASSERT_EQ(ops_.SendFile(64, "big.proj", crc, contents).code, 100000);
  RPCRequest upload = WithStrings(64, {"big.proj"});
  upload.int_args = {static_cast<int32_t>(crc)};
  upload.raw_bytes_arg = contents;
  ExpectSameRequest(OnlyRequest(64), upload);
  std::vector<uint8_t> back;
  // Procedure 65 fetches back what procedure 64 stored under the same name.
  ASSERT_EQ(ops_.RequestFile(65, "big.proj", back).code, 100000);
  EXPECT_EQ(back, contents);
}

TEST_F(TypedRequestsTest, EveryDownloadProcedureFetchesItsFile) {
  const std::string urdf = robot_.urdf();
  // A collision mesh is asked for by the name the URDF gives it, without "package://".
  const std::string tag = "package://";
  const auto start = urdf.find(tag);
  ASSERT_NE(start, std::string::npos);
  const auto end = urdf.find('"', start);
  const std::string mesh = urdf.substr(start + tag.size(), end - start - tag.size());
  robot_.PutFile("lift.traj", {4, 3, 2, 1});

  struct Case {
    uint16_t id;
    std::string name;
    std::vector<uint8_t> contents;  // empty: only checked to be non-empty
  };
  // Procedure 5 fetches the URDF named after the serial, 62 a trajectory, 65 a project and 66 the
  // mesh. The mesh's contents are only checked to be non-empty.
  const Case cases[] = {
      {5, robot_.serial() + ".urdf", std::vector<uint8_t>(urdf.begin(), urdf.end())},
      {62, "lift.traj", {4, 3, 2, 1}},
      {65, "DemoProject.plan", robot_.file("DemoProject.plan")},
      {66, mesh, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id);
    robot_.ClearRecords();
    std::vector<uint8_t> contents;
    EXPECT_EQ(ops_.RequestFile(c.id, c.name, contents).code, 100000);
    if (c.contents.empty()) {
      EXPECT_FALSE(contents.empty());
    } else {
      EXPECT_EQ(contents, c.contents);
    }
    ExpectSameRequest(OnlyRequest(c.id), WithStrings(c.id, {c.name}));
  }
}

TEST_F(TypedRequestsTest, DownloadChecksNameAndCrc) {
  // A reply that names another file answers another request: every attempt runs out.
  ShortenTimeouts(1.0);
  robot_.PutFile("move.traj", {1, 2, 3, 4, 5});
  robot_.PutFile("empty.traj", {});
  // The {9} must be replaced on success, not appended to.
  std::vector<uint8_t> contents = {9};
  ASSERT_EQ(ops_.RequestFile(62, "move.traj", contents).code, 100000);
  EXPECT_EQ(contents, (std::vector<uint8_t>{1, 2, 3, 4, 5}));
  ExpectSameRequest(OnlyRequest(62), WithStrings(62, {"move.traj"}));
  // An empty file is a valid download and empties the vector.
  ASSERT_EQ(ops_.RequestFile(62, "empty.traj", contents).code, 100000);
  EXPECT_TRUE(contents.empty());

  using Hook = sim::SimRobot::OperationReplyHook;
  struct Case {
    const char* what;
    Hook hook;
    const char* line;
  };
  // Every case fails with 300000 and leaves contents at {9}. A reply naming another file, even
  // with a matching CRC, is not taken as this request's answer, so the wait ends in the no-reply
  // line. A missing name has its own line. An extra byte or a missing CRC int both count as a
  // checksum mismatch.
  const Case cases[] = {
      {"another file with its right CRC",
       [](const RPCRequest&, RPCReply& r) {
         r.string_container = {"other.traj"};
         r.raw_bytes_container = {7, 7};
         r.int_container = {static_cast<int32_t>(oxa_impl::Crc32(r.raw_bytes_container))};
       },
       kNoReplyLine},
      {"no file name", [](const RPCRequest&, RPCReply& r) { r.string_container.clear(); },
       "Wrong filename is returned"},
      {"bytes changed on the way",
       [](const RPCRequest&, RPCReply& r) { r.raw_bytes_container.push_back(0); },
       "CRC32 checksum mismatch"},
      {"no CRC", [](const RPCRequest&, RPCReply& r) { r.int_container.clear(); },
       "CRC32 checksum mismatch"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    log_.clear();
    robot_.SetOperationReplyHook(62, c.hook);
    contents = {9};
    EXPECT_EQ(ops_.RequestFile(62, "move.traj", contents).code, 300000);
    EXPECT_EQ(contents, std::vector<uint8_t>{9});
    EXPECT_EQ(log_.count(spdlog::level::debug, c.line), 1u);
  }
  // An empty hook is set before the fault cases run.
  robot_.SetOperationReplyHook(62, {});

  // The robot's injected faults must end in the same log lines as the hand-made replies above.
  const std::pair<FaultRule::Kind, const char*> faults[] = {
      {FaultRule::Kind::kWrongFileName, kNoReplyLine},
      {FaultRule::Kind::kWrongCrc, "CRC32 checksum mismatch"},
  };
  for (const auto& [kind, line] : faults) {
    SCOPED_TRACE(line);
    log_.clear();
    robot_.InjectFault(Channel::kOperations, 62, {kind});
    EXPECT_EQ(ops_.RequestFile(62, "move.traj", contents).code, 300000);
    EXPECT_EQ(contents, std::vector<uint8_t>{9});
    EXPECT_EQ(log_.count(spdlog::level::debug, line), 1u);
    robot_.ClearFaults();
  }
}

TEST_F(TypedRequestsTest, ReachabilitySendsPoseThenSeed) {
  const std::array<double, 7> pose = {0.5, -0.1, 0.4, 0.0, 1.0, 0.0, 0.0};
  const std::vector<double> seed = {0.0, -0.5, 0.0, 1.5, 0.0, 0.5, 0.25};
  Answer(robot_, 10, {{1}, {1, 2, 3, 4, 5, 6, 7}, {}});
  std::pair<bool, std::vector<double>> out;
  ASSERT_EQ(ops_.RequestReachability(pose, seed, true, out).code, 100000);
  EXPECT_TRUE(out.first);
  EXPECT_EQ(out.second, (std::vector<double>{1, 2, 3, 4, 5, 6, 7}));
  RPCRequest expected = IdOnly(10);
  expected.int_args = {1};
  // The 14 floats are the 7 pose values followed by the 7 seed values. The boolean argument
  // travels as the int 1.
  expected.float_args = {0.5f, -0.1f, 0.4f, 0.0f, 1.0f, 0.0f, 0.0f,
                         0.0f, -0.5f, 0.0f, 1.5f, 0.0f, 0.5f, 0.25f};
  ExpectSameRequest(OnlyRequest(10), expected);

  // false is sent as the int 0, and a reply int of 0 gives false.
  Answer(robot_, 10, {{0}, Iota(7), {}});
  ASSERT_EQ(ops_.RequestReachability(pose, seed, false, out).code, 100000);
  EXPECT_FALSE(out.first);
  EXPECT_EQ(robot_.operation_requests(10).back().int_args, std::vector<int32_t>{0});

  struct Case {
    ReplyContents reply;
    std::string line;
  };
  // A reply must have exactly 1 int and exactly 7 floats. Otherwise the call fails and `out` keeps
  // {true, {42}}.
  const Case cases[] = {
      {{{}, Iota(7), {}}, "Size of int container is 0, expecting 1"},
      {{{1, 1}, Iota(7), {}}, "Size of int container is 2, expecting 1"},
      {{{1}, Iota(6), {}}, "Size of float container is 6, expecting 7"},
      {{{1}, Iota(8), {}}, "Size of float container is 8, expecting 7"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    log_.clear();
    Answer(robot_, 10, c.reply);
    out = {true, {42.0}};
    EXPECT_EQ(ops_.RequestReachability(pose, seed, true, out).code, 300000);
    EXPECT_EQ(out, (std::pair<bool, std::vector<double>>{true, {42.0}}));
    EXPECT_EQ(log_.count(spdlog::level::debug, c.line), 1u);
  }
}

}  // namespace
}  // namespace norvak::test
