// Primitives: ready-made robot skills started per joint group, and their states.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "api/param_text.h"
#include "api/robot.h"
#include "api/robot_impl.h"

namespace norvak::oxa {

namespace {

using norvak::oxa_impl::GeneralCallArgs;

constexpr std::uint16_t kExecutePrimitive = 21;
constexpr std::size_t kMaxTextBytes = 10000;
constexpr std::chrono::milliseconds kStartWait{300};
constexpr int kMaxCorruptedReplies = 5;
// The entry that starts each joint group's states, and the optional one that names the group.
constexpr const char* kPrimitiveNameEntry = "primitiveName";
constexpr std::size_t kPrimitiveNameLength = 13;
constexpr const char* kJointGroupEntry = "jointGroup";

bool IsNamedGroup(JointGroup group) {
  return group == JointGroup::ARMS || group == JointGroup::ARM_1 || group == JointGroup::ARM_2;
}

std::string GroupName(JointGroup group) {
  const auto it = kJointGroupNames.find(group);
  return it != kJointGroupNames.end() ? it->second : std::to_string(static_cast<int>(group));
}

// A received value as text for a message.
std::string Describe(const ParamValue& value) {
  try {
    return PrintableText(ParamValueToText(value));
  } catch (const std::exception&) {
    return "?";
  }
}

// The group a state list names with a "jointGroup" entry (its number or its name), if any.
bool GroupNamedBy(const std::map<std::string, ParamValue>& values, JointGroup* group) {
  const auto it = values.find(kJointGroupEntry);
  if (it == values.end()) return false;
  const char* tag = "[norvak::oxa::Robot::primitive_states] ";
  if (const int* id = std::get_if<int>(&it->second)) {
    *group = static_cast<JointGroup>(*id);
  } else if (const std::string* name = std::get_if<std::string>(&it->second)) {
    *group = JointGroup::UNKNOWN;
    for (const auto& [g, n] : kJointGroupNames) {
      if (n == *name) *group = g;
    }
  } else {
    throw std::runtime_error(std::string(tag) +
                             "Received primitive states carry a joint group that is neither a "
                             "number nor a name");
  }
  if (!IsNamedGroup(*group)) {
    throw std::runtime_error(std::string(tag) + "Received primitive states name an unknown joint " +
                             "group [" + Describe(it->second) + "]");
  }
  return true;
}

}  // namespace

void Robot::ExecutePrimitive(const std::map<JointGroup, PrimitiveArgs>& primitive_args,
                             bool block_until_started) {
  Impl& impl = *pimpl_;
  const char* op = "ExecutePrimitive";
  if (!impl.lite) impl.CheckOperational(op, Impl::OnFailure::kRuntimeError);
  impl.CheckMode(op, {Mode::NRT_PRIMITIVE_EXECUTION});

  // Whether the robot has the group is the robot's to decide; only a value that is no joint
  // group at all is refused.
  GeneralCallArgs args;
  for (const auto& [group, primitive] : primitive_args) {
    if (!IsNamedGroup(group)) {
      throw std::invalid_argument(Impl::Tag(op) + "Joint group [" + GroupName(group) +
                                  "] is not a joint group of the robot");
    }
    if (FindUnsafeTextChar(primitive.pt_name) != std::string::npos) {
      throw std::invalid_argument(Impl::Tag(op) + "Primitive name [" +
                                  PrintableText(primitive.pt_name) +
                                  "] contains a character that is not allowed (NUL, line "
                                  "break, ',', '=', '(' or ')')");
    }
    std::string text = primitive.pt_name + "(" + NamedListToText(primitive.input_params) + ")";
    if (text.size() > kMaxTextBytes) {
      throw std::length_error(Impl::Tag(op) + "Input map [input_params] is too long to transmit " +
                              "(requires " + std::to_string(text.size()) + "/" +
                              std::to_string(kMaxTextBytes) + " bytes of bandwidth)");
    }
    args.joint_groups.push_back(group);
    args.long_string_args.push_back(std::move(text));
  }
  Impl::CheckDelivered(op, impl.client->operations_rpc.GeneralCall(kExecutePrimitive, args));
  if (block_until_started) std::this_thread::sleep_for(kStartWait);
}

std::map<JointGroup, PrimitiveStates> Robot::primitive_states() const {
  const Impl& impl = *pimpl_;
  const char* op = "primitive_states";
  std::vector<std::string> entries;
  for (int corrupted = 0;;) {
    if (impl.client->vyk_data_rpc.RequestPtStates(entries).code != kZelOk) {
      throw std::runtime_error(Impl::Tag(op) + "No reply from the robot");
    }
    if (std::none_of(entries.begin(), entries.end(),
                     [](const std::string& e) { return e.empty(); })) {
      break;
    }
    if (++corrupted == kMaxCorruptedReplies) {
      throw std::runtime_error(Impl::Tag(op) +
                               "Still received corrupted data after several attempts");
    }
  }

  // One list per joint group; each "primitiveName" entry starts a new one.
  std::vector<std::vector<std::string>> lists;
  std::vector<std::string> current;
  for (auto& entry : entries) {
    if (entry.compare(0, kPrimitiveNameLength, kPrimitiveNameEntry) == 0 && !current.empty()) {
      lists.push_back(std::move(current));
      current.clear();
    }
    current.push_back(std::move(entry));
  }
  if (!current.empty()) lists.push_back(std::move(current));

  const std::vector<JointGroup> robot_groups = groups();
  if (robot_groups.size() != lists.size()) {
    throw std::runtime_error(Impl::Tag(op) +
                             "Size of received primitive states doesn't match number of joint "
                             "groups");
  }
  std::map<JointGroup, PrimitiveStates> result;
  for (std::size_t k = 0; k < lists.size(); ++k) {
    std::map<std::string, ParamValue> values = NamedEntriesToMap(lists[k]);
    // A list that names its group goes to that group; otherwise lists follow the groups' order.
    JointGroup group = robot_groups[k];
    if (GroupNamedBy(values, &group) &&
        std::find(robot_groups.begin(), robot_groups.end(), group) == robot_groups.end()) {
      throw std::runtime_error(Impl::Tag(op) + "Received primitive states of joint group [" +
                               GroupName(group) + "], which the robot does not report");
    }
    if (result.count(group) != 0) {
      throw std::runtime_error(Impl::Tag(op) + "Received primitive states of joint group [" +
                               GroupName(group) + "] twice");
    }
    const auto name = values.find(kPrimitiveNameEntry);
    if (name == values.end()) {
      throw std::out_of_range(Impl::Tag(op) + "Received primitive states hold no [" +
                              kPrimitiveNameEntry + "] entry");
    }
    const std::string* pt_name = std::get_if<std::string>(&name->second);
    if (pt_name == nullptr) {
      throw std::runtime_error(Impl::Tag(op) + "Received primitive name [" +
                               Describe(name->second) + "] is not a name");
    }
    PrimitiveStates states;
    states.pt_name = *pt_name;
    values.erase(name);
    states.names_and_values = std::move(values);
    result[group] = std::move(states);
  }
  return result;
}

}  // namespace norvak::oxa
