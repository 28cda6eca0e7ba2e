// The robot's table of named tools, one of them active: read the active tool and any tool's
// parameters, list, add, update, activate and remove tools, and identify the mass properties
// of what is mounted on the flange.
//
// A Tool keeps a pointer to the Robot it was built from and calls it (mode, status, mode
// switches, plans): the Robot must outlive the Tool in C++ (the Python module keeps the Robot
// alive for it).
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "records/tool_params.h"

namespace norvak::oxa {

class Robot;

class Tool {
 public:
  // Throws std::runtime_error when the Robot's connection cannot be reached.
  explicit Tool(const Robot& robot);
  Tool(const Tool&) = delete;
  Tool& operator=(const Tool&) = delete;
  virtual ~Tool();

  // The active tool's name and parameters.
  std::string name() const;
  ToolParams params() const;
  // The named tool's parameters; the tool must exist.
  ToolParams params(const std::string& name) const;
  // The tool names, in the robot's order.
  std::vector<std::string> list() const;
  // Whether a tool of exactly this name exists (asks the robot).
  bool exist(const std::string& name) const;

  // Each needs the robot in IDLE mode and waits 100 ms once the robot took the change.
  // Parameters travel as single-precision reals and must be finite in that precision. A name
  // holding a zero byte is refused (std::invalid_argument), here and in params(name).
  void Add(const std::string& name, const ToolParams& params);
  void Update(const std::string& name, const ToolParams& params);
  void Switch(const std::string& name);
  // The bare flange ("Flange") cannot be removed.
  void Remove(const std::string& name);

  // Runs the robot's payload-identification plan (with or without a mounted tool) and
  // returns the identified mass, centre of mass and inertia (tcp_location all zeros). Needs
  // IDLE mode; blocks until the plan ends (throws when no real-time state arrives for 1 s
  // meanwhile, and when the plan ends early: a fault, the robot taken out of
  // NRT_PLAN_EXECUTION or the plan stopped, e.g. by another client); returns the robot to
  // IDLE on success only.
  ToolParams CalibratePayloadParams(bool tool_mounted);

 private:
  class Impl;
  std::unique_ptr<Impl> pimpl_;
};

}  // namespace norvak::oxa
