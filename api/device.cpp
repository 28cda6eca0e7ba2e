/*
 * Implements Device on top of accessory::Frame. The constructor attaches without keeping the Robot
 * pointer and fetches the device names once into Impl::devices. Every per-device call first checks
 * the name against that cached copy, then makes one remote call through the client's
 * operations_rpc: a status request, a parameter request, or a GeneralCall with kEnableId or
 * kCommandId. Failures surface as the Frame's tagged exceptions.
 */
#include "api/device.h"

#include <algorithm>
#include <cstdint>
#include <stdexcept>
#include <utility>
#include <variant>

#include "api/accessory.h"
#include "api/param_text.h"
#include "api/robot_impl.h"

namespace norvak::oxa {

namespace {

constexpr const char* kClass = "Device";
constexpr const char* kThing = "device";
constexpr std::uint16_t kListId = 40;
constexpr std::uint16_t kEnableId = 41;
constexpr std::uint16_t kCommandId = 42;

// Characters that a command key may not hold: the brackets of the kind tag the key travels
// with, and the zero byte that ends a text on the wire (cutting the tag off).
bool ReservedKey(const std::string& key) {
  // The set is built with an explicit length of three so that the zero byte belongs to it; a plain
  // literal would end there, and only '<' and '>' would be searched for.
  return key.find_first_of(std::string("<>\0", 3)) != std::string::npos;
}

}  // namespace

class Device::Impl : public accessory::Frame {
 public:
  explicit Impl(accessory::RobotLink link) : Frame(kClass, std::move(link)) {}

  void CheckName(const char* op, const std::string& name) const {
    CheckExists(op, kThing, name, Has(name));
  }

  bool Has(const std::string& name) const {
    return std::find(devices.begin(), devices.end(), name) != devices.end();
  }

  // The pair starts as {false, false} and is filled by the robot's reply; enabled reads the first
  // member and connected the second.
  std::pair<bool, bool> Status(const char* op, const std::string& name) const {
    CheckName(op, name);
    std::pair<bool, bool> status{false, false};
    CheckReplied(op, client->operations_rpc.RequestDeviceStatus(name, status));
    return status;
  }

  // Sends a single int, 1 to enable or 0 to disable, with the name as the only string; only
  // delivery is checked, not a reply.
  void Switch(const char* op, const std::string& name, bool on) const {
    CheckName(op, name);
    oxa_impl::GeneralCallArgs args;
    args.int_args = {on ? 1 : 0};
    args.string_args = {name};
    CheckDelivered(op, client->operations_rpc.GeneralCall(kEnableId, args));
  }

  void Command(const std::string& name,
               const std::map<std::string, DeviceCommandValue>& commands) const {
    constexpr const char* op = "Command";
    CheckName(op, name);
    // The three vectors run in parallel, one slot per command in ascending key order: each slot
    // gets its value in the vector its kind uses, 0 in the other, and its key plus kind tag as the
    // string. For {"on": true, "speed": 2.5}: int_args {1, 0}, float_args {0, 2.5f}, string_args
    // {"on<bool>", "speed<double>"}.
    const std::size_t n = commands.size();
    oxa_impl::GeneralCallArgs args;
    args.long_string_args = {name};
    args.int_args.assign(n, 0);
    args.float_args.assign(n, 0.0f);
    args.string_args.assign(n, std::string());
    std::size_t i = 0;
    // Every key and real is checked inside this loop, before the GeneralCall, so one bad entry
    // means nothing is sent.
    for (const auto& [key, value] : commands) {
      if (ReservedKey(key)) {
        throw std::invalid_argument(Tag(op) + "Input parameter [commands] contains key [" +
                                    PrintableText(key) +
                                    "] with a reserved character ('<', '>' or a zero byte)");
      }
      if (const bool* b = std::get_if<bool>(&value)) {
        args.int_args[i] = *b ? 1 : 0;
        args.string_args[i] = key + "<bool>";
      } else if (const int* v = std::get_if<int>(&value)) {
        args.int_args[i] = *v;
        args.string_args[i] = key + "<int>";
      } else if (const double* d = std::get_if<double>(&value)) {
        // Refused before the narrowing cast, which for a value beyond single precision would be
        // undefined or reach the robot as an infinity.
        CheckFinite(op, "commands", d, 1);
        args.float_args[i] = static_cast<float>(*d);
        args.string_args[i] = key + "<double>";
      } else {
        throw std::logic_error(Tag(op) +
                               "Input parameter [commands] contains unsupported data type");
      }
      ++i;
    }
    CheckDelivered(op, client->operations_rpc.GeneralCall(kCommandId, args));
  }

  // The device names as listed at construction.
  std::vector<std::string> devices;
};

Device::Device(const Robot& robot) {
  auto impl = std::make_unique<Impl>(
      accessory::Attach(kClass, robot.pimpl_, robot, accessory::KeepRobot::kNo));
  // The list is fetched into the local impl and pimpl_ is set only afterwards; if the fetch fails,
  // the exception frees impl and no Device exists. With KeepRobot::kNo the Frame's robot pointer
  // stays nullptr.
  if (impl->client->operations_rpc.RequestStringList(kListId, impl->devices).code != kZelOk) {
    throw std::runtime_error(accessory::Tag(kClass) + "Failed to initialize device list");
  }
  pimpl_ = std::move(impl);
}

Device::~Device() = default;

std::vector<std::string> Device::list() const {
  return pimpl_->devices;
}

bool Device::exist(const std::string& name) const {
  return pimpl_->Has(name);
}

bool Device::enabled(const std::string& name) const {
  return pimpl_->Status("enabled", name).first;
}

bool Device::connected(const std::string& name) const {
  return pimpl_->Status("connected", name).second;
}

std::map<std::string, DeviceParamValue> Device::params(const std::string& name) const {
  pimpl_->CheckName("params", name);
  std::map<std::string, DeviceParamValue> result;
  // Reported with the delivery message, not the reply message the status calls use.
  pimpl_->CheckDelivered("params",
                         pimpl_->client->operations_rpc.RequestDeviceParams(name, result));
  return result;
}

void Device::Enable(const std::string& name) {
  pimpl_->Switch("Enable", name, true);
}

void Device::Disable(const std::string& name) {
  pimpl_->Switch("Disable", name, false);
}

void Device::Command(const std::string& name,
                     const std::map<std::string, DeviceCommandValue>& commands) {
  pimpl_->Command(name, commands);
}

}  // namespace norvak::oxa
