// A local rigid-body model of the connected robot arm, built from the robot's own URDF and
// its active tool: kinematics and dynamics computed without asking the robot, a few queries
// the robot answers, and the synchronisation of local URDF and kinematics YAML files with
// the robot's URDF.
//
// The model shares the Robot's client core and refers to the Robot, which must outlive it.
// One Model must not be used by two threads at once.
#pragma once

#include <array>
#include <cstddef>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <Eigen/Core>
#include <Eigen/Geometry>

#include "records/enums.h"

namespace norvak::oxa {

class Robot;

class Model {
 public:
  // Downloads the robot's URDF and active tool and builds the model. `gravity` is the
  // acceleration of free fall in the world frame, (0, 0, -9.81) for a z-up world; a vector
  // that is not finite is refused (std::invalid_argument).
  explicit Model(const Robot& robot,
                 const Eigen::Vector3d& gravity = Eigen::Vector3d(0.0, 0.0, -9.81));
  Model(const Model&) = delete;
  Model& operator=(const Model&) = delete;
  virtual ~Model();

  // Rebuilds the model from the robot (after a tool or URDF change). A failed reload leaves
  // the previous model as it was.
  void Reload();

  // Sets the joint positions (rad) and velocities (rad/s), one per degree of freedom, and
  // recomputes the link poses and velocities. Until the first Update the model stands at
  // the zero configuration at rest.
  void Update(const std::vector<double>& positions, const std::vector<double>& velocities);

  // Joint-space mass matrix, DoF x DoF.
  Eigen::MatrixXd M();
  // Coriolis and centrifugal matrix, DoF x DoF: C * dq = c().
  Eigen::MatrixXd C();
  // Gravity torques that hold the current positions.
  Eigen::VectorXd g();
  // Coriolis and centrifugal torques at the current positions and velocities.
  Eigen::VectorXd c();
  // World-frame Jacobian of a link's origin, 6 x DoF, linear rows above angular rows.
  Eigen::MatrixXd J(const std::string& link);
  // Time derivative of J(link).
  Eigen::MatrixXd dJ(const std::string& link);
  // Pose of a link in the world frame.
  Eigen::Isometry3d T(const std::string& link);

  // Every link, the URDF's root first ("tool" last when a tool is attached).
  std::vector<std::string> link_names() const;
  // The joints that move, one per generalized coordinate.
  std::vector<std::string> joint_names() const;

  // Asks the robot whether `pose` (x, y, z, qw, qx, qy, qz) is reachable, seeding its
  // inverse kinematics with `seed_positions`; returns the answer and the joint positions
  // it found. `free_orientation` goes to the robot unchanged. Throws std::invalid_argument
  // for a value that is not a finite single-precision real, before asking.
  std::pair<bool, std::vector<double>> reachable(const std::array<double, 7>& pose,
                                                 const std::vector<double>& seed_positions,
                                                 bool free_orientation) const;
  // Translational and rotational manipulability of the current configuration as scores
  // from 0 to 100, from the robot.
  std::pair<double, double> configuration_score() const;
  // Contact points and contact forces per joint group, from the robot's latest data.
  std::map<JointGroup, std::vector<Eigen::Vector3d>> multi_contact_positions() const;
  std::map<JointGroup, std::vector<Eigen::Vector3d>> multi_contact_forces() const;

  // Copies the joint origins of the robot's URDF into the URDF file at `template_urdf_path`,
  // in place: only the "xyz" and "rpy" attributes of the matched origins change (set in their
  // own quotes, or appended); every other byte of the file stays as it was.
  void SyncURDF(const std::string& template_urdf_path);
  // Copies the joint origins of the robot's URDF into the "kinematics" entries of the YAML
  // file at `template_yaml_path`, in place; returns how many joints it updated. Only the
  // values of x, y, z, roll, pitch and yaw of the matched joints change (a missing key is
  // added in its entry's own flow or block style, an empty entry becomes a flow mapping); comments,
  // quoting, key order, anchors, other documents, line ends and a byte order mark all stay. A
  // matched joint whose entry is not a mapping, is shared through an alias or anchor, or holds or
  // comes from a merge key fails the call with std::invalid_argument naming it, before anything is
  // written. Either file, when replaced, keeps its permission bits, and its owner and group as far
  // as the process may set them (set-user-ID only with its owner, set-group-ID only with its
  // group). The path, here and in SyncURDF, may not hold a NUL
  // (std::invalid_argument before anything is read or requested).
  std::size_t SyncKinematicsYAML(const std::string& template_yaml_path);

 private:
  class Impl;
  std::unique_ptr<Impl> pimpl_;
};

}  // namespace norvak::oxa
