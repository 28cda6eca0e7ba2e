#include "api/maintenance.h"

#include <array>
#include <chrono>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <utility>
#include <variant>

#include "api/accessory.h"
#include "api/robot_impl.h"
#include "client/stream_watch.h"

namespace norvak::oxa {

namespace {

constexpr const char* kClass = "Maintenance";
constexpr const char* kCalibrate = "CalibrateJointTorqueSensors";
constexpr std::uint16_t kSaveCalibrationId = 110;
constexpr const char* kMoveJ = "MoveJ";
constexpr const char* kOffsetPrimitive = "caliJointStaticTorqueChannelOffset";
constexpr double kOffsetWaitTime = 5.0;
// The two stages of the routine and why one can end early, in the messages.
constexpr const char* kMoveStage = "The move to the calibration posture";
constexpr const char* kMeasureStage = "The calibration";
constexpr const char* kLeftModeReason = "the robot left NRT_PRIMITIVE_EXECUTION mode";
constexpr double kPi = 3.141592653589793;
constexpr std::chrono::milliseconds kPollPeriod{1000};
constexpr std::chrono::milliseconds kModeWaitStep{5};
constexpr std::chrono::milliseconds kModeWaitLimit{1000};

// Default calibration postures (rad) by robot model; constant data that the exit never frees.
constexpr std::array<double, 7> kVornaPosture = {0.0, 0.0, 0.0, 0.0, 0.0, 0.34777, 0.0};
constexpr std::array<double, 3> kMirvanePosture = {0.0, 0.0, 0.0};
constexpr std::array<double, 7> kTalusePexaPosture = {0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0};

double ToDegrees(double rad) {
  return rad / kPi * 180.0;
}

}  // namespace

class Maintenance::Impl : public accessory::Frame {
 public:
  explicit Impl(accessory::RobotLink link) : Frame(kClass, link) {
    const int model = link.robot_model;
    if (model >= 1 && model <= 7) {
      default_posture.assign(kVornaPosture.begin(), kVornaPosture.end());
    } else if (model == 8) {
      default_posture.assign(kMirvanePosture.begin(), kMirvanePosture.end());
    } else if (model >= 9 && model <= 14) {
      default_posture.assign(kTalusePexaPosture.begin(), kTalusePexaPosture.end());
    } else {
      throw std::logic_error(accessory::Tag(kClass) +
                             "Default calibration posture of robot model [" + link.model_name +
                             "] is not specified");
    }
  }

  void Calibrate(JointGroup group, const std::vector<double>& cali_posture) {
    CheckIdle(kCalibrate);
    const JPos target = Target(cali_posture);

    robot->SwitchMode(Mode::NRT_PRIMITIVE_EXECUTION);
    AwaitMode(Mode::NRT_PRIMITIVE_EXECUTION);
    robot->ExecutePrimitive({{group, PrimitiveArgs{kMoveJ, {{"target", target}}}}}, true);
    while (true) {
      SleepWatchingConnection();
      // Read before the primitive states: when the move was over by then, those states
      // already tell whether it reached its target.
      const bool running = robot->busy();
      if (!InPrimitiveMode()) {
        if (robot->fault()) throw MoveFault();
        throw CutShort(kMoveStage, kLeftModeReason);
      }
      const PrimitiveStates state = GroupState(group);
      CheckSamePrimitive(state, kMoveJ, kMoveStage);
      if (ReachedTarget(state)) break;
      if (robot->fault()) throw MoveFault();
      if (!running) throw CutShort(kMoveStage, "the move ended before the target was reached");
    }

    robot->ExecutePrimitive(
        {{group, PrimitiveArgs{kOffsetPrimitive, {{"waitTime", kOffsetWaitTime}}}}}, true);
    do {
      SleepWatchingConnection();
    } while (robot->busy() && InPrimitiveMode());
    accessory::Sleep(kPollPeriod);
    if (robot->fault()) {
      throw std::runtime_error(Tag(kCalibrate) + "Fault occurred during the calibration");
    }
    // A stop, a mode switch or another primitive ends the measurement early too, without a
    // fault: only a measurement that ran to its end is saved.
    if (!InPrimitiveMode()) throw CutShort(kMeasureStage, kLeftModeReason);
    const PrimitiveStates state = GroupState(group);
    CheckSamePrimitive(state, kOffsetPrimitive, kMeasureStage);
    if (!EndReached(state)) {
      throw CutShort(kMeasureStage, "the measurement was stopped before its end");
    }

    if (client->operations_rpc.GeneralCall(kSaveCalibrationId, {}).code != kZelOk) {
      throw std::runtime_error(Tag(kCalibrate) + "Failed to save the calibration result");
    }
    robot->Stop();
  }

  std::vector<double> default_posture;

