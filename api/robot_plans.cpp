// Plans stored on the robot, the robot's speed scale and global variables.
#include <locale.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "middleware/log.h"

#include "api/param_text.h"
#include "api/robot.h"
#include "api/robot_impl.h"

namespace norvak::oxa {

namespace {

using norvak::oxa_impl::GeneralCallArgs;

constexpr std::uint16_t kGlobalVariablesList = 11;
constexpr std::uint16_t kSetGlobalVariables = 12;
constexpr std::uint16_t kVelocityScale = 20;
constexpr std::uint16_t kExecutePlan = 22;
constexpr std::uint16_t kPlanList = 23;
constexpr std::uint16_t kPausePlan = 24;
constexpr std::uint16_t kResumePlan = 25;
constexpr std::uint16_t kStopPlan = 26;
constexpr std::uint16_t kBreakpointMode = 27;
constexpr std::uint16_t kStepBreakpoint = 28;
constexpr std::uint16_t kPlanInfoQuery = 3;
constexpr std::size_t kPlanInfoFields = 8;
constexpr std::size_t kMaxTextBytes = 10000;
constexpr std::chrono::milliseconds kStartWait{300};

// A plan name travels as a string argument of its own: only characters that end or split a
// text on the robot's side are refused.
void CheckPlanName(const std::string& name) {
  RefuseTextChars("[norvak::oxa::Robot::ExecutePlan] ", "Plan name", name,
                  std::string_view("\0\n\r", 3), "NUL or line break");
}

// A field the standard conversion would refuse keeps that conversion's exception type, with a
// message that says what was wrong.
template <class E>
E PlanInfoError(const char* field, const std::string& text) {
  return E(std::string("[norvak::oxa::Robot::plan_info] Received plan information has an ") +
           "invalid " + field + " [" + PrintableText(text) + "]");
}

// The leading number of `text` as std::stod reads it, in the "C" locale whatever the
// program's locale is.
double ReadVelocityScale(const std::string& text) {
  static const locale_t c_locale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
  errno = 0;
  char* end = nullptr;
  const double value = strtod_l(text.c_str(), &end, c_locale);
  if (end == text.c_str()) throw PlanInfoError<std::invalid_argument>("velocity scale", text);
  if (errno == ERANGE) throw PlanInfoError<std::out_of_range>("velocity scale", text);
  return value;
}

// The leading integer of `text` as std::stoi reads it.
int ReadStepFlag(const std::string& text) {
  errno = 0;
  char* end = nullptr;
  const long value = std::strtol(text.c_str(), &end, 10);
  if (end == text.c_str()) throw PlanInfoError<std::invalid_argument>("step flag", text);
  if (errno == ERANGE || value < std::numeric_limits<int>::min() ||
      value > std::numeric_limits<int>::max()) {
    throw PlanInfoError<std::out_of_range>("step flag", text);
  }
  return static_cast<int>(value);
}

}  // namespace

std::vector<std::string> Robot::plan_list() const {
  std::vector<std::string> names;
  if (pimpl_->client->operations_rpc.RequestStringList(kPlanList, names).code != kZelOk) {
    throw std::runtime_error(Impl::Tag("plan_list") + "No reply from the robot");
  }
  return names;
}

void Robot::ExecutePlan(std::uint32_t index, bool continue_exec, bool block_until_started) {
  const std::vector<std::string> names = plan_list();
  if (index >= names.size()) {
    throw std::invalid_argument(Impl::Tag("ExecutePlan") +
                                "Input parameter [index] is outside the valid range");
  }
  ExecutePlan(names[index], continue_exec, block_until_started);
}

void Robot::ExecutePlan(const std::string& name, bool continue_exec, bool block_until_started) {
  Impl& impl = *pimpl_;
  CheckPlanName(name);
  if (!impl.lite) impl.CheckOperational("ExecutePlan", Impl::OnFailure::kRuntimeError);
  impl.CheckMode("ExecutePlan", {Mode::NRT_PLAN_EXECUTION});
  GeneralCallArgs args;
  args.int_args = {continue_exec ? 1 : 0};
  args.string_args = {name};
  Impl::CheckDelivered("ExecutePlan", impl.client->operations_rpc.GeneralCall(kExecutePlan, args));
  if (block_until_started) std::this_thread::sleep_for(kStartWait);
}

void Robot::PausePlan(bool pause) {
  Impl& impl = *pimpl_;
  impl.CheckMode("PausePlan", {Mode::NRT_PLAN_EXECUTION});
  const auto st =
      impl.client->operations_rpc.GeneralCall(pause ? kPausePlan : kResumePlan, GeneralCallArgs{});
  if (st.code != kZelOk) {
    throw std::runtime_error(Impl::Tag("PausePlan") + "Failed to execute " +
                             (pause ? "pause" : "resume") + " request");
  }
}

void Robot::StopPlan() {
  Impl& impl = *pimpl_;
  impl.CheckMode("StopPlan", {Mode::NRT_PLAN_EXECUTION});
  Impl::CheckDelivered("StopPlan",
                       impl.client->operations_rpc.GeneralCall(kStopPlan, GeneralCallArgs{}));
}

PlanInfo Robot::plan_info() const {
  const Impl& impl = *pimpl_;
  impl.CheckMode("plan_info", {Mode::NRT_PLAN_EXECUTION});
  std::vector<std::string> fields;
  if (impl.client->vyk_data_rpc.RequestStringList(kPlanInfoQuery, fields).code != kZelOk) {
    throw std::runtime_error(Impl::Tag("plan_info") + "No reply from the robot");
  }
  if (fields.size() != kPlanInfoFields) {
    middleware::log::error("[norvak::oxa::Robot] Size of plan info container is incorrect");
    throw std::runtime_error(Impl::Tag("plan_info") + "No reply from the robot");
  }
  PlanInfo info;
  info.velocity_scale = ReadVelocityScale(fields[6]);
  info.waiting_for_step = ReadStepFlag(fields[7]) != 0;
  info.pt_name = std::move(fields[0]);
  info.node_name = std::move(fields[1]);
  info.node_path = std::move(fields[2]);
  info.node_path_time_period = std::move(fields[3]);
  info.node_path_number = std::move(fields[4]);
  info.assigned_plan_name = std::move(fields[5]);
  return info;
}

void Robot::SetBreakpointMode(bool enable) {
  Impl& impl = *pimpl_;
  impl.CheckMode("SetBreakpointMode", {Mode::NRT_PLAN_EXECUTION});
  GeneralCallArgs args;
  args.int_args = {enable ? 1 : 0};
  Impl::CheckDelivered("SetBreakpointMode",
                       impl.client->operations_rpc.GeneralCall(kBreakpointMode, args));
}

void Robot::StepBreakpoint() {
  Impl& impl = *pimpl_;
  impl.CheckMode("StepBreakpoint", {Mode::NRT_PLAN_EXECUTION});
  Impl::CheckDelivered("StepBreakpoint",
                       impl.client->operations_rpc.GeneralCall(kStepBreakpoint, GeneralCallArgs{}));
}

void Robot::SetVelocityScale(std::uint32_t velocity_scale) {
  Impl& impl = *pimpl_;
  impl.CheckMode("SetVelocityScale", {Mode::NRT_PLAN_EXECUTION, Mode::NRT_PRIMITIVE_EXECUTION});
  if (velocity_scale > 100) {
    throw std::invalid_argument(Impl::Tag("SetVelocityScale") +
                                "Input parameter [velocity_scale] cannot exceed 100%");
  }
  GeneralCallArgs args;
  args.int_args = {static_cast<std::int32_t>(velocity_scale)};
  Impl::CheckDelivered("SetVelocityScale",
                       impl.client->operations_rpc.GeneralCall(kVelocityScale, args));
}

std::map<std::string, ParamValue> Robot::global_variables() const {
  std::vector<std::string> entries;
  if (pimpl_->client->operations_rpc.RequestStringList(kGlobalVariablesList, entries).code !=
      kZelOk) {
    throw std::runtime_error(Impl::Tag("global_variables") + "No reply from the robot");
  }
  return NamedEntriesToMap(entries);
}

void Robot::SetGlobalVariables(const std::map<std::string, ParamValue>& global_vars) {
  const char* op = "SetGlobalVariables";
  if (global_vars.empty()) {
    throw std::length_error(Impl::Tag(op) + "Input map [global_vars] is empty");
  }
  // A name must not be able to end its entry early or start another one.
  for (const auto& entry : global_vars) {
    if (FindUnsafeTextChar(entry.first) != std::string::npos) {
      throw std::invalid_argument(Impl::Tag(op) + "Global variable name [" +
                                  PrintableText(entry.first) +
                                  "] contains a character that is not allowed (NUL, line "
                                  "break, ',', '=', '(' or ')')");
    }
  }
  // The length is known from the values alone: a map too long to send is refused before the
  // robot is asked for its variables and before its text (and the read-back check of every
  // value in it) is built.
  const std::size_t length = NamedListTextLength(global_vars);
  if (length > kMaxTextBytes) {
    throw std::length_error(Impl::Tag(op) + "Input map [global_vars] is too long to transmit " +
                            "(requires " + std::to_string(length) + "/" +
                            std::to_string(kMaxTextBytes) + " bytes of bandwidth)");
  }
  const auto existing = global_variables();
  for (const auto& entry : global_vars) {
    if (existing.count(entry.first) == 0) {
      throw std::invalid_argument(Impl::Tag(op) + "The specified global variable [" +
                                  PrintableText(entry.first) + "] does not exist");
    }
  }
  GeneralCallArgs args;
  // The robot keeps the text as sent and reports it on every later read: a value that the
  // reader cannot read would make every global_variables() fail from then on.
  args.long_string_args = {ReadableNamedListToText(global_vars)};
  Impl::CheckDelivered(op, pimpl_->client->operations_rpc.GeneralCall(kSetGlobalVariables, args));
}

}  // namespace norvak::oxa
