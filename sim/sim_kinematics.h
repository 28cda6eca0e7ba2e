// The simulated arm's rigid-body model: the robot's own URDF in the project's engine, with
// the active tool as a fixed body "tool" under "flange" (its mass and centre of mass count
// for gravity; its TCP location places the TCP). Gravity is the free-fall vector
// (0, 0, -9.81). Gives the flange and TCP poses, the TCP twist, the gravity torques and the
// joint velocities of a resolved-rate TCP motion. Not thread-safe: the robot's state lock
// guards it.
#pragma once

#include <array>
#include <memory>
#include <string>
#include <vector>

#include <Eigen/Core>
#include <Eigen/Geometry>

#include "dynamics/multibody.h"
#include "dynamics/multibody_graph.h"
#include "dynamics/multibody_state.h"
#include "msgs/oxa_msgs/msg/ToolParams.h"

namespace norvak::sim {

class SimKinematics {
 public:
  // Throws (the engine's UrdfError or std::invalid_argument) when the URDF cannot be parsed
  // or has no link "flange".
  explicit SimKinematics(const std::string& urdf);

  const std::string& urdf() const { return urdf_; }
  int dof() const { return mb_.dof(); }

  // Mounts this tool (the name "Flange": none). Rebuilds the model only when it changed.
  void SetTool(const oxa_msgs::msg::ToolParams& tool);

  // Evaluates at these joints, taking the arm's from index `first` on (the external axes
  // come before them); entries beyond the arm are ignored, missing ones read as 0.
  void Update(const std::vector<double>& q, const std::vector<double>& dq, std::size_t first = 0);

  // Results of the last Update. Poses: x, y, z, qw, qx, qy, qz; twist: linear over angular,
  // world frame.
  Eigen::Isometry3d FlangePose() const;
  Eigen::Isometry3d TcpPose() const;
  Eigen::Matrix<double, 6, 1> TcpTwist() const;
  // Gravity torques, dof() entries.
  const Eigen::VectorXd& Gravity() const { return gravity_; }

  // Joint velocities (dof() entries) that move the TCP with `twist` (world frame, linear over
  // angular), by damped least squares on the TCP Jacobian at the last Update.
  void TcpJointVelocities(const Eigen::Matrix<double, 6, 1>& twist, Eigen::VectorXd& dq);

  static std::array<float, 7> PoseVector(const Eigen::Isometry3d& pose);

 private:
  void Rebuild();

  std::string urdf_;
  dynamics::MultiBodyGraph graph_;  // the URDF alone
  dynamics::MultiBody mb_;
  std::unique_ptr<dynamics::MultiBodyState> state_;
  int flange_ = -1;
  oxa_msgs::msg::ToolParams tool_;
  bool tool_mounted_ = false;
  Eigen::Isometry3d tcp_in_flange_ = Eigen::Isometry3d::Identity();
  Eigen::VectorXd gravity_;
  Eigen::MatrixXd jac_;
  Eigen::Matrix<double, 6, 6> jjt_;
};

}  // namespace norvak::sim
