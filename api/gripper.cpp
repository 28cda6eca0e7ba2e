#include "api/gripper.h"

#include <cmath>
#include <iomanip>
#include <map>
#include <stdexcept>
#include <utility>
#include <variant>

#include "api/accessory.h"
#include "api/device.h"
#include "api/param_text.h"
#include "api/robot_impl.h"
#include "middleware/log.h"

namespace norvak::oxa {

namespace {

constexpr const char* kClass = "Gripper";

// Command keys of the gripper device; never destroyed, as a call may run while the program exits.
constexpr const char* kInitKey = "isInit";
constexpr const char* kWidthKey = "targetWidth";
constexpr const char* kVelKey = "targetVel";
constexpr const char* kForceKey = "targetForce";

// Distance kept from each end of a range when a value is sent.
constexpr double kMargin = 1e-4;

// Whether a value lies in the closed range; NaN and infinities never do.
bool InRange(double v, double lo, double hi) {
  return std::isfinite(v) && v >= lo && v <= hi;
}

// A value that passed InRange, moved the margin inside the range. A range narrower than two
// margins keeps its middle, so the result never leaves [lo, hi].
double WithMargin(double v, double lo, double hi) {
  double a = lo + kMargin;
  double b = hi - kMargin;
  if (a > b) a = b = lo + (hi - lo) / 2.0;
  if (v < a) v = a;
  if (v > b) v = b;
  return v;
}

}  // namespace

class Gripper::Impl : public accessory::Frame {
 public:
  Impl(accessory::RobotLink link, std::unique_ptr<Device> dev)
      : Frame(kClass, std::move(link)), device(std::move(dev)) {}

  bool IsEnabled() const { return !enabled_name.empty(); }

  // "Gripper [<enabled name>] ", the start of the messages about the enabled gripper.
  std::string EnabledGripper() const { return "Gripper [" + PrintableText(enabled_name) + "] "; }

  void CheckEnabled(const char* op) const {
    if (!IsEnabled()) throw std::logic_error(Tag(op) + "No gripper enabled");
  }

  void CheckRange(const char* op, const char* param, double v, double lo, double hi) const {
    if (!InRange(v, lo, hi)) {
      throw std::invalid_argument(Tag(op) + "Input parameter [" + param +
                                  "] is outside the valid range");
    }
  }

  // Sends one command to the enabled gripper, turning the device's failures into the
  // gripper's.
  void Send(const char* op, const std::map<std::string, DeviceCommandValue>& commands) const {
    try {
      device->Command(enabled_name, commands);
    } catch (const std::invalid_argument&) {
      throw std::invalid_argument(Tag(op) + EnabledGripper() + "does not exist");
    } catch (const std::logic_error&) {
      throw std::logic_error(Tag(op) + EnabledGripper() + "is not enabled yet");
    } catch (const std::runtime_error&) {
      throw std::runtime_error(Tag(op) + "Failed to deliver the request");
    }
  }

  void Enable(const std::string& name) {
    constexpr const char* op = "Enable";
    if (IsEnabled()) {
      throw std::logic_error(Tag(op) + EnabledGripper() +
                             "is currently enabled and needs to be disabled before another "
                             "gripper can be enabled");
    }
    // Whether the device was enabled before, by this program or another: a failed Enable
    // leaves the device as it found it, on or off.
    bool was_enabled = false;
    bool enable_sent = false;
    try {
      was_enabled = device->enabled(name);
      enable_sent = true;
      device->Enable(name);
    } catch (const std::invalid_argument&) {
      throw std::invalid_argument(Tag(op) + "The specified gripper [" + PrintableText(name) +
                                  "] does not exist");
    } catch (const std::runtime_error&) {
      // An enable without an answer, or refused, may still have switched the device on.
      if (enable_sent && !was_enabled) DisableAgain(op, name);
      throw std::runtime_error(Tag(op) + "Failed to deliver the request");
    }
    // The gripper counts as enabled only once every range is read: a gripper with ranges
    // of zeros would refuse or distort every command. Without them a device this call
    // enabled is disabled again, so that the robot agrees that no gripper is enabled.
    GripperParams read;
    try {
      read = ReadParams(op, name);
    } catch (const std::exception&) {
      // Not catch (...): a cancellation of the thread (its forced unwind) passes by, so no
      // new exchange starts while the thread unwinds, which would hold the cancellation up by
      // a whole exchange. The robot then stays as the cut left it.
      if (!was_enabled) DisableAgain(op, name);
      throw;
    }
    enabled_name = name;
    params = std::move(read);
  }

