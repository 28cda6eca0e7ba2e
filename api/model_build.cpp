// The model's multibody from the robot's URDF and its active tool, checked against the
// robot's degrees of freedom.
#include <cmath>
#include <stdexcept>
#include <string>

#include "middleware/log.h"

#include "api/model_impl.h"
#include "dynamics/multibody_graph.h"
#include "dynamics/urdf_parser.h"

namespace norvak::oxa {

namespace {

// Below this length a tool quaternion has no usable direction.
constexpr double kMinQuaternionNorm = 1e-6;

bool AllFinite(const double* values, std::size_t count) {
  for (std::size_t i = 0; i < count; ++i) {
    if (!std::isfinite(values[i])) return false;
  }
  return true;
}

// The number of generalized coordinates, each the next one in joint order; any other
// numbering fails.
bool CoordinatesInJointOrder(const norvak::dynamics::MultiBody& mb, std::size_t dof) {
  int next = 0;
  for (int j = 0; j < mb.num_bodies(); ++j) {
    for (int k = 0; k < mb.joint(j).dof(); ++k) {
      if (mb.q_index(j) != next) return false;
      ++next;
    }
  }
  return static_cast<std::size_t>(next) == dof;
}

}  // namespace

Eigen::Isometry3d ToolFrame(const std::array<double, 7>& tcp_location) {
  if (!AllFinite(tcp_location.data(), tcp_location.size())) {
    throw std::runtime_error(
        "[norvak::oxa::Model] TCP location of the active tool holds a value that is not finite");
  }
  Eigen::Isometry3d frame = Eigen::Isometry3d::Identity();
  frame.translation() = Eigen::Vector3d(tcp_location[0], tcp_location[1], tcp_location[2]);
  Eigen::Quaterniond rotation(tcp_location[3], tcp_location[4], tcp_location[5], tcp_location[6]);
  // An all-zero quaternion is the orientation a tool has when none was set (a new record, a
  // payload identification result): the TCP keeps the flange's axes, as the pose-vector
  // frame and the robot itself take it. Any other quaternion too short to have a direction
  // is refused rather than blown up into an arbitrary rotation.
  if (rotation.coeffs().isZero(0.0)) return frame;
  const double norm = rotation.norm();
  if (norm < kMinQuaternionNorm) {
    throw std::runtime_error(
        "[norvak::oxa::Model] TCP orientation of the active tool is not a valid quaternion");
  }
  rotation.coeffs() /= norm;
  frame.linear() = rotation.toRotationMatrix();
  return frame;
}

norvak::dynamics::MultiBody BuildModel(const std::string& urdf, std::size_t dof,
                                       const std::string& tool_name, const ToolParams& tool) {
  // The parser's exceptions leave unchanged.
  norvak::dynamics::MultiBodyGraph graph = norvak::dynamics::ParseUrdfGraph(urdf);
  norvak::dynamics::MultiBody mb = graph.MakeMultiBody();

  if (static_cast<std::size_t>(mb.dof()) != dof) {
    throw std::logic_error(
        "[norvak::oxa::Model] Incorrect robot degrees of freedom parsed from URDF: [" +
        std::to_string(mb.dof()) + "], expecting [" + std::to_string(dof) + "]");
  }
  middleware::log::debug("[norvak::oxa::Model] Robot degrees of freedom parsed from URDF: [{}]",
                         mb.dof());

  if (!CoordinatesInJointOrder(mb, dof)) {
    throw std::logic_error(
        "[norvak::oxa::Model] Failed to find mapping from generalized coordinates to dynamics "
        "engine's joint indices");
  }

  // The bare flange uses none of the tool's values, so nothing the robot reports with it
  // (an all-zero pose included) can keep the arm from being modelled.
  if (tool_name == "Flange") {
    middleware::log::debug("[norvak::oxa::Model] No end-effector tool installed");
    return mb;
  }

  const Eigen::Isometry3d tcp = ToolFrame(tool.tcp_location);
  if (!std::isfinite(tool.mass) || !AllFinite(tool.CoM.data(), tool.CoM.size()) ||
      !AllFinite(tool.inertia.data(), tool.inertia.size())) {
    throw std::runtime_error(
        "[norvak::oxa::Model] Mass properties of the active tool hold a value that is not finite");
  }
  if (!graph.HasBody("flange")) {
    throw std::runtime_error(
        "[norvak::oxa::Model] The robot's URDF has no link [flange] to attach the tool to");
  }
  norvak::dynamics::Body body;
  body.name = "tool";
  body.mass = tool.mass;
  // The centre of mass in the tool (TCP) frame; the inertia about it is taken in the tool
  // frame's axes as the robot reports it.
  const Eigen::Vector3d com_in_flange(tool.CoM[0], tool.CoM[1], tool.CoM[2]);
  body.com = tcp.linear().transpose() * (com_in_flange - tcp.translation());
  const auto& i = tool.inertia;      // Ixx, Iyy, Izz, Ixy, Ixz, Iyz
  body.inertia << i[0], i[3], i[4],  //
      i[3], i[1], i[5],              //
      i[4], i[5], i[2];
  graph.AttachFixedBody(std::move(body), "flange", "tool_joint", tcp);
  mb = graph.MakeMultiBody();
  middleware::log::debug("[norvak::oxa::Model] Robot tool detected, including new tool model");
  return mb;
}

}  // namespace norvak::oxa