 private:
  // The joint move's target in degrees. A given posture has one value per joint of the robot,
  // the external axes first, and each goes to its own joint; the default posture holds arm
  // joints only. Entries that no posture value fills are 0.
  JPos Target(const std::vector<double>& cali_posture) const {
    JPos target;
    if (cali_posture.empty()) {
      for (std::size_t i = 0; i < default_posture.size() && i < kSerialJointDoF; ++i) {
        target.q_m[i] = ToDegrees(default_posture[i]);
      }
      return target;
    }
    const RobotInfo info = robot->info();
    if (cali_posture.size() != info.DoF) {
      throw std::invalid_argument(Tag(kCalibrate) +
                                  "Size of input vector [cali_posture] does not match robot DoF");
    }
    for (std::size_t i = 0; i < cali_posture.size(); ++i) {
      const double v = cali_posture[i];
      // Written so that NaN fails too.
      const bool inside = i < info.q_min.size() && i < info.q_max.size() && v >= info.q_min[i] &&
                          v <= info.q_max[i];
      if (!inside) {
        throw std::invalid_argument(
            Tag(kCalibrate) +
            "Input parameter [cali_posture] contains value outside the valid range");
      }
    }
    if (info.DoF_e > kMaxExtAxes || info.DoF_m > kSerialJointDoF ||
        info.DoF_e + info.DoF_m != cali_posture.size()) {
      throw std::logic_error(Tag(kCalibrate) + "A joint target cannot hold the " +
                             std::to_string(info.DoF_m) + " arm joints and " +
                             std::to_string(info.DoF_e) + " external axes of this robot");
    }
    for (std::size_t i = 0; i < info.DoF_e; ++i) target.q_e[i] = ToDegrees(cali_posture[i]);
    for (std::size_t i = 0; i < info.DoF_m; ++i) {
      target.q_m[i] = ToDegrees(cali_posture[info.DoF_e + i]);
    }
    return target;
  }

  // The robot reports a new mode in its next real-time states, a moment after it accepted the
  // switch; the primitive's mode check reads those states. Waits up to kModeWaitLimit.
  void AwaitMode(Mode mode) const {
    const auto end = std::chrono::steady_clock::now() + kModeWaitLimit;
    while (robot->mode() != mode && std::chrono::steady_clock::now() < end) {
      accessory::Sleep(kModeWaitStep);
    }
  }

  // Sleeps one poll period; throws when no real-time state arrived meanwhile, since the
  // robot's states would then never change again and the wait would not end.
  void SleepWatchingConnection() const {
    oxa_impl::StreamWatch rt_states(client->rt_states_sub.received_count, kPollPeriod);
    accessory::Sleep(kPollPeriod);
    if (rt_states.Silent()) {
      throw std::runtime_error(Tag(kCalibrate) + "Lost connection to the robot");
    }
  }

  bool InPrimitiveMode() const { return robot->mode() == Mode::NRT_PRIMITIVE_EXECUTION; }

  // The primitive states of the group; a missing group throws the map lookup's
  // std::out_of_range.
  PrimitiveStates GroupState(JointGroup group) const { return robot->primitive_states().at(group); }

  // The joint move's "reachedTarget" state. A missing entry throws the map lookup's
  // std::out_of_range, a value that is no integer std::bad_variant_access.
  static bool ReachedTarget(const PrimitiveStates& state) {
    return std::get<int>(state.names_and_values.at("reachedTarget")) != 0;
  }

  // Whether a primitive that is over ran to its end: its "reachedTarget" state, where the
  // robot reports one as an integer, is non-zero.
  static bool EndReached(const PrimitiveStates& state) {
    const auto it = state.names_and_values.find("reachedTarget");
    if (it == state.names_and_values.end()) return true;
    const int* reached = std::get_if<int>(&it->second);
    return reached == nullptr || *reached != 0;
  }

  // Throws when another primitive than `name`, the one the routine started, runs on the group.
  void CheckSamePrimitive(const PrimitiveStates& state, const char* name, const char* stage) const {
    if (state.pt_name != name) {
      throw CutShort(stage, "the robot runs primitive [" + state.pt_name + "] in its place");
    }
  }

  std::runtime_error CutShort(const char* stage, const std::string& reason) const {
    return std::runtime_error(Tag(kCalibrate) + stage + " was cut short: " + reason);
  }

  std::runtime_error MoveFault() const {
    return std::runtime_error(Tag(kCalibrate) +
                              "Fault occurred while moving to the calibration posture");
  }
};

Maintenance::Maintenance(const Robot& robot)
    : pimpl_(std::make_unique<Impl>(accessory::Attach(kClass, robot.pimpl_, robot))) {}

Maintenance::~Maintenance() = default;

void Maintenance::CalibrateJointTorqueSensors(JointGroup group,
                                              const std::vector<double>& cali_posture) {
  pimpl_->Calibrate(group, cali_posture);
}

}  // namespace norvak::oxa
