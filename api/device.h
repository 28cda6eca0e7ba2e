// The robot's peripheral devices, each known to the robot controller by its name: list them,
// ask whether one is enabled or connected, read its parameters, enable and disable it, and
// send it commands made of named, typed values.
//
// The device list is read once, when the Device is made; every name check uses that copy.
// A Device refers only to the Robot's connection, not to the Robot itself.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "records/device_values.h"

namespace norvak::oxa {

class Robot;

class Device {
 public:
  // Fetches the device list. Throws std::runtime_error when the Robot's connection cannot be
  // reached or the list does not arrive.
  explicit Device(const Robot& robot);
  Device(const Device&) = delete;
  Device& operator=(const Device&) = delete;
  virtual ~Device();

  // The device names as the robot listed them when this object was made.
  std::vector<std::string> list() const;
  // Whether the name is in that list (exact comparison).
  bool exist(const std::string& name) const;
  // The device's status, asked anew on every call.
  bool enabled(const std::string& name) const;
  bool connected(const std::string& name) const;
  // Every parameter the robot reports, by name; parameters of a kind the robot does not
  // report are left out.
  std::map<std::string, DeviceParamValue> params(const std::string& name) const;

  void Enable(const std::string& name);
  void Disable(const std::string& name);
  // Sends the entries in ascending key order, each tagged with its kind. A key may not hold
  // '<', '>' or a zero byte, which would let it forge another kind, and a real must be finite
  // in single precision (std::invalid_argument).
  void Command(const std::string& name, const std::map<std::string, DeviceCommandValue>& commands);

 private:
  class Impl;
  std::unique_ptr<Impl> pimpl_;
};

}  // namespace norvak::oxa
