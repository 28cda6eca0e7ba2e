// The user's handle on one robot: connection, status, control modes, plans, primitives,
// global variables, motion commands and settings.
#pragma once

#include <array>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "api/records/commands.h"
#include "api/records/enums.h"
#include "api/records/robot_data.h"
#include "api/records/targets.h"

namespace norvak::oxa {

class Device;
class FileIO;
class Gripper;
class Maintenance;
class Model;
class Safety;
class Tool;
class WorkCoord;

class Robot {
 public:
  // Connects to the robot with this serial number ("<model>-<number>" or "<model>_<number>")
  // over the listed network interfaces (empty: all). A lite robot opens no real-time streams.
  Robot(const std::string& robot_sn,
        const std::vector<std::string>& network_interface_whitelist = {}, bool verbose = true,
        bool lite = false);
  Robot(const Robot&) = delete;
  Robot& operator=(const Robot&) = delete;
  virtual ~Robot();

  // ---- Status ----

  // ---- Control modes, enabling and recovery ----

  // ---- Plans and global variables ----

  // ---- Primitives ----

  // ---- Motion commands ----

  // ---- Settings ----

 private:
  // The accessories and the model read the client core, the robot model and the robot
  // information through the implementation.
  friend class Device;
  friend class FileIO;
  friend class Gripper;
  friend class Maintenance;
  friend class Model;
  friend class Safety;
  friend class Tool;
  friend class WorkCoord;

  class Impl;
  std::unique_ptr<Impl> pimpl_;
};

}  // namespace norvak::oxa
