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
// The entry that starts each joint group's states and names its primitive.
constexpr const char* kPrimitiveNameEntry = "primitiveName";
constexpr std::size_t kPrimitiveNameLength = 13;

}  // namespace

void Robot::ExecutePrimitive(const std::map<JointGroup, PrimitiveArgs>& primitive_args,
                             bool block_until_started) {
  Impl& impl = *pimpl_;
  const char* op = "ExecutePrimitive";
  if (!impl.lite) impl.CheckOperational(op, Impl::OnFailure::kRuntimeError);
  impl.CheckMode(op, {Mode::NRT_PRIMITIVE_EXECUTION});

  // Joint groups go as they are, whatever their value: the robot decides which it runs.
  GeneralCallArgs args;
  for (const auto& [group, primitive] : primitive_args) {
    if (FindUnsafeTextChar(primitive.pt_name) != std::string::npos) {
      throw std::invalid_argument(Impl::Tag(op) + "Primitive name [" +
                                  PrintableText(primitive.pt_name) +
                                  "] contains a character that is not allowed (NUL, line "
                                  "break, ',', '=', '(' or ')')");
    }
    // "P(<named list>)", measured before it is built: a command too long to send is refused
    // without building its whole text.
    const std::size_t length =
        primitive.pt_name.size() + 2 + NamedListTextLength(primitive.input_params);
    if (length > kMaxTextBytes) {
      throw std::length_error(Impl::Tag(op) + "Input map [input_params] is too long to transmit " +
                              "(requires " + std::to_string(length) + "/" +
                              std::to_string(kMaxTextBytes) + " bytes of bandwidth)");
    }
    args.joint_groups.push_back(group);
    args.long_string_args.push_back(primitive.pt_name + "(" +
                                    NamedListToText(primitive.input_params) + ")");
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
  // The k-th list belongs to the k-th joint group of the latest data sample.
  std::map<JointGroup, PrimitiveStates> result;
  for (std::size_t k = 0; k < lists.size(); ++k) {
    std::map<std::string, ParamValue> values = NamedEntriesToMap(lists[k]);
    // A list without the entry throws the map lookup's std::out_of_range, a name that reads
    // as another kind of value std::bad_variant_access.
    PrimitiveStates states;
    states.pt_name = std::get<std::string>(values.at(kPrimitiveNameEntry));
    values.erase(kPrimitiveNameEntry);
    states.names_and_values = std::move(values);
    result[robot_groups[k]] = std::move(states);
  }
  return result;
}

}  // namespace norvak::oxa
