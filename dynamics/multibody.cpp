/*
 * The constructor checks counts, ordering, names and axes. It then numbers the movable joints and
 * stores one Placement per joint, which forward kinematics combines with q.
 */
#include "dynamics/multibody.h"

#include <cmath>
#include <stdexcept>

namespace norvak::dynamics {

Eigen::Matrix3d Body::InertiaAtOrigin() const {
  // This is the parallel-axis theorem. For example, mass 2 with com (0, 0, 1) adds 2 to the xx and
  // yy entries and nothing to zz.
  return inertia + mass * (com.squaredNorm() * Eigen::Matrix3d::Identity() - com * com.transpose());
}

namespace {

MultiBody::Placement MakePlacement(const Joint& joint) {
  MultiBody::Placement p;
  const Eigen::Matrix3d origin = joint.origin.linear();
  p.translation = joint.origin.translation();
  // The axis is expressed in the parent frame through the origin rotation.
  p.axis = origin * joint.axis;
  if (joint.type == JointType::kRevolute) {
    // R(q) = a a' + cos(q) (I - a a') + sin(q) [a]x, all premultiplied by the origin.
    const Eigen::Matrix3d outer = joint.axis * joint.axis.transpose();
    // This is the skew matrix of the axis, so cross * v equals axis x v.
    Eigen::Matrix3d cross;
    cross << 0, -joint.axis.z(), joint.axis.y(), joint.axis.z(), 0, -joint.axis.x(),
        -joint.axis.y(), joint.axis.x(), 0;
    p.fixed_part = origin * outer;
    // This is origin (I - a a'), the part that scales with cos(q).
    p.cos_part = origin - p.fixed_part;
    p.sin_part = origin * cross;
  } else {
    p.fixed_part.setZero();
    p.cos_part = origin;
    p.sin_part.setZero();
  }
  return p;
}

}  // namespace

MultiBody::MultiBody(std::vector<Body> bodies, std::vector<Joint> joints, std::vector<int> parents)
    : bodies_(std::move(bodies)), joints_(std::move(joints)), parents_(std::move(parents)) {
  const size_t n = bodies_.size();
  if (joints_.size() != n || parents_.size() != n) {
    throw std::invalid_argument("multibody: bodies, joints and parents differ in number");
  }
  // An empty model is accepted and has no coordinates.
  if (n == 0) return;
  if (parents_[0] != -1) throw std::invalid_argument("multibody: body 0 must be the root");
  std::unordered_map<std::string, int> joint_lookup;
  q_index_.assign(n, -1);
  placements_.reserve(n);
  for (size_t i = 0; i < n; ++i) {
    // Requiring parents[i] < i lets each algorithm visit bodies in index order with the parent
    // already done.
    if (i > 0 && (parents_[i] < 0 || parents_[i] >= static_cast<int>(i))) {
      throw std::invalid_argument("multibody: body '" + bodies_[i].name +
                                  "' must come after its parent");
    }
    if (!body_lookup_.emplace(bodies_[i].name, static_cast<int>(i)).second) {
      throw std::invalid_argument("multibody: two bodies named '" + bodies_[i].name + "'");
    }
    if (!joint_lookup.emplace(joints_[i].name, static_cast<int>(i)).second) {
      throw std::invalid_argument("multibody: two joints named '" + joints_[i].name + "'");
    }
    Joint& joint = joints_[i];
    if (i == 0 && joint.type != JointType::kFixed) {
      throw std::invalid_argument("multibody: the root joint must be fixed");
    }
    if (joint.type != JointType::kFixed) {
      const double norm = joint.axis.norm();
      // The negated comparison also refuses a NaN norm.
      if (!(norm > 1e-12) || !std::isfinite(norm)) {
        throw std::invalid_argument("multibody: joint '" + joint.name + "' has no usable axis");
      }
      joint.axis /= norm;
      // Coordinates are numbered in joint order, and fixed joints are skipped.
      q_index_[i] = dof_++;
    }
    // The placement is built after normalisation, because the Rodrigues parts need a unit axis.
    placements_.push_back(MakePlacement(joint));
  }
}

int MultiBody::body_index(const std::string& name) const {
  const auto it = body_lookup_.find(name);
  return it == body_lookup_.end() ? -1 : it->second;
}

std::vector<std::string> MultiBody::link_names() const {
  std::vector<std::string> names;
  names.reserve(bodies_.size());
  for (const Body& b : bodies_) names.push_back(b.name);
  return names;
}

std::vector<std::string> MultiBody::joint_names() const {
  std::vector<std::string> names;
  names.reserve(dof_);
  for (const Joint& j : joints_) {
    // Only movable joints have a coordinate, so the fixed root joint never appears.
    if (j.dof() > 0) names.push_back(j.name);
  }
  return names;
}

}  // namespace norvak::dynamics
