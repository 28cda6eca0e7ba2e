/*
 * Collects bodies and parent-to-child joints in any order, keeping for each body the index of the
 * single edge that carries it. MakeMultiBody then reorders them depth-first from the one
 * parentless body into the arrays the MultiBody constructor takes. AddBody and AddJoint check
 * their input before changing anything. The MultiBody constructor still checks axes and may throw.
 */
#include "dynamics/multibody_graph.h"

#include <stdexcept>

namespace norvak::dynamics {

int MultiBodyGraph::BodyIndex(const std::string& name) const {
  const auto it = body_lookup_.find(name);
  return it == body_lookup_.end() ? -1 : it->second;
}

void MultiBodyGraph::AddBody(Body body) {
  if (body.name.empty()) throw std::invalid_argument("a body has no name");
  if (HasBody(body.name)) throw std::invalid_argument("two bodies named '" + body.name + "'");
  // The new body's index is the size before the push, and parent_edge_ grows alongside so the two
  // stay parallel.
  body_lookup_.emplace(body.name, static_cast<int>(bodies_.size()));
  parent_edge_.push_back(-1);
  bodies_.push_back(std::move(body));
}

void MultiBodyGraph::AddJoint(Joint joint, const std::string& parent, const std::string& child) {
  if (joint.name.empty()) throw std::invalid_argument("a joint has no name");
  if (joint_names_.count(joint.name) > 0) {
    throw std::invalid_argument("two joints named '" + joint.name + "'");
  }
  const int p = BodyIndex(parent);
  if (p < 0) {
    throw std::invalid_argument("joint '" + joint.name + "' names unknown parent link '" + parent +
                                "'");
  }
  const int c = BodyIndex(child);
  if (c < 0) {
    throw std::invalid_argument("joint '" + joint.name + "' names unknown child link '" + child +
                                "'");
  }
  // A body may be carried by only one joint, so each body has at most one parent.
  if (parent_edge_[c] >= 0) {
    throw std::invalid_argument("link '" + child + "' has two parents, through joints '" +
                                edges_[parent_edge_[c]].joint.name + "' and '" + joint.name + "'");
  }
  parent_edge_[c] = static_cast<int>(edges_.size());
  joint_names_.insert(joint.name);
  edges_.push_back(Edge{std::move(joint), p, c});
}

void MultiBodyGraph::AttachFixedBody(Body body, const std::string& parent,
                                     const std::string& joint_name, const Eigen::Isometry3d& pose) {
  if (!HasBody(parent)) throw std::invalid_argument("no link named '" + parent + "'");
  // The name is copied here because body is moved into AddBody.
  const std::string child = body.name;
  Joint joint;
  joint.name = joint_name;
  joint.type = JointType::kFixed;
  joint.origin = pose;
  // Check the joint before adding the body, so a refused attachment leaves the graph as it was.
  if (joint_name.empty()) throw std::invalid_argument("a joint has no name");
  if (joint_names_.count(joint_name) > 0) {
    throw std::invalid_argument("two joints named '" + joint_name + "'");
  }
  // Once the joint name is checked, AddBody is the only call that can refuse, and it refuses
  // before changing anything.
  AddBody(std::move(body));
  AddJoint(std::move(joint), parent, child);
}

MultiBody MultiBodyGraph::MakeMultiBody() const {
  const int n = static_cast<int>(bodies_.size());
  if (n == 0) throw std::invalid_argument("no links");
  const std::vector<int>& parent_edge = parent_edge_;
  // Children of each body are listed in the order their joints were added.
  std::vector<std::vector<int>> child_edges(n);
  for (size_t e = 0; e < edges_.size(); ++e) {
    child_edges[edges_[e].parent].push_back(static_cast<int>(e));
  }
  int root = -1;
  for (int i = 0; i < n; ++i) {
    // A body that no joint carries is a root candidate, and exactly one is allowed.
    if (parent_edge[i] >= 0) continue;
    if (root >= 0) {
      throw std::invalid_argument("several root links: '" + bodies_[root].name + "' and '" +
                                  bodies_[i].name + "'");
    }
    root = i;
  }
  // If every body has a parent, the parent links must loop.
  if (root < 0) throw std::invalid_argument("no root link: the joints form a cycle");

  std::vector<Body> bodies;
  std::vector<Joint> joints;
  std::vector<int> parents;
  bodies.reserve(n);
  joints.reserve(n);
  parents.reserve(n);
  Joint root_joint;
  root_joint.name = "root";
  // The root joint's name must not clash with a real joint's.
  while (joint_names_.count(root_joint.name) > 0) root_joint.name += "_";
  // Depth-first, explicit stack of (graph body, new parent index); children pushed in
  // reverse so they pop in document order.
  std::vector<std::pair<int, int>> stack{{root, -1}};
  while (!stack.empty()) {
    // These values are copied, not referenced, because pop_back destroys the element.
    const auto [b, new_parent] = stack.back();
    stack.pop_back();
    const int index = static_cast<int>(bodies.size());
    bodies.push_back(bodies_[b]);
    // The root gets a default fixed joint with an identity origin, so the root frame sits at the
    // world origin.
    joints.push_back(parent_edge[b] >= 0 ? edges_[parent_edge[b]].joint : root_joint);
    // new_parent is the parent's index in the new order and is always below index, as MultiBody
    // requires.
    parents.push_back(new_parent);
    for (auto it = child_edges[b].rbegin(); it != child_edges[b].rend(); ++it) {
      stack.emplace_back(edges_[*it].child, index);
    }
  }
  // With one root and one parent per body, any body the search missed lies on a cycle of joints.
  if (static_cast<int>(bodies.size()) != n) {
    std::unordered_set<std::string> reached;
    for (const Body& b : bodies) reached.insert(b.name);
    for (int i = 0; i < n; ++i) {
      if (reached.count(bodies_[i].name) == 0) {
        throw std::invalid_argument("the joints form a cycle through link '" + bodies_[i].name +
                                    "'");
      }
    }
  }
  return MultiBody(std::move(bodies), std::move(joints), std::move(parents));
}

}  // namespace norvak::dynamics
