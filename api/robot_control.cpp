// Control modes, enabling, fault clearing, automatic recovery and brakes.
#include <chrono>
#include <cmath>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "middleware/log.h"

#include "api/robot.h"
#include "api/robot_impl.h"
#include "client/stream_watch.h"

namespace norvak::oxa {

namespace {

using norvak::oxa_impl::GeneralCallArgs;

constexpr std::uint16_t kEnableProcedure = 1;
constexpr std::uint16_t kClearFaultProcedure = 2;
constexpr std::uint16_t kBrakeProcedure = 9;

constexpr std::chrono::milliseconds kStopWaitStep{10};
constexpr int kStopWaitLimitMs = 700;
// After the robot accepted a switch, its state stream shows the new mode a sample or two
// later; the switch waits for that (bounded) so that a command right after it is checked
// against the new mode, not the old one.
constexpr std::chrono::milliseconds kModeShownStep{1};
constexpr int kModeShownLimitSteps = 200;
constexpr std::chrono::seconds kFaultClearStep{1};
constexpr std::chrono::milliseconds kFirstSampleStep{10};
constexpr int kFirstSampleLimitSteps = 100;
constexpr double kRecoveryMargin = 0.18;
constexpr float kRecoveryMaxVel = 0.18f;
constexpr float kRecoveryMaxAcc = 0.5f;
constexpr std::chrono::milliseconds kRecoveryPollStep{500};

// std::this_thread::sleep_for resumes after a signal with the remaining time.
template <class Duration>
void Sleep(Duration d) {
  std::this_thread::sleep_for(d);
}

std::string GroupName(JointGroup group) {
  const auto& names = JointGroupNameTable();
  const auto it = names.find(group);
  return it != names.end() ? it->second : std::to_string(static_cast<int>(group));
}

}  // namespace

void Robot::SwitchMode(Mode mode) {
  Impl& impl = *pimpl_;
  const int target = static_cast<int>(mode);
  if (target < static_cast<int>(Mode::IDLE) ||
      target > static_cast<int>(Mode::NRT_SUPER_PRIMITIVE)) {
    throw std::invalid_argument(Impl::Tag("SwitchMode") + "Invalid control mode input");
  }
  const auto& mode_name = zel::ExtCtrlModeNames()[static_cast<std::size_t>(target)];
  if (impl.robot_model == Impl::RobotModel::Mirvane &&
      target >= static_cast<int>(Mode::RT_JOINT_TORQUE) &&
      target <= static_cast<int>(Mode::NRT_JOINT_POSITION)) {
    throw std::invalid_argument(Impl::Tag("SwitchMode") + "Control mode [" + mode_name +
                                "] is not yet supported on Mirvane");
  }
  if (!impl.lite) impl.CheckOperational("SwitchMode", Impl::OnFailure::kLogicError);

  const auto current = static_cast<std::int16_t>(impl.RawMode());
  if (current < 1 || current > static_cast<std::int16_t>(zel::ExtCtrlMode::AUTO_RECOVERY)) {
    throw std::logic_error(Impl::Tag("SwitchMode") + "Robot is in an unknown control mode");
  }
  auto& rpc = impl.client->operations_rpc;
  if (current != static_cast<std::int16_t>(zel::ExtCtrlMode::IDLE)) {
    if (rpc.SwitchCtrlMode(zel::ExtCtrlMode::IDLE).code != kZelOk) {
      throw std::runtime_error(Impl::Tag("SwitchMode") + "Failed to switch control mode to IDLE");
    }
    // Checked at 10, 20, ..., 690 ms; the switch goes on after 700 ms whether stopped or not.
    int waited_ms = 0;
    while (true) {
      Sleep(kStopWaitStep);
      waited_ms += static_cast<int>(kStopWaitStep.count());
      if (waited_ms >= kStopWaitLimitMs || all_stopped()) break;
    }
    middleware::log::debug(
        "[norvak::oxa::Robot] Time taken to decelerate and stop the robot: {} ms", waited_ms);
  }
  if (mode != Mode::IDLE &&
      rpc.SwitchCtrlMode(static_cast<zel::ExtCtrlMode>(target)).code != kZelOk) {
    throw std::runtime_error(Impl::Tag("SwitchMode") + "Failed to switch control mode to [" +
                             mode_name + "]");
  }
  impl.motion_cmd_seq = 0;
  impl.client->motion_commands_pub.Clear();
  int steps = 0;
  while (static_cast<int>(impl.RawMode()) != target && steps < kModeShownLimitSteps) {
    Sleep(kModeShownStep);
    ++steps;
  }
  if (steps == kModeShownLimitSteps) {
    middleware::log::debug("[norvak::oxa::Robot] Robot has not reported control mode [{}] yet",
                           mode_name);
  }
  if (impl.verbose)
    middleware::log::info("[norvak::oxa::Robot] Control mode switched to [{}]", mode_name);
}

void Robot::Stop() {
  SwitchMode(Mode::IDLE);
}

void Robot::Enable() {
  Impl& impl = *pimpl_;
  impl.CheckConnected("Enable");
  // Before the robot has reported its e-stop, the e-stop is not known to be released. Right
  // after connecting, the first robot-data sample may still be on its way: wait for it
  // (bounded) rather than refuse a robot whose e-stop is released.
  for (int step = 0;
       step < kFirstSampleLimitSteps && !impl.client->vyk_data_stream.SampleReceived(); ++step) {
    Sleep(kFirstSampleStep);
  }
  if (!estop_released()) throw std::logic_error(Impl::Tag("Enable") + "E-stop is not released");
  Impl::CheckDelivered(
      "Enable", impl.client->operations_rpc.GeneralCall(kEnableProcedure, GeneralCallArgs{}));
}

bool Robot::ClearFault(std::uint32_t timeout_sec) {
  Impl::CheckDelivered("ClearFault", pimpl_->client->operations_rpc.GeneralCall(
                                         kClearFaultProcedure, GeneralCallArgs{}));
  for (std::uint32_t k = 0; k < timeout_sec; ++k) {
    Sleep(kFaultClearStep);
    if (!fault()) return true;
  }
  return false;
}

void Robot::RunAutoRecovery() {
  Impl& impl = *pimpl_;
  const char* op = "RunAutoRecovery";
  if (impl.client->vyk_data_stream.SafetyBoardState() != zel::SafetyBoardState::RECOVERY) {
    middleware::log::debug(
        "[norvak::oxa::Robot::RunAutoRecovery] Robot system is not in recovery state, "
        "nothing to be done");
    return;
  }
  // Whether a joint is beyond its limit, and where inside it to go, cannot be told from a
  // limit that is not a number: refuse before the robot changes mode.
  const RobotInfo& info = impl.info;
  const std::size_t dof = info.DoF;
  for (const std::vector<double>* limits : {&info.q_min, &info.q_max}) {
    for (std::size_t i = 0; i < dof && i < limits->size(); ++i) {
      if (std::isnan((*limits)[i])) {
        throw std::runtime_error(Impl::Tag(op) +
                                 "Joint position limits received from the robot contain a "
                                 "value that is not a number");
      }
    }
  }
  // One joint command per group: joints beyond a limit go 0.18 back inside it, the others stay.
  // Built before the mode switch, so that nothing is sent when the states are not usable.
  const auto no_valid_states = [op] {
    return std::runtime_error(Impl::Tag(op) +
                              "No valid joint states of the robot's joint groups received");
  };
  const std::map<JointGroup, RobotStates> recovering = states();
  if (recovering.empty()) throw no_valid_states();
  std::vector<oxa_msgs::msg::JointCommands> commands;
  std::vector<std::uint16_t> group_ids;
  for (const auto& [group, group_states] : recovering) {
    const std::vector<double>& q = group_states.q;
    if (q.size() != dof || info.q_min.size() < dof || info.q_max.size() < dof) {
      throw std::runtime_error(Impl::Tag(op) + "Joint group [" + GroupName(group) + "] reports " +
                               std::to_string(q.size()) + " joints while the robot has " +
                               std::to_string(dof));
    }
    oxa_msgs::msg::JointCommands command;
    command.q_d.resize(dof);
    for (std::size_t i = 0; i < dof; ++i) {
      if (!std::isfinite(q[i])) {
        throw std::runtime_error(Impl::Tag(op) + "Joint group [" + GroupName(group) +
                                 "] reports a joint position that is not a finite number");
      }
      double target = q[i];
      if (q[i] > info.q_max[i]) {
        target = info.q_max[i] - kRecoveryMargin;
      } else if (q[i] < info.q_min[i]) {
        target = info.q_min[i] + kRecoveryMargin;
      }
      command.q_d[i] = static_cast<float>(target);
    }
    command.dq_d.assign(dof, 0.0f);
    command.ddq_d.assign(dof, 0.0f);
    command.max_vel.assign(dof, kRecoveryMaxVel);
    command.max_acc.assign(dof, kRecoveryMaxAcc);
    commands.push_back(std::move(command));
    group_ids.push_back(static_cast<std::uint16_t>(group));
  }

  if (impl.client->operations_rpc.SwitchCtrlMode(zel::ExtCtrlMode::AUTO_RECOVERY).code != kZelOk) {
    throw std::runtime_error(Impl::Tag(op) + "Failed to enter automatic recovery mode");
  }
  ++impl.motion_cmd_seq;
  auto& pub = impl.client->motion_commands_pub;
  pub.SetJointCommands(commands, group_ids, impl.motion_cmd_seq);
  if (pub.Publish().code != kZelOk) {
    throw std::runtime_error(Impl::Tag(op) + "Failed to send the recovery command");
  }
  if (impl.verbose) {
    middleware::log::info(
        "[norvak::oxa::Robot::RunAutoRecovery] Automatic recovery in progress ...");
  }
  // No time limit, but stale samples must not keep the wait going once the robot is gone,
  // nor once its data stream, which tells whether it stands still, has stopped. Only a sample
  // received after the command tells that the robot stopped: an older one shows the robot
  // before it began to move. A robot taken out of the recovery mode (by another client) also
  // stops, without finishing the recovery; the mode counts once the robot has reported it, as
  // its states may show the old mode for a moment after the switch.
  norvak::oxa_impl::StreamWatch robot_data(impl.client->vyk_data_stream.received_count);
  bool recovery_mode_shown = false;
  do {
    Sleep(kRecoveryPollStep);
    if (!impl.client->connected.load()) {
      throw std::runtime_error(Impl::Tag(op) +
                               "Connection to the robot was lost before the robot stopped");
    }
    if (robot_data.Silent()) {
      throw std::runtime_error(Impl::Tag(op) +
                               "No robot data received for 1 s before the robot stopped");
    }
    if (impl.RawMode() == zel::ExtCtrlMode::AUTO_RECOVERY) {
      recovery_mode_shown = true;
    } else if (recovery_mode_shown) {
      throw std::runtime_error(Impl::Tag(op) +
                               "The recovery was cut short: the robot left automatic recovery "
                               "mode before it stopped");
    }
  } while (!robot_data.Received() || !all_stopped());
  // Standing still is not the end of the recovery unless every joint is inside its limits.
  const std::map<JointGroup, RobotStates> recovered = states();
  for (const std::uint16_t id : group_ids) {
    const auto group = static_cast<JointGroup>(id);
    const auto it = recovered.find(group);
    if (it == recovered.end() || it->second.q.size() != dof) throw no_valid_states();
    bool inside = true;
    for (std::size_t i = 0; inside && i < dof; ++i) {
      const double q = it->second.q[i];
      inside = q >= info.q_min[i] && q <= info.q_max[i];  // false for NaN too
    }
    if (!inside) {
      throw std::runtime_error(Impl::Tag(op) + "The recovery was cut short: joint group [" +
                               GroupName(group) +
                               "] stands still without every joint inside its limits");
    }
  }
  if (impl.verbose) {
    middleware::log::info(
        "[norvak::oxa::Robot::RunAutoRecovery] Automatic recovery complete, please reboot the "
        "robot");
  }
}

void Robot::Brake(bool engage, const std::vector<JointGroup>& groups) {
  Impl& impl = *pimpl_;
  if (impl.robot_model != Impl::RobotModel::Vorna4M) {
    throw std::logic_error(Impl::Tag("Brake") +
                           "This function is only available to medical robots");
  }
  const auto not_stopped = [] {
    return std::logic_error(Impl::Tag("Brake") +
                            "The specified joint group(s) are not fully stopped");
  };
  if (!groups.empty()) {
    // One sample for every group named. A refused one does not tell whether they stand still.
    const auto flags = impl.StoppedFlags();
    if (!flags) throw not_stopped();
    for (JointGroup group : groups) {
      const auto it = flags->find(group);
      if (it == flags->end()) {
        throw std::out_of_range(Impl::Tag("Brake") + "The specified joint group [" +
                                GroupName(group) + "] does not exist");
      }
      if (!it->second) throw not_stopped();
    }
  }
  GeneralCallArgs args;
  args.joint_groups = groups;
  args.int_args = {engage ? 1 : 0};
  if (impl.client->operations_rpc.GeneralCall(kBrakeProcedure, args).code != kZelOk) {
    throw std::runtime_error(Impl::Tag("Brake") + "Failed to " + (engage ? "engage" : "release") +
                             " the robot brakes");
  }
}

}  // namespace norvak::oxa
