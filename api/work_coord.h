// The robot's named work coordinates (reference frames stored on the robot under a name):
// list them, test whether one exists, read the pose of one, add, update and remove them.
//
// A WorkCoord keeps a pointer to the Robot it was built from and calls it: the Robot must
// outlive the WorkCoord in C++ (the Python module keeps the Robot alive for it).
#pragma once

#include <array>
#include <memory>
#include <string>
#include <vector>

#include "records/enums.h"

namespace norvak::oxa {

class Robot;

class WorkCoord {
 public:
  // Throws std::runtime_error when the Robot's connection cannot be reached.
  explicit WorkCoord(const Robot& robot);
  WorkCoord(const WorkCoord&) = delete;
  WorkCoord& operator=(const WorkCoord&) = delete;
  virtual ~WorkCoord();

  // The names of the robot's work coordinates, in the robot's order.
  std::vector<std::string> list() const;
  // Whether a work coordinate of exactly this name exists (asks the robot).
  bool exist(const std::string& name) const;
  // The pose (x, y, z, qw, qx, qy, qz) of the named work coordinate, as the robot holds it.
  std::array<double, kPoseSize> pose(const std::string& name) const;

  // Each needs the robot in IDLE mode; poses travel as single-precision reals and must be
  // finite in that precision. A name holding a zero byte is refused (std::invalid_argument),
  // here and in pose().
  void Add(const std::string& name, const std::array<double, kPoseSize>& pose);
  void Update(const std::string& name, const std::array<double, kPoseSize>& pose);
  void Remove(const std::string& name);

 private:
  class Impl;
  std::unique_ptr<Impl> pimpl_;
};

}  // namespace norvak::oxa
