// A planar two-link arm in a vertical plane against its textbook closed forms.
#include <cmath>

#include <gtest/gtest.h>

#include "dynamics/bias_torques.h"
#include "dynamics/coriolis_matrix.h"
#include "dynamics/forward_kinematics.h"
#include "dynamics/forward_velocity.h"
#include "dynamics/gravity_torques.h"
#include "dynamics/mass_matrix.h"
#include "dynamics/urdf_parser.h"

namespace norvak::dynamics {
namespace {

// Links along x, joints about z, gravity along -y.
constexpr double kL1 = 0.7, kLc1 = 0.3, kLc2 = 0.25, kM1 = 2.0, kM2 = 1.5;
// Values copied from kPlanarUrdf: kL1 is the elbow origin, kLc1 and kLc2 are the centres of mass
// along x, and kI1 and kI2 are the izz terms. With both axes along z, the other inertia terms
// never enter.
constexpr double kI1 = 0.11, kI2 = 0.07, kG = 9.81;

// The shoulder has no origin, so it sits at the base origin; the links are listed before the
// joints.
const char* const kPlanarUrdf = R"(<robot name="planar">
  <link name="base"/>
  <link name="upper"><inertial><origin xyz="0.3 0 0"/><mass value="2.0"/>
    <inertia ixx="0.02" iyy="0.09" izz="0.11" ixy="0" ixz="0" iyz="0"/></inertial></link>
  <link name="fore"><inertial><origin xyz="0.25 0 0"/><mass value="1.5"/>
    <inertia ixx="0.01" iyy="0.06" izz="0.07" ixy="0" ixz="0" iyz="0"/></inertial></link>
  <joint name="shoulder" type="revolute"><parent link="base"/><child link="upper"/>
    <axis xyz="0 0 1"/></joint>
  <joint name="elbow" type="revolute"><parent link="upper"/><child link="fore"/>
    <origin xyz="0.7 0 0"/><axis xyz="0 0 1"/></joint>
</robot>)";

struct PlanarCase {
  double q1, q2, qd1, qd2;
};

class PlanarArm : public ::testing::TestWithParam<PlanarCase> {};

TEST_P(PlanarArm, MatchesClosedForm) {
  const auto [q1, q2, qd1, qd2] = GetParam();
  const MultiBody mb = ParseUrdf(kPlanarUrdf);
  // Gravity along -y keeps the motion in the vertical xy plane.
  MultiBodyState st(mb, Eigen::Vector3d(0, -kG, 0));
  st.q << q1, q2;
  st.qd << qd1, qd2;
  ForwardKinematics(mb, st);
  ForwardVelocity(mb, st);

  const double c2 = std::cos(q2), s2 = std::sin(q2);
  Eigen::Matrix2d m_expected;
  m_expected(0, 0) =
      kM1 * kLc1 * kLc1 + kI1 + kM2 * (kL1 * kL1 + kLc2 * kLc2 + 2 * kL1 * kLc2 * c2) + kI2;
  m_expected(0, 1) = m_expected(1, 0) = kM2 * (kLc2 * kLc2 + kL1 * kLc2 * c2) + kI2;
  m_expected(1, 1) = kM2 * kLc2 * kLc2 + kI2;
  // Christoffel form of C. The matrix is not unique, so this test ties the engine to that choice.
  // At q2 = 1.2, h = -1.5 * 0.7 * 0.25 * sin(1.2), about -0.245; at q2 = 0 it is zero, so the
  // stretched cases expect no velocity torques.
  const double h = -kM2 * kL1 * kLc2 * s2;
  Eigen::Matrix2d c_expected;
  c_expected << h * qd2, h * (qd1 + qd2), -h * qd1, 0.0;
  // Torque that holds the arm up: positive when gravity pulls the links down.
  Eigen::Vector2d g_expected;
  g_expected[1] = kM2 * kLc2 * kG * std::cos(q1 + q2);
  // Stretched at q1 = 0: g2 = 1.5 * 0.25 * 9.81 = 3.679 and g1 = 1.65 * 9.81 + 3.679 = 19.865.
  // Upright at q1 = pi/2, both cosines vanish up to rounding.
  g_expected[0] = (kM1 * kLc1 + kM2 * kL1) * kG * std::cos(q1) + g_expected[1];

  Eigen::MatrixXd m, c;
  Eigen::VectorXd g, bias;
  MassMatrix(mb, st, m);
  CoriolisMatrix(mb, st, c);
  GravityTorques(mb, st, g);
  BiasTorques(mb, st, bias);
  // isApprox is relative to the matrix norm, unlike the absolute checks that follow.
  EXPECT_TRUE(m.isApprox(m_expected, 1e-12)) << m;
  EXPECT_LT((c - c_expected).cwiseAbs().maxCoeff(), 1e-12) << c;
  EXPECT_LT((g - g_expected).cwiseAbs().maxCoeff(), 1e-12) << g;
  // The bias torques are gravity plus C times qd.
  EXPECT_LT((bias - (g_expected + c_expected * st.qd)).cwiseAbs().maxCoeff(), 1e-12) << bias;
}

INSTANTIATE_TEST_SUITE_P(Configurations, PlanarArm,
                         ::testing::Values(PlanarCase{0, 0, 0, 0},          // stretched, at rest
                                           PlanarCase{0, 0, 1.0, -2.0},     // stretched, moving
                                           PlanarCase{0.4, 1.2, 0.8, 0.5},  // bent
                                           PlanarCase{-2.0, -0.7, -1.5, 2.5},
                                           PlanarCase{1.5707963267948966, 0, 0, 3.0}));  // upright

}  // namespace
}  // namespace norvak::dynamics