  // The gripper's ranges from the device's parameters, each a finite real.
  GripperParams ReadParams(const char* op, const std::string& name) const {
    std::map<std::string, DeviceParamValue> device_params;
    try {
      device_params = device->params(name);
    } catch (const std::runtime_error&) {
      throw std::runtime_error(Tag(op) + "Failed to fetch gripper parameters");
    }
    GripperParams read;
    read.name = name;
    const std::pair<const char*, double GripperParams::*> kFields[] = {
        {"maxWidth", &GripperParams::max_width}, {"minWidth", &GripperParams::min_width},
        {"maxForce", &GripperParams::max_force}, {"minForce", &GripperParams::min_force},
        {"maxVel", &GripperParams::max_vel},     {"minVel", &GripperParams::min_vel}};
    for (const auto& [key, field] : kFields) {
      const auto it = device_params.find(key);
      const double* value = it != device_params.end() ? std::get_if<double>(&it->second) : nullptr;
      if (value == nullptr || !std::isfinite(*value)) {
        throw std::runtime_error(Tag(op) + "Failed to parse gripper parameters");
      }
      read.*field = *value;
    }
    return read;
  }

  // Disables a device that Enable may have enabled but could not use. The caller reports its
  // own failure, so a failure here is only logged.
  void DisableAgain(const char* op, const std::string& name) const {
    try {
      device->Disable(name);
    } catch (const std::exception& e) {
      middleware::log::error("{}Failed to disable gripper [{}] again: {}", Tag(op), name, e.what());
    }
  }

  void Disable() {
    constexpr const char* op = "Disable";
    CheckEnabled(op);
    try {
      device->Disable(enabled_name);
    } catch (const std::invalid_argument&) {
      throw std::invalid_argument(Tag(op) + EnabledGripper() + "does not exist");
    } catch (const std::runtime_error&) {
      throw std::runtime_error(Tag(op) + "Failed to deliver the request");
    }
    enabled_name.clear();
    params = GripperParams{};
  }

  void Init() const {
    CheckEnabled("Init");
    Send("Init", {{kInitKey, true}});
  }

  void Grasp(double force) const {
    constexpr const char* op = "Grasp";
    CheckEnabled(op);
    CheckRange(op, "force", force, params.min_force, params.max_force);
    Send(op, {{kForceKey, WithMargin(force, params.min_force, params.max_force)}});
  }

  void Move(double width, double velocity, double force_limit) const {
    constexpr const char* op = "Move";
    CheckEnabled(op);
    CheckRange(op, "width", width, params.min_width, params.max_width);
    CheckRange(op, "velocity", velocity, params.min_vel, params.max_vel);
    CheckRange(op, "force_limit", force_limit, params.min_force, params.max_force);
    Send(op, {{kWidthKey, WithMargin(width, params.min_width, params.max_width)},
              {kVelKey, WithMargin(velocity, params.min_vel, params.max_vel)},
              {kForceKey, WithMargin(force_limit, params.min_force, params.max_force)}});
  }

  void Stop() const {
    constexpr const char* op = "Stop";
    CheckEnabled(op);
    // Before the first real-time sample there is no width to hold: sending the empty
    // sample's 0 would close the gripper.
    if (client->rt_states_sub.received_count.load() == 0) {
      throw std::runtime_error(Tag(op) + "No gripper states received from the robot yet");
    }
    const GripperStates now = client->rt_states_sub.GripperStates();
    Send(op, {{kWidthKey, now.width},
              {kVelKey, WithMargin(params.min_vel, params.min_vel, params.max_vel)}});
  }

  std::unique_ptr<Device> device;
  // Device name of the enabled gripper; empty when none is enabled.
  std::string enabled_name;
  GripperParams params;
};

Gripper::Gripper(const Robot& robot) {
  // The device member first: its failures carry the Device tag.
  auto device = std::make_unique<Device>(robot);
  pimpl_ = std::make_unique<Impl>(
      accessory::Attach(kClass, robot.pimpl_, robot, accessory::KeepRobot::kNo), std::move(device));
}

Gripper::~Gripper() = default;

void Gripper::Enable(const std::string& name) {
  pimpl_->Enable(name);
}

void Gripper::Disable() {
  pimpl_->Disable();
}

void Gripper::Init() {
  pimpl_->Init();
}

void Gripper::Grasp(double force) {
  pimpl_->Grasp(force);
}

void Gripper::Move(double width, double velocity, double force_limit) {
  pimpl_->Move(width, velocity, force_limit);
}

void Gripper::Stop() {
  pimpl_->Stop();
}

GripperParams Gripper::params() const {
  return pimpl_->params;
}

GripperStates Gripper::states() const {
  return pimpl_->client->rt_states_sub.GripperStates();
}

std::ostream& operator<<(std::ostream& os, const GripperStates& states) {
  os << std::fixed << std::setprecision(3);
  os << "{\n\"width\": " << states.width << ", \n\"force\": " << states.force
     << ", \n\"is_moving\": " << states.is_moving << "\n}";
  return os;
}

}  // namespace norvak::oxa
