// A rigid multibody on a fixed base: bodies and the joints that carry them.
//
// Bodies are numbered depth-first from the root (body 0); body i hangs from body
// parent(i) < i through joint i. Joint 0 is the fixed root joint and places the root in the
// world. Each movable joint has one generalized coordinate; coordinates follow joint order,
// fixed joints take none. The model is immutable: every query reads it through a const
// reference together with a MultiBodyState, so one model serves any number of threads.
#pragma once

#include <string>
#include <unordered_map>
#include <vector>

#include <Eigen/Core>
#include <Eigen/Geometry>

namespace norvak::dynamics {

enum class JointType { kFixed, kRevolute, kPrismatic };

struct Body {
  std::string name;
  double mass = 0.0;
  // Centre of mass in the body frame.
  Eigen::Vector3d com = Eigen::Vector3d::Zero();
  // Rotational inertia about the centre of mass, in body axes.
  Eigen::Matrix3d inertia = Eigen::Matrix3d::Zero();

  // Rotational inertia about the body origin, in body axes (parallel-axis term added).
  Eigen::Matrix3d InertiaAtOrigin() const;
};

struct Joint {
  std::string name;
  JointType type = JointType::kFixed;
  // Unit axis in the joint frame, which is also the child body's frame.
  Eigen::Vector3d axis = Eigen::Vector3d::UnitX();
  // Pose of the joint frame in the parent body's frame, at zero joint position.
  Eigen::Isometry3d origin = Eigen::Isometry3d::Identity();

  int dof() const { return type == JointType::kFixed ? 0 : 1; }
};

class MultiBody {
 public:
  // An empty multibody: no bodies, no coordinates.
  MultiBody() = default;
  // bodies[i] is carried by joints[i] from bodies[parents[i]]; parents[0] must be -1 and
  // parents[i] < i otherwise. Body and joint names must be unique. Movable joint axes are
  // normalised; a zero axis is refused. Throws std::invalid_argument.
  MultiBody(std::vector<Body> bodies, std::vector<Joint> joints, std::vector<int> parents);

  // The per-index accessors do not check i: the algorithms call them in their inner loops
  // after checking the indices they were given.
  int num_bodies() const { return static_cast<int>(bodies_.size()); }
  int dof() const { return dof_; }
  const Body& body(int i) const { return bodies_[i]; }
  const Joint& joint(int i) const { return joints_[i]; }
  int parent(int i) const { return parents_[i]; }
  // Generalized-coordinate index of joint i, -1 for a fixed joint.
  int q_index(int i) const { return q_index_[i]; }
  // Index of the body with this name, -1 when there is none.
  int body_index(const std::string& name) const;

  // Joint i's placement in parent-frame terms, derived once so that forward kinematics is
  // a few fixed-size products per body: the child's orientation in the parent frame is
  // fixed_part + cos(q) cos_part + sin(q) sin_part for a revolute joint (Rodrigues' formula
  // premultiplied by the origin rotation) and cos_part for any other joint.
  struct Placement {
    Eigen::Matrix3d fixed_part;
    Eigen::Matrix3d cos_part;
    Eigen::Matrix3d sin_part;
    Eigen::Vector3d translation;
    Eigen::Vector3d axis;  // the joint axis in the parent frame
  };
  const Placement& placement(int i) const { return placements_[i]; }

  // All body names in body order, the root first.
  std::vector<std::string> link_names() const;
  // Names of the movable joints, in coordinate order.
  std::vector<std::string> joint_names() const;

 private:
  std::vector<Body> bodies_;
  std::vector<Joint> joints_;
  std::vector<int> parents_;
  std::vector<int> q_index_;
  std::vector<Placement> placements_;
  std::unordered_map<std::string, int> body_lookup_;
  int dof_ = 0;
};

}  // namespace norvak::dynamics
