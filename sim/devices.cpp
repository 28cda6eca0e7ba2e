/*
 * Runs a device command request in three steps: tagged keys are parsed into a name-keyed map of
 * entries, every entry is checked against the device's parameter of that name, and only then are
 * values recorded and written. A key naming no parameter is still accepted and kept in
 * last_command. Gripper commands are then passed to ApplyGripperCommand with the same map.
 */
#include "sim/devices.h"

#include "sim/sim_robot.h"

namespace norvak::sim {

namespace {

bool EndsWith(const std::string& text, const std::string& end) {
  return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// Splits a tagged key ("speed<double>") into its name and kind; false without a known tag.
bool ReadKey(const std::string& key, std::string* name, DeviceCommandEntry::Kind* kind) {
  // The tags do not end one another, so their order cannot change the result.
  static const std::pair<const char*, DeviceCommandEntry::Kind> kTags[] = {
      {"<bool>", DeviceCommandEntry::Kind::kBool},
      {"<int>", DeviceCommandEntry::Kind::kInt},
      {"<double>", DeviceCommandEntry::Kind::kDouble}};
  for (const auto& [tag, k] : kTags) {
    if (EndsWith(key, tag)) {
      *name = key.substr(0, key.size() - std::string(tag).size());
      *kind = k;
      return true;
    }
  }
  return false;
}

SimDeviceParam* FindParam(SimDevice& device, const std::string& name) {
  for (auto& param : device.params) {
    if (param.name == name) return &param;
  }
  return nullptr;
}

// Whether the entry can set the parameter: a real sets a one-real parameter, an integer or a
// flag a one-integer parameter.
bool Fits(const SimDeviceParam& param, const DeviceCommandEntry& entry) {
  // String parameters and unsupported ones never take a command.
  if (!param.supported || !param.strings.empty()) return false;
  if (entry.kind == DeviceCommandEntry::Kind::kDouble) {
    return param.floats.size() == 1 && param.ints.empty();
  }
  // Bool and int entries both need a parameter holding exactly one integer and no reals.
  return param.ints.size() == 1 && param.floats.empty();
}

}  // namespace

bool RunDeviceCommand(SimState& s, const oxa_msgs::msg::RPCRequest& r) {
  if (r.long_string_args.size() != 1) return false;
  SimDevice* device = s.FindDevice(r.long_string_args[0].to_string());
  if (device == nullptr || !device->enabled) return false;
  const std::size_t n = r.string_args.size();
  if (r.int_args.size() != n || r.float_args.size() != n) return false;
  // A map keyed by name: "speed<int>" and "speed<double>" in one request both become "speed", and
  // the later one overwrites the earlier.
  std::map<std::string, DeviceCommandEntry> entries;
  for (std::size_t i = 0; i < n; ++i) {
    std::string name;
    DeviceCommandEntry entry;
    // One untagged key refuses the whole request before anything is changed.
    if (!ReadKey(r.string_args[i], &name, &entry.kind)) return false;
    entry.int_value = r.int_args[i];
    entry.real_value = r.float_args[i];
    entries[name] = entry;
  }
  // Every entry is judged before anything changes: a refused command changes nothing.
  for (const auto& [name, entry] : entries) {
    const SimDeviceParam* param = FindParam(*device, name);
    if (param != nullptr && !Fits(*param, entry)) return false;
  }
  for (const auto& [name, entry] : entries) {
    // Stored as a double whatever the kind, via DeviceCommandEntry::value.
    device->last_command[name] = entry.value();
    if (SimDeviceParam* param = FindParam(*device, name)) {
      if (entry.kind == DeviceCommandEntry::Kind::kDouble) {
        // Fits has already ensured exactly one slot of the right kind.
        param->floats[0] = entry.real_value;
      } else {
        param->ints[0] = entry.int_value;
      }
    }
  }
  // Called after parameters were written, so the gripper sees values this same command just set.
  if (device->name == kGripperDevice) ApplyGripperCommand(s, *device, entries);
  return true;
}

}  // namespace norvak::sim
