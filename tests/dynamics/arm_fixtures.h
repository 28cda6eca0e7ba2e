// Serial arms described once as plain numbers, turned into URDF text for the engine and,
// independently, into an Orocos KDL chain for the oracle.
#pragma once

#include <sstream>
#include <string>
#include <vector>

#include <kdl/chain.hpp>
#include <kdl/frames.hpp>
#include <kdl/rigidbodyinertia.hpp>
#include <kdl/rotationalinertia.hpp>
#include <kdl/segment.hpp>

namespace norvak::dynamics::testing {

// Inertial data of one link. com places the centre of mass in the link frame, and com_rpy turns
// the frame in which the six inertia terms are given. ToUrdf writes both into the link's inertial
// origin, and ToKdl builds the same frame from them.
struct LinkDescription {
  std::string name;
  double mass;
  double com[3];
  double com_rpy[3];
  double ixx, iyy, izz, ixy, ixz, iyz;  // about the centre of mass, in the rotated frame
};

// One joint and the link it carries. xyz and rpy place the joint frame in the parent link's frame.
// The parent is not stored: it is implied by the joint's position in ArmDescription::joints.
struct JointDescription {
  std::string name;
  std::string type;  // "revolute", "continuous", "prismatic", "fixed"
  double xyz[3];
  double rpy[3];
  double axis[3];  // unnormalised on purpose in some joints
  LinkDescription child;
};

// A serial chain only: the first joint hangs from base_link and each later joint from the previous
// joint's child. base_link gets no inertial element and no KDL segment, so it carries no mass on
// either side.
struct ArmDescription {
  std::string name;
  std::string base_link;
  std::vector<JointDescription> joints;
};

// Writes three numbers separated by spaces, e.g. {0, 0, 1} gives "0 0 1". Seventeen significant
// digits are enough for every double to read back as the same value, so the engine and KDL see
// identical numbers.
inline std::string Triple(const double* v) {
  std::ostringstream s;
  s.precision(17);
  s << v[0] << ' ' << v[1] << ' ' << v[2];
  return s.str();
}

// Builds one URDF document in three passes: a joint element per description naming the running
// parent, then an empty base link, then one link with an inertial element per joint child.
inline std::string ToUrdf(const ArmDescription& arm) {
  std::ostringstream s;
  s.precision(17);
  s << "<?xml version=\"1.0\"?>\n<robot name=\"" << arm.name << "\">\n";
  // Joints first and links last: the document order of links must not matter.
  std::string parent = arm.base_link;
  for (const JointDescription& j : arm.joints) {
    // Every joint, fixed and continuous ones included, gets the same limit element. ToKdl carries
    // no limits, so nothing compared against KDL depends on them.
    s << "  <joint name=\"" << j.name << "\" type=\"" << j.type << "\">\n"
      << "    <parent link=\"" << parent << "\"/>\n    <child link=\"" << j.child.name
      << "\"/>\n    <origin xyz=\"" << Triple(j.xyz) << "\" rpy=\"" << Triple(j.rpy) << "\"/>\n"
      << "    <axis xyz=\"" << Triple(j.axis) << "\"/>\n"
      << "    <limit lower=\"-3\" upper=\"3\" effort=\"100\" velocity=\"2\"/>\n  </joint>\n";
    // Advancing the parent here is what makes the chain serial: joint k+1 hangs from joint k's
    // child.
    parent = j.child.name;
  }
  s << "  <link name=\"" << arm.base_link << "\"/>\n";
  for (const JointDescription& j : arm.joints) {
    const LinkDescription& l = j.child;
    // The struct keeps the inertia terms as ixx, iyy, izz, ixy, ixz, iyz, but they are written by
    // attribute name, so the order here need not match. Each attribute name must pair with its own
    // field.
    s << "  <link name=\"" << l.name << "\">\n    <inertial>\n      <origin xyz=\"" << Triple(l.com)
      << "\" rpy=\"" << Triple(l.com_rpy) << "\"/>\n      <mass value=\"" << l.mass
      << "\"/>\n      <inertia ixx=\"" << l.ixx << "\" ixy=\"" << l.ixy << "\" ixz=\"" << l.ixz
      << "\" iyy=\"" << l.iyy << "\" iyz=\"" << l.iyz << "\" izz=\"" << l.izz
      << "\"/>\n    </inertial>\n  </link>\n";
  }
  s << "</robot>\n";
  return s.str();
}

// Builds the oracle chain straight from the numbers, with no URDF text in between. There is one
// KDL segment per joint, the fixed flange included, and each is named after its child link so
// tests can find the same body in the engine by name.
inline KDL::Chain ToKdl(const ArmDescription& arm) {
  KDL::Chain chain;
  for (const JointDescription& j : arm.joints) {
    // The joint origin becomes the segment's tip frame below and also supplies the point and
    // orientation for the joint's axis.
    const KDL::Frame origin(KDL::Rotation::RPY(j.rpy[0], j.rpy[1], j.rpy[2]),
                            KDL::Vector(j.xyz[0], j.xyz[1], j.xyz[2]));
    KDL::Vector axis(j.axis[0], j.axis[1], j.axis[2]);
    // KDL takes the axis as given, so it is normalised here. The URDF text keeps the raw axis, for
    // example {0, 0, 2} on joint3, which the engine's parser has to normalise itself to agree.
    axis.Normalize();
    // Starts as Fixed, so any type string other than the three tested below, "fixed" included,
    // yields a joint without a coordinate.
    KDL::Joint joint(j.name, KDL::Joint::Fixed);
    if (j.type == "revolute" || j.type == "continuous") {
      // origin.M * axis turns the joint-frame axis into the parent frame, where this constructor
      // takes its origin point and axis. Continuous joints are treated exactly like revolute ones.
      joint = KDL::Joint(j.name, origin.p, origin.M * axis, KDL::Joint::RotAxis);
    } else if (j.type == "prismatic") {
      joint = KDL::Joint(j.name, origin.p, origin.M * axis, KDL::Joint::TransAxis);
    }
    const LinkDescription& l = j.child;
    const KDL::Frame inertial(KDL::Rotation::RPY(l.com_rpy[0], l.com_rpy[1], l.com_rpy[2]),
                              KDL::Vector(l.com[0], l.com[1], l.com[2]));
    // This is the inertia about the centre of mass in the rotated frame. Left-multiplying by the
    // inertial frame on the segment line re-expresses it about the link origin in the link frame.
    const KDL::RigidBodyInertia at_com(
        l.mass, KDL::Vector::Zero(),
        KDL::RotationalInertia(l.ixx, l.iyy, l.izz, l.ixy, l.ixz, l.iyz));
    chain.addSegment(KDL::Segment(l.name, joint, origin, inertial * at_com));
  }
  return chain;
}

// Seven revolute joints with rotated joint frames, skewed axes, off-axis inertias and
// centres of mass away from the joint axes; a fixed flange and a massive fixed tool plate.
inline ArmDescription SevenJointArm() {
  ArmDescription arm{"seven", "base_link", {}};
  // Eight joints: seven rotating ones (joint3 continuous, the rest revolute) and the fixed
  // flange_joint, so both the engine and KDL see seven coordinates. The axes of joint3, joint4 and
  // joint7 are not unit length. Each link initialiser lists name, mass, com, com_rpy, then ixx,
  // iyy, izz, ixy, ixz, iyz.
  arm.joints = {
      {"joint1",
       "revolute",
       {0, 0, 0.155},
       {0, 0, 0},
       {0, 0, 1},
       {"link1",
        3.9,
        {0.002, -0.01, 0.1},
        {0.1, 0, 0.2},
        0.035,
        0.034,
        0.012,
        0.001,
        -0.002,
        0.003}},
      {"joint2",
       "revolute",
       {0, 0.03, 0.21},
       {-1.5707963267948966, 0, 0},
       {0, 0, 1},
       {"link2",
        3.1,
        {0.0, -0.04, 0.06},
        {0, 0.3, 0},
        0.028,
        0.011,
        0.027,
        -0.0015,
        0.0005,
        0.002}},
      {"joint3",
       "continuous",
       {0, -0.2, 0.03},
       {1.5707963267948966, 0.1, 0},
       {0, 0, 2},
       {"link3",
        2.6,
        {0.01, 0.02, 0.13},
        {0, 0, -0.4},
        0.021,
        0.02,
        0.006,
        0.0007,
        0.001,
        -0.0012}},
      {"joint4",
       "revolute",
       {0.02, 0.0, 0.2},
       {-1.5707963267948966, 0, 0.05},
       {0.1, 0, 1},
       {"link4",
        2.3,
        {-0.01, -0.05, 0.02},
        {0.2, -0.1, 0.3},
        0.014,
        0.005,
        0.013,
        0.0004,
        -0.0003,
        0.0009}},
      {"joint5",
       "revolute",
       {-0.02, -0.21, 0.0},
       {1.5707963267948966, 0, 0},
       {0, 0, 1},
       {"link5", 1.9, {0.0, 0.01, 0.1}, {0, 0, 0}, 0.012, 0.011, 0.003, 0.0002, 0.0001, -0.0006}},
      {"joint6",
       "revolute",
       {0, 0.02, 0.19},
       {-1.5707963267948966, 0, 0},
       {0, 0, 1},
       {"link6",
        1.6,
        {0.02, 0.04, 0.01},
        {0.5, 0.2, 0.1},
        0.006,
        0.005,
        0.004,
        0.0003,
        -0.0002,
        0.0001}},
      {"joint7",
       "revolute",
       {0.05, 0.08, 0.0},
       {-1.5707963267948966, 0, -1.5707963267948966},
       {0, 0.3, 1},
       {"link7", 0.8, {0.0, 0.0, 0.03}, {0, 0, 0.3}, 0.002, 0.0021, 0.0015, 0.0001, 0.0, -0.0001}},
      {"flange_joint",
       "fixed",
       {0, 0, 0.08},
       {0, 0, 3.141592653589793},
       {1, 0, 0},
       {"flange", 0.35, {0.001, 0.002, 0.01}, {0, 0, 0}, 0.0004, 0.0004, 0.0007, 0.0, 0.0, 0.0}},
  };
  return arm;
}

// A mixed chain: revolute, prismatic along a skewed axis, revolute again.
inline ArmDescription PrismaticArm() {
  // Three coordinates from root: a revolute "turn", a prismatic "lift" along the unnormalised
  // {0.2, 0.1, 1}, and a revolute "wrist" about {1, 1, 0}. The joint origins also carry pitch or
  // roll, so the slide direction is skewed in the parent frame as well.
  ArmDescription arm{"slider", "root", {}};
  arm.joints = {
      {"turn",
       "revolute",
       {0.1, 0, 0.3},
       {0, 0.2, 0},
       {0, 0, 1},
       {"column", 5.0, {0.01, 0.02, 0.2}, {0, 0, 0.5}, 0.2, 0.18, 0.05, 0.01, -0.004, 0.003}},
      {"lift",
       "prismatic",
       {0, 0.05, 0.4},
       {0.3, 0, 0},
       {0.2, 0.1, 1},
       {"carriage", 2.0, {0.05, 0, 0}, {0.1, 0.2, 0.3}, 0.02, 0.03, 0.025, 0.002, 0.001, -0.003}},
      {"wrist",
       "revolute",
       {0.3, 0, 0},
       {0, -1.5707963267948966, 0},
       {1, 1, 0},
       {"hand", 0.7, {0.0, 0.03, 0.04}, {0.4, 0, 0}, 0.003, 0.004, 0.002, 0.0005, 0.0, 0.0002}},
  };
  return arm;
}

}  // namespace norvak::dynamics::testing
