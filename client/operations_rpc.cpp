/*
 * Client side of the robot's numbered remote procedures, sent through an RpcClient on
 * norvak_oxa/RPC/<suffix>. A reply is accepted only when it echoes the request's procedure id and,
 * where a name check is given, names the requested item. Exchange sorts the result into good,
 * refused or no reply, and Call folds both failures into ZelFault. The typed requests build a
 * request, run Call, and check every container size before writing the caller's outputs. Init must
 * run first: without a client every call ends as no reply.
 */
#include "client/operations_rpc.h"

#include <algorithm>
#include <cstring>
#include <utility>
#include <vector>

#include "middleware/log.h"

#include "client/crc32.h"

namespace norvak {
namespace oxa_impl {

namespace {

constexpr const char* kTopicPrefix = "norvak_oxa/RPC/";
constexpr const char* kNoReplyLine = "Failed to send remote call or server reply timeout";
constexpr const char* kRefusedLine = "Remote procedure failed";
// Reads of small lists and texts, without any effect on the robot: the barriers that settle the
// replies still due before a request whose procedure is still due.
constexpr std::uint16_t kBarrierProcedures[] = {3, 36, 54, 40};
// Every procedure that only reads (lists, parameters, states, files, the reachability check):
// these may be written again within one wait; every other one changes the robot and is written
// once per wait.
const std::vector<std::uint32_t> kReadOnlyProcedures = {3,  5,  6,  10, 11, 23, 34, 35, 36, 37, 40,
                                                        43, 44, 45, 53, 54, 60, 62, 63, 65, 66};

// The bytes of `text` up to its first zero byte, at most `max_bytes` of them.
std::string CutLongText(const std::string& text, std::size_t max_bytes) {
  // With text "ab\0cd" and max_bytes 10, limit is 5 and the zero sits at index 2, so "ab" is
  // returned. A 20-byte text without zeros and max_bytes 8 yields its first 8 bytes.
  const std::size_t limit = std::min(text.size(), max_bytes);
  const void* zero = std::memchr(text.data(), '\0', limit);
  const std::size_t n = zero ? static_cast<const char*>(zero) - text.data() : limit;
  return text.substr(0, n);
}

// Narrows the doubles to float. Each loop runs over the message's array length, so every source
// array must be at least that long.
void ToolParamsToMsg(const std::string& name, const norvak::oxa::ToolParams& in,
                     oxa_msgs::msg::ToolParams& out) {
  out.name = name;
  out.mass = static_cast<float>(in.mass);
  for (std::size_t i = 0; i < out.CoM.size(); ++i) out.CoM[i] = static_cast<float>(in.CoM[i]);
  for (std::size_t i = 0; i < out.inertia.size(); ++i) {
    out.inertia[i] = static_cast<float>(in.inertia[i]);
  }
  // The TCP location is always sent, unlike MassPropertiesFromMsg, which leaves it to the caller.
  for (std::size_t i = 0; i < out.tcp_location.size(); ++i) {
    out.tcp_location[i] = static_cast<float>(in.tcp_location[i]);
  }
}

// Whether a reply's name for its item is the requested one; a reply that names nothing passes.
bool NamesOrIsSilent(const std::string& named, const std::string& requested) {
  return named.empty() || named == requested;
}

// Mass, centre of mass and inertia, widened; the caller decides about the TCP location.
void MassPropertiesFromMsg(const oxa_msgs::msg::ToolParams& in, norvak::oxa::ToolParams& out) {
  // Widens float to double; the loop bounds come from the message's arrays.
  out.mass = in.mass;
  for (std::size_t i = 0; i < in.CoM.size(); ++i) out.CoM[i] = in.CoM[i];
  for (std::size_t i = 0; i < in.inertia.size(); ++i) out.inertia[i] = in.inertia[i];
}

}  // namespace

ZelSt OperationsRPC::Init(const norvak::middleware::DefaultNode& node, const std::string& suffix) {
  return Init(node.participant(), suffix);
}

ZelSt OperationsRPC::Init(eprosima::fastdds::dds::DomainParticipant* participant,
                          const std::string& suffix) {
  const std::string topic = kTopicPrefix + suffix;
  middleware::log::debug("[norvak::oxa::Robot] Creating RPC client on topic: {}", topic);
  // A second Init replaces the client, so replies still due on the old one are no longer awaited.
  rpc_client_ = std::make_shared<RpcClient>(participant, topic);
  // Pairing uses the procedure_id field of request and reply, together with the barrier and
  // read-only lists above.
  rpc_client_->MatchRepliesBy(RpcClient::ByEchoedId(&oxa_msgs::msg::RPCRequest::procedure_id,
                                                    &oxa_msgs::msg::RPCReply::procedure_id,
                                                    kBarrierProcedures, kReadOnlyProcedures));
  return ZelOk();
}

OperationsRPC::Outcome OperationsRPC::Exchange(oxa_msgs::msg::RPCRequest& request,
                                               oxa_msgs::msg::RPCReply& reply,
                                               const NameCheck& names_item) const {
  // The id comparison is done as uint32, matching the reply's field. An empty names_item accepts
  // any reply with the right id.
  const auto answers = [&request, &names_item](const oxa_msgs::msg::RPCReply& candidate) {
    return candidate.procedure_id == static_cast<std::uint32_t>(request.procedure_id) &&
           (!names_item || names_item(candidate));
  };
  // Without a client every write fails, exactly as an unreachable robot would look.
  if (!rpc_client_ ||
      !rpc_client_->SendRequestAndGetReply(request, reply, timeout_sec_, answers, kAttempts)) {
    middleware::log::debug(kNoReplyLine);
    return Outcome::kNoReply;
  }
  // A matched reply can still carry success false, which counts as refused, not as missing.
  return reply.success ? Outcome::kGood : Outcome::kRefused;
}

ZelSt OperationsRPC::Call(oxa_msgs::msg::RPCRequest& request, oxa_msgs::msg::RPCReply& reply,
                          const NameCheck& names_item) const {
  // Callers of Call cannot tell a refusal from silence; code that must tell them apart uses
  // Exchange directly, as RequestDeviceParams does.
  switch (Exchange(request, reply, names_item)) {
    case Outcome::kGood:
      return ZelOk();
    case Outcome::kRefused:
      middleware::log::debug(kRefusedLine);
      return ZelFault();
    case Outcome::kNoReply:
      break;
  }
  return ZelFault();
}

// Only the reply's success matters here. Long strings are cut at their first zero byte and at
// kLongStringMaxBytes, and joint groups are narrowed to 16 bits.
ZelSt OperationsRPC::GeneralCall(std::uint16_t procedure_id, const GeneralCallArgs& args) const {
  oxa_msgs::msg::RPCRequest request;
  request.procedure_id = procedure_id;
  request.int_args = args.int_args;
  request.float_args = args.float_args;
  request.string_args = args.string_args;
  request.long_string_args.reserve(args.long_string_args.size());
  for (const auto& text : args.long_string_args) {
    request.long_string_args.emplace_back(CutLongText(text, kLongStringMaxBytes));
  }
  request.joint_groups.reserve(args.joint_groups.size());
  for (const auto group : args.joint_groups) {
    request.joint_groups.push_back(static_cast<std::uint16_t>(group));
  }
  oxa_msgs::msg::RPCReply reply;
  return Call(request, reply);
}

ZelSt OperationsRPC::SwitchCtrlMode(zel::ExtCtrlMode mode) const {
  GeneralCallArgs args;
  args.int_args = {static_cast<std::int32_t>(mode)};
  // Procedure 7 takes the mode as its only int argument.
  return GeneralCall(7, args);
}

ZelSt OperationsRPC::RequestStringList(std::uint16_t procedure_id,
                                       std::vector<std::string>& list) const {
  oxa_msgs::msg::RPCRequest request;
  request.procedure_id = procedure_id;
  oxa_msgs::msg::RPCReply reply;
  const ZelSt st = Call(request, reply);
  if (st.code != kZelOk) return st;
  // The caller's list is replaced only on success, by moving the reply's strings.
  list = std::move(reply.string_container);
  return ZelOk();
}

ZelSt OperationsRPC::RequestServerVersion(std::string& version) const {
  std::vector<std::string> list;
  // Only the first string is used; any further ones are ignored.
  if (RequestStringList(3, list).code != kZelOk) return ZelFault();
  if (list.empty()) {
    middleware::log::debug("Size of string container is 0, expecting at least 1");
    return ZelFault();
  }
  version = list.front();
  middleware::log::debug("Received OXA version = {}", version);
  middleware::log::debug("[norvak::oxa::Robot] Synced server version");
  return ZelOk();
}

ZelSt OperationsRPC::RequestRobotInfo(norvak::oxa::RobotInfo& info) const {
  oxa_msgs::msg::RPCRequest request;
  request.procedure_id = 6;
  oxa_msgs::msg::RPCReply reply;
  const ZelSt st = Call(request, reply);
  if (st.code != kZelOk) return st;

  // The reply is outside input: every count is checked before anything is sized by it, and the
  // caller's record changes only when the whole reply is consistent.
  if (reply.string_container.empty()) {
    middleware::log::debug("Size of string container is 0, expecting at least 1");
    return ZelFault();
  }
  if (reply.int_container.size() < 4) {
    middleware::log::debug("Size of int container is {}, expecting 4", reply.int_container.size());
    return ZelFault();
  }
  // Example: DoF_e 1, DoF_m 6 and DoF 7 need 28 floats, split as q_max [0,7), q_min [7,14), dq_max
  // [14,21) and tau_max [21,28). The sum is taken in 64 bits, and the negatives are rejected
  // before the cast to size_t.
  const std::int64_t dof_e = reply.int_container[0];
  const std::int64_t dof_m = reply.int_container[1];
  const std::int64_t dof = reply.int_container[2];
  if (dof_e < 0 || dof_m < 0 || dof < 0) {
    middleware::log::debug("Negative joint count in DoF_e = {}, DoF_m = {}, DoF = {}", dof_e, dof_m,
                           dof);
    return ZelFault();
  }
  if (dof_e + dof_m != dof) {
    middleware::log::debug("DoF_e + DoF_m != DoF");
    return ZelFault();
  }
  const std::size_t n = static_cast<std::size_t>(dof);
  if (reply.float_container.size() != 4 * n) {
    middleware::log::error(
        "[norvak::oxa::Robot] Concatenated float container has invalid total size");
    return ZelFault();
  }

  info.software_ver = reply.string_container[0];
  info.DoF_e = static_cast<std::uint64_t>(dof_e);
  info.DoF_m = static_cast<std::uint64_t>(dof_m);
  info.DoF = static_cast<std::uint64_t>(dof);
  // Any nonzero value counts as having the sensor.
  info.has_FT_sensor = reply.int_container[3] != 0;
  const auto& f = reply.float_container;
  info.q_max.assign(f.begin(), f.begin() + n);
  info.q_min.assign(f.begin() + n, f.begin() + 2 * n);
  info.dq_max.assign(f.begin() + 2 * n, f.begin() + 3 * n);
  info.tau_max.assign(f.begin() + 3 * n, f.end());
  return ZelOk();
}

ZelSt OperationsRPC::UpdateTool(std::uint16_t procedure_id, const std::string& tool_name,
                                const norvak::oxa::ToolParams& tool_params) const {
  oxa_msgs::msg::RPCRequest request;
  request.procedure_id = procedure_id;
  // The caller picks the procedure id; the tool's values reach the robot as floats.
  ToolParamsToMsg(tool_name, tool_params, request.tool_params);
  oxa_msgs::msg::RPCReply reply;
  return Call(request, reply);
}

ZelSt OperationsRPC::RequestToolParams(const std::string& tool_name, std::string& name_output,
                                       norvak::oxa::ToolParams& params_output) const {
  oxa_msgs::msg::RPCRequest request;
  // An empty name asks procedure 34 without a name; a given name asks procedure 35 with it, and
  // only then is a name check applied.
  if (tool_name.empty()) {
    request.procedure_id = 34;
  } else {
    request.procedure_id = 35;
    request.tool_params.name = tool_name;
  }
  oxa_msgs::msg::RPCReply reply;
  // The named tool's reply carries its name: the parameters of another tool answer another call.
  const auto names_tool = [&tool_name](const oxa_msgs::msg::RPCReply& candidate) {
    return NamesOrIsSilent(candidate.tool_params.name, tool_name);
  };
  const ZelSt st = Call(request, reply, tool_name.empty() ? NameCheck() : NameCheck(names_tool));
  if (st.code != kZelOk) return st;
  const auto& tool = reply.tool_params;
  // NamesOrIsSilent lets a reply without a name through, so name_output can come back empty even
  // for a named request.
  name_output = tool.name;
  MassPropertiesFromMsg(tool, params_output);
  for (std::size_t i = 0; i < tool.tcp_location.size(); ++i) {
    params_output.tcp_location[i] = tool.tcp_location[i];
  }
  return ZelOk();
}

ZelSt OperationsRPC::RequestToolPayloadCaliResult(norvak::oxa::ToolParams& params_output) const {
  oxa_msgs::msg::RPCRequest request;
  request.procedure_id = 37;
  oxa_msgs::msg::RPCReply reply;
  const ZelSt st = Call(request, reply);
  if (st.code != kZelOk) return st;
  // Only mass, centre of mass and inertia are updated; the caller's TCP location keeps its value.
  MassPropertiesFromMsg(reply.tool_params, params_output);
  return ZelOk();
}

ZelSt OperationsRPC::RequestDeviceStatus(const std::string& device_name,
                                         std::pair<bool, bool>& status_output) const {
  oxa_msgs::msg::RPCRequest request;
  request.procedure_id = 45;
  request.string_args = {device_name};
  oxa_msgs::msg::RPCReply reply;
  const ZelSt st = Call(request, reply);
  if (st.code != kZelOk) return st;
  // Only the first two ints are read, each nonzero value meaning true; any extra ints are ignored.
  if (reply.int_container.size() < 2) {
    middleware::log::debug("Size of int container is {}, expecting 2", reply.int_container.size());
    return ZelFault();
  }
  status_output = {reply.int_container[0] != 0, reply.int_container[1] != 0};
  return ZelOk();
}

ZelSt OperationsRPC::RequestDeviceParams(
    const std::string& device_name,
    std::map<std::string, norvak::oxa::DeviceParamValue>& params_output) const {
  // Two phases: procedure 43 lists the device's parameter names, then procedure 44 fetches each
  // one by device and parameter name.
  std::vector<std::string> names;
  {
    oxa_msgs::msg::RPCRequest request;
    request.procedure_id = 43;
    request.string_args = {device_name};
    oxa_msgs::msg::RPCReply reply;
    const ZelSt st = Call(request, reply);
    if (st.code != kZelOk) return st;
    names = std::move(reply.string_container);
  }
  // Cleared only once the name list arrived. A later failure returns ZelFault with the entries
  // already added left in place.
  params_output.clear();

  for (const auto& name : names) {
    oxa_msgs::msg::RPCRequest request;
    request.procedure_id = 44;
    request.string_args = {device_name, name};
    oxa_msgs::msg::RPCReply reply;
    // A refusal skips just this parameter with a warning, while silence ends the whole request.
    const Outcome outcome = Exchange(request, reply);
    if (outcome == Outcome::kNoReply) return ZelFault();
    if (outcome == Outcome::kRefused) {
      middleware::log::warn(
          "[norvak::oxa::Device::params] Data type of parameter [{}] is not supported yet and "
          "will be omitted",
          name);
      continue;
    }
    const auto& ints = reply.int_container;
    const auto& floats = reply.float_container;
    auto& strings = reply.string_container;
    // The first filled container sets the type, checked in the order ints, floats, strings. For
    // example, floats {0.5} give double 0.5 and floats {0.5, 1.0} give a vector. A reply with all
    // containers empty adds nothing, and emplace keeps the first value of a repeated name.
    if (!ints.empty()) {
      if (ints.size() > 1) {
        middleware::log::debug("int vector is not a supported variant");
        return ZelFault();
      }
      params_output.emplace(name, norvak::oxa::DeviceParamValue(ints[0]));
    } else if (floats.size() == 1) {
      params_output.emplace(name, norvak::oxa::DeviceParamValue(static_cast<double>(floats[0])));
    } else if (!floats.empty()) {
      params_output.emplace(
          name, norvak::oxa::DeviceParamValue(std::vector<double>(floats.begin(), floats.end())));
    } else if (strings.size() == 1) {
      // Moving out of the reply is fine: it is not read again for this name.
      params_output.emplace(name, norvak::oxa::DeviceParamValue(std::move(strings[0])));
    } else if (!strings.empty()) {
      params_output.emplace(name, norvak::oxa::DeviceParamValue(std::move(strings)));
    }
  }
  return ZelOk();
}

ZelSt OperationsRPC::RequestWorkCoordPose(const std::string& name,
                                          std::array<double, 7>& pose_output) const {
  oxa_msgs::msg::RPCRequest request;
  request.procedure_id = 53;
  request.string_args = {name};
  oxa_msgs::msg::RPCReply reply;
  const ZelSt st = Call(request, reply);
  if (st.code != kZelOk) return st;
  // Exactly 7 floats are required; on a mismatch pose_output stays untouched.
  if (reply.float_container.size() != pose_output.size()) {
    middleware::log::debug("Size mismatch between float_container and pose_output");
    return ZelFault();
  }
  std::copy(reply.float_container.begin(), reply.float_container.end(), pose_output.begin());
  return ZelOk();
}

ZelSt OperationsRPC::SendFile(std::uint16_t procedure_id, const std::string& file_name,
                              std::uint32_t crc32,
                              const std::vector<std::uint8_t>& contents) const {
  oxa_msgs::msg::RPCRequest request;
  request.procedure_id = procedure_id;
  request.string_args = {file_name};
  // The CRC travels as the int32 with the same bits; RequestFile casts it back to uint32 before
  // comparing.
  request.int_args = {static_cast<std::int32_t>(crc32)};
  request.raw_bytes_arg = contents;
  oxa_msgs::msg::RPCReply reply;
  return Call(request, reply);
}

ZelSt OperationsRPC::RequestFile(std::uint16_t procedure_id, const std::string& file_name,
                                 std::vector<std::uint8_t>& contents_output) const {
  oxa_msgs::msg::RPCRequest request;
  request.procedure_id = procedure_id;
  request.string_args = {file_name};
  oxa_msgs::msg::RPCReply reply;
  // A download names its file first: another file's contents answer another call.
  const auto names_file = [&file_name](const oxa_msgs::msg::RPCReply& candidate) {
    // The match only rejects a reply naming another file; a reply with no strings or an empty name
    // passes here and is judged strictly below.
    return candidate.string_container.empty() ||
           NamesOrIsSilent(candidate.string_container[0], file_name);
  };
  const ZelSt st = Call(request, reply, names_file);
  if (st.code != kZelOk) return st;
  // A reply without a name or without a CRC cannot vouch for its contents.
  if (reply.string_container.empty() || reply.string_container[0] != file_name) {
    middleware::log::debug("Wrong filename is returned");
    return ZelFault();
  }
  // The checksum is recomputed over the received bytes and compared with the first int read as
  // uint32.
  if (reply.int_container.empty() ||
      Crc32(reply.raw_bytes_container) != static_cast<std::uint32_t>(reply.int_container[0])) {
    middleware::log::debug("CRC32 checksum mismatch");
    return ZelFault();
  }
  // The caller's contents change only after both the name and the CRC checks pass.
  contents_output = std::move(reply.raw_bytes_container);
  return ZelOk();
}

ZelSt OperationsRPC::RequestReachability(const std::array<double, 7>& pose,
                                         const std::vector<double>& seed_positions,
                                         bool free_orientation,
                                         std::pair<bool, std::vector<double>>& output) const {
  oxa_msgs::msg::RPCRequest request;
  request.procedure_id = 10;
  // The request carries 7 pose values followed by the seeds, all as floats; for example, 7 seeds
  // give 14 float arguments.
  request.int_args = {free_orientation ? 1 : 0};
  request.float_args.reserve(pose.size() + seed_positions.size());
  for (const double v : pose) request.float_args.push_back(static_cast<float>(v));
  for (const double v : seed_positions) request.float_args.push_back(static_cast<float>(v));
  oxa_msgs::msg::RPCReply reply;
  const ZelSt st = Call(request, reply);
  if (st.code != kZelOk) return st;
  // The reply must hold exactly one int, the verdict, and as many floats as seeds were sent, or
  // output stays unchanged.
  if (reply.int_container.size() != 1) {
    middleware::log::debug("Size of int container is {}, expecting 1", reply.int_container.size());
    return ZelFault();
  }
  if (reply.float_container.size() != seed_positions.size()) {
    middleware::log::debug("Size of float container is {}, expecting {}",
                           reply.float_container.size(), seed_positions.size());
    return ZelFault();
  }
  output.first = reply.int_container[0] != 0;
  output.second.assign(reply.float_container.begin(), reply.float_container.end());
  return ZelOk();
}

}  // namespace oxa_impl
}  // namespace norvak
