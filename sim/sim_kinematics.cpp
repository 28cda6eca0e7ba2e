#include "sim/sim_kinematics.h"

#include <cmath>
#include <stdexcept>

#include <Eigen/Cholesky>

#include "dynamics/forward_kinematics.h"
#include "dynamics/forward_velocity.h"
#include "dynamics/gravity_torques.h"
#include "dynamics/jacobian.h"
#include "dynamics/urdf_parser.h"

namespace norvak::sim {

namespace {

constexpr const char* kFlange = "flange";
constexpr const char* kBareFlangeTool = "Flange";
// Damping of the least-squares inverse: keeps joint speeds bounded near singularities.
constexpr double kDamping = 0.02;

// The TCP location of a tool (x, y, z, qw, qx, qy, qz). A quaternion of zero length keeps
// the flange's orientation; others are normalised.
Eigen::Isometry3d ToolFrame(const std::array<float, 7>& p) {
  Eigen::Isometry3d frame = Eigen::Isometry3d::Identity();
  frame.translation() = Eigen::Vector3d(p[0], p[1], p[2]);
  Eigen::Quaterniond quat(p[3], p[4], p[5], p[6]);
  if (quat.norm() > 1e-9) frame.linear() = quat.normalized().toRotationMatrix();
  return frame;
}

bool SameTool(const oxa_msgs::msg::ToolParams& a, const oxa_msgs::msg::ToolParams& b) {
  return a.name == b.name && a.mass == b.mass && a.CoM == b.CoM && a.inertia == b.inertia &&
         a.tcp_location == b.tcp_location;
}

}  // namespace

SimKinematics::SimKinematics(const std::string& urdf)
    : urdf_(urdf), graph_(dynamics::ParseUrdfGraph(urdf)) {
  if (!graph_.HasBody(kFlange)) throw std::invalid_argument("the URDF has no link 'flange'");
  tool_.name = kBareFlangeTool;
  tool_.tcp_location = {0, 0, 0, 1, 0, 0, 0};
  Rebuild();
}

void SimKinematics::Rebuild() {
  dynamics::MultiBodyGraph graph = graph_;
  tcp_in_flange_ = ToolFrame(tool_.tcp_location);
  tool_mounted_ = tool_.name != kBareFlangeTool;
  if (tool_mounted_) {
    // The tool body's frame is the TCP; its centre of mass, given in the flange frame, is
    // expressed in that frame. Inertia: about the centre of mass, tool axes as given.
    dynamics::Body tool;
    tool.name = "tool";
    tool.mass = tool_.mass;
    const Eigen::Vector3d com_flange(tool_.CoM[0], tool_.CoM[1], tool_.CoM[2]);
    tool.com = tcp_in_flange_.inverse() * com_flange;
    const auto& i = tool_.inertia;  // Ixx, Iyy, Izz, Ixy, Ixz, Iyz
    tool.inertia << i[0], i[3], i[4], i[3], i[1], i[5], i[4], i[5], i[2];
    graph.AttachFixedBody(tool, kFlange, "tool_joint", tcp_in_flange_);
  }
  mb_ = graph.MakeMultiBody();
  state_ = std::make_unique<dynamics::MultiBodyState>(mb_);
  flange_ = mb_.body_index(kFlange);
  gravity_ = Eigen::VectorXd::Zero(mb_.dof());
  jac_ = Eigen::MatrixXd::Zero(6, mb_.dof());
}

void SimKinematics::SetTool(const oxa_msgs::msg::ToolParams& tool) {
  if (SameTool(tool, tool_)) return;
  const oxa_msgs::msg::ToolParams before = tool_;
  tool_ = tool;
  try {
    Rebuild();
  } catch (...) {
    // A tool the engine refuses (e.g. a name clash) leaves the model as it was.
    tool_ = before;
    Rebuild();
  }
}

void SimKinematics::Update(const std::vector<double>& q, const std::vector<double>& dq,
                           std::size_t first) {
  const int n = mb_.dof();
  for (int j = 0; j < n; ++j) {
    const std::size_t i = first + static_cast<std::size_t>(j);
    state_->q[j] = i < q.size() ? q[i] : 0.0;
    state_->qd[j] = i < dq.size() ? dq[i] : 0.0;
  }
  dynamics::ForwardKinematics(mb_, *state_);
  dynamics::ForwardVelocity(mb_, *state_);
  dynamics::GravityTorques(mb_, *state_, gravity_);
}

Eigen::Isometry3d SimKinematics::FlangePose() const {
  return dynamics::LinkPose(mb_, *state_, flange_);
}

Eigen::Isometry3d SimKinematics::TcpPose() const {
  return FlangePose() * tcp_in_flange_;
}

Eigen::Matrix<double, 6, 1> SimKinematics::TcpTwist() const {
  const Eigen::Vector3d w = state_->angular_velocity[flange_];
  const Eigen::Vector3d offset = TcpPose().translation() - state_->position[flange_];
  Eigen::Matrix<double, 6, 1> twist;
  twist.head<3>() = state_->linear_velocity[flange_] + w.cross(offset);
  twist.tail<3>() = w;
  return twist;
}

void SimKinematics::TcpJointVelocities(const Eigen::Matrix<double, 6, 1>& twist,
                                       Eigen::VectorXd& dq) {
  dynamics::Jacobian(mb_, *state_, flange_, jac_);
  // Move the linear rows from the flange origin to the TCP: v_tcp = v - r x w.
  const Eigen::Vector3d r = TcpPose().translation() - state_->position[flange_];
  for (int c = 0; c < jac_.cols(); ++c) {
    const Eigen::Vector3d w = jac_.block<3, 1>(3, c);
    jac_.block<3, 1>(0, c) += w.cross(r);
  }
  jjt_.noalias() = jac_ * jac_.transpose();
  jjt_.diagonal().array() += kDamping * kDamping;
  const Eigen::Matrix<double, 6, 1> y = jjt_.ldlt().solve(twist);
  dq.noalias() = jac_.transpose() * y;
}

std::array<float, 7> SimKinematics::PoseVector(const Eigen::Isometry3d& pose) {
  Eigen::Quaterniond quat(pose.rotation());
  if (quat.w() < 0.0) quat.coeffs() *= -1.0;  // one sign for the same orientation
  const Eigen::Vector3d& t = pose.translation();
  return {static_cast<float>(t.x()),    static_cast<float>(t.y()),    static_cast<float>(t.z()),
          static_cast<float>(quat.w()), static_cast<float>(quat.x()), static_cast<float>(quat.y()),
          static_cast<float>(quat.z())};
}

}  // namespace norvak::sim
