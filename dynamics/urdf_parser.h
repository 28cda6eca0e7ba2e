// URDF text to a multibody graph or a multibody.
//
// Reads the <link> and <joint> children of <robot>. A link's <inertial> gives its mass,
// centre of mass (origin xyz) and inertia, whose axes are turned by origin rpy into the link
// frame; a link without one is massless. Joints: revolute, continuous (as revolute; limits
// are not modelled), prismatic and fixed; floating, planar and unknown types are refused.
// Joint <origin> places the child frame in the parent's (rpy: roll about x, then pitch
// about y, then yaw about z, all about fixed axes); a missing <axis> is (1, 0, 0); axes are
// normalised. Every link is kept, massless or not. Units are URDF's: metres, kilograms,
// radians. Bodies are numbered depth-first from the root, children in the order their
// joints appear in the document.
#pragma once

#include <stdexcept>
#include <string>

#include "dynamics/multibody.h"
#include "dynamics/multibody_graph.h"

namespace norvak::dynamics {

// Every problem with the text: malformed XML, no <robot>, a missing or bad attribute, an
// unsupported joint type, a joint naming an unknown link, a link with two parents, a cycle,
// no root or several roots.
class UrdfError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The graph, for callers that attach more bodies before building.
MultiBodyGraph ParseUrdfGraph(const std::string& text);
MultiBody ParseUrdf(const std::string& text);

}  // namespace norvak::dynamics
