// Attaching a fixed body (a tool) under a link of a parsed arm.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "dynamics/bias_torques.h"
#include "dynamics/coriolis_matrix.h"
#include "dynamics/forward_kinematics.h"
#include "dynamics/forward_velocity.h"
#include "dynamics/gravity_torques.h"
#include "dynamics/jacobian.h"
#include "dynamics/mass_matrix.h"
#include "dynamics/urdf_parser.h"
#include "tests/dynamics/arm_fixtures.h"

namespace norvak::dynamics {
namespace {

// A tool body with mass 1.2 and a symmetric inertia; com is taken in the tool's own frame.
Body Tool(const Eigen::Vector3d& com) {
  Body tool;
  tool.name = "tool";
  tool.mass = 1.2;
  tool.com = com;
  // Row-major comma initialiser; the nine values form a symmetric matrix.
  tool.inertia << 0.004, 0.0005, -0.0002, 0.0005, 0.003, 0.0001, -0.0002, 0.0001, 0.002;
  return tool;
}

// Every pose from here shares one rotation, 0.7 rad about the normalised (1, 2, 3), and differs
// only in translation, which the second test relies on.
Eigen::Isometry3d Pose(const Eigen::Vector3d& t) {
  Eigen::Isometry3d pose = Eigen::Isometry3d::Identity();
  pose.linear() = Eigen::AngleAxisd(0.7, Eigen::Vector3d(1, 2, 3).normalized()).toRotationMatrix();
  pose.translation() = t;
  return pose;
}

// Attaches the tool under "flange" through "tool_joint" on the graph, before it is turned into a
// multibody, so the tool takes part in the numbering.
MultiBody ArmWithTool(const Eigen::Isometry3d& pose, const Eigen::Vector3d& com) {
  MultiBodyGraph graph = ParseUrdfGraph(testing::ToUrdf(testing::SevenJointArm()));
  graph.AttachFixedBody(Tool(com), "flange", "tool_joint", pose);
  return graph.MakeMultiBody();
}

// With the attachment 0.1 along the flange z, the tool origin and its centre of mass must follow
// the flange frame.
TEST(FixedBody, HangsUnderItsParentWithoutAddingCoordinates) {
  Eigen::Isometry3d tcp = Eigen::Isometry3d::Identity();
  tcp.translation() = Eigen::Vector3d(0, 0, 0.1);
  const MultiBody bare = ParseUrdf(testing::ToUrdf(testing::SevenJointArm()));
  const MultiBody mb = ArmWithTool(tcp, Eigen::Vector3d(0, 0, -0.05));
  // The fixed attachment adds a body but no coordinate and no joint name, and the tool is numbered
  // last with the flange as its parent.
  EXPECT_EQ(mb.dof(), bare.dof());
  EXPECT_EQ(mb.joint_names(), bare.joint_names());
  EXPECT_EQ(mb.link_names().back(), "tool");
  EXPECT_EQ(mb.parent(mb.body_index("tool")), mb.body_index("flange"));

  MultiBodyState st(mb);
  // Fills the seven coordinates evenly from -1.0 to 1.2, a step of 2.2 / 6.
  st.q.setLinSpaced(-1.0, 1.2);
  ForwardKinematics(mb, st);
  const Eigen::Isometry3d flange = LinkPose(mb, st, mb.body_index("flange"));
  const Eigen::Isometry3d tool = LinkPose(mb, st, mb.body_index("tool"));
  EXPECT_TRUE(tool.translation().isApprox(flange * Eigen::Vector3d(0, 0, 0.1), 1e-12));
  // The tool's centre of mass sits on the flange origin + 0.05 along the flange's z.
  EXPECT_TRUE((tool * mb.body(mb.body_index("tool")).com)
                  .isApprox(flange * Eigen::Vector3d(0, 0, 0.05), 1e-12));
}

// The same physical tool described from two attachment points differing by a translation:
// every joint-space quantity and every arm link stays; only the tool frame moves.
TEST(FixedBody, TranslatingTheAttachmentMovesOnlyTheToolFrame) {
  // com2 keeps the centre of mass at the same point of the flange frame. t1 + R com1 = t2 + R com2
  // gives com2 = com1 + R transposed times (t1 - t2), where R is the shared rotation.
  const Eigen::Vector3d t1(0.01, -0.02, 0.12), t2(-0.05, 0.03, 0.2), com1(0.01, 0.02, -0.04);
  const Eigen::Isometry3d pose1 = Pose(t1), pose2 = Pose(t2);
  const Eigen::Vector3d com2 = com1 + pose1.linear().transpose() * (t1 - t2);
  const MultiBody a = ArmWithTool(pose1, com1);
  const MultiBody b = ArmWithTool(pose2, com2);
  MultiBodyState sa(a), sb(b);
  std::srand(3);
  // Both states get the same draws through chained assignment.
  sa.q = sb.q = Eigen::VectorXd::Random(a.dof());
  sa.qd = sb.qd = Eigen::VectorXd::Random(a.dof());
  for (auto [mb, st] : {std::pair{&a, &sa}, std::pair{&b, &sb}}) {
    ForwardKinematics(*mb, *st);
    ForwardVelocity(*mb, *st);
  }
  Eigen::MatrixXd ma, mb_, ca, cb, ja, jb;
  Eigen::VectorXd ga, gb, ba, bb;
  MassMatrix(a, sa, ma);
  MassMatrix(b, sb, mb_);
  CoriolisMatrix(a, sa, ca);
  CoriolisMatrix(b, sb, cb);
  GravityTorques(a, sa, ga);
  GravityTorques(b, sb, gb);
  BiasTorques(a, sa, ba);
  BiasTorques(b, sb, bb);
  EXPECT_LT((ma - mb_).cwiseAbs().maxCoeff(), 1e-12);
  EXPECT_LT((ca - cb).cwiseAbs().maxCoeff(), 1e-12);
  EXPECT_LT((ga - gb).cwiseAbs().maxCoeff(), 1e-12);
  EXPECT_LT((ba - bb).cwiseAbs().maxCoeff(), 1e-12);
  // Indices looked up in a are used for b as well; both come from the same text and the same
  // attach call, so their numbering matches.
  const int flange = a.body_index("flange"), tool = a.body_index("tool");
  Jacobian(a, sa, flange, ja);
  Jacobian(b, sb, flange, jb);
  EXPECT_LT((ja - jb).cwiseAbs().maxCoeff(), 1e-12);
  // The difference of the two tool origins in world coordinates: the flange rotation applied to t2
  // - t1.
  const Eigen::Vector3d shift = sa.rotation[flange] * (t2 - t1);
  EXPECT_TRUE(LinkPose(b, sb, tool)
                  .translation()
                  .isApprox(LinkPose(a, sa, tool).translation() + shift, 1e-12));
  // The orientation is unchanged because both attachment poses share Pose's rotation.
  EXPECT_TRUE(LinkPose(b, sb, tool).linear().isApprox(LinkPose(a, sa, tool).linear(), 1e-12));
}

// Three refusals: parent "hand" does not exist in this arm, body name "link3" is taken, and joint
// name "joint3" is taken. After each throw the graph must yield the same link names as before.
TEST(FixedBody, RefusedAttachmentLeavesTheGraphAsItWas) {
  MultiBodyGraph graph = ParseUrdfGraph(testing::ToUrdf(testing::SevenJointArm()));
  const auto names = graph.MakeMultiBody().link_names();
  const Eigen::Isometry3d pose = Eigen::Isometry3d::Identity();
  Body clash = Tool(Eigen::Vector3d::Zero());
  clash.name = "link3";
  EXPECT_THROW(graph.AttachFixedBody(Tool(Eigen::Vector3d::Zero()), "hand", "tool_joint", pose),
               std::invalid_argument);
  EXPECT_THROW(graph.AttachFixedBody(clash, "flange", "tool_joint", pose), std::invalid_argument);
  EXPECT_THROW(graph.AttachFixedBody(Tool(Eigen::Vector3d::Zero()), "flange", "joint3", pose),
               std::invalid_argument);
  EXPECT_EQ(graph.MakeMultiBody().link_names(), names);
}

}  // namespace
}  // namespace norvak::dynamics
