// Builds a MultiBody from bodies and joints given in any order, as a URDF lists them.
//
// MakeMultiBody numbers the bodies depth-first from the single root, visiting the children
// of a body in the order their joints were added; that order decides the body order, the
// joint order and the order of every joint-space vector.
#pragma once

#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "dynamics/multibody.h"

namespace norvak::dynamics {

class MultiBodyGraph {
 public:
  // Throws std::invalid_argument for an empty or duplicate body name.
  void AddBody(Body body);
  // Links parent to child through joint; joint.origin is the child's frame in the parent's.
  // Throws std::invalid_argument for an unknown body, a duplicate joint name or a child that
  // already has a parent.
  void AddJoint(Joint joint, const std::string& parent, const std::string& child);
  // Adds body under parent through a fixed joint named joint_name; pose is the body's frame
  // in the parent's frame. body.com and body.inertia are in the new body's frame: for a tool
  // whose centre point sits at pose (R, t) and whose centre of mass c0 is known in the
  // parent's frame, body.com = R' (c0 - t). Nothing changes when it throws.
  void AttachFixedBody(Body body, const std::string& parent, const std::string& joint_name,
                       const Eigen::Isometry3d& pose);

  bool HasBody(const std::string& name) const { return BodyIndex(name) >= 0; }
  int num_bodies() const { return static_cast<int>(bodies_.size()); }

  // Throws std::invalid_argument when there is no body, no root, more than one root, or a
  // cycle among the joints.
  MultiBody MakeMultiBody() const;

 private:
  struct Edge {
    Joint joint;
    int parent;
    int child;
  };
  int BodyIndex(const std::string& name) const;

  std::vector<Body> bodies_;
  std::vector<Edge> edges_;
  std::unordered_map<std::string, int> body_lookup_;
  std::unordered_set<std::string> joint_names_;
  std::vector<int> parent_edge_;  // per body, -1 until a joint carries it
};

}  // namespace norvak::dynamics
