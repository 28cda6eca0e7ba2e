// The engine against Orocos KDL on serial chains built from the same numbers.
#include <gtest/gtest.h>

#include <kdl/chaindynparam.hpp>
#include <kdl/chainfksolverpos_recursive.hpp>
#include <kdl/chainjnttojacdotsolver.hpp>
#include <kdl/chainjnttojacsolver.hpp>

#include "dynamics/bias_torques.h"
#include "dynamics/forward_kinematics.h"
#include "dynamics/forward_velocity.h"
#include "dynamics/gravity_torques.h"
#include "dynamics/jacobian.h"
#include "dynamics/jacobian_derivative.h"
#include "dynamics/mass_matrix.h"
#include "dynamics/urdf_parser.h"
#include "tests/dynamics/arm_fixtures.h"

namespace norvak::dynamics {
namespace {

// Absolute tolerance on every compared entry.
constexpr double kTol = 1e-9;

struct OracleCase {
  const char* name;
  testing::ArmDescription (*arm)();
};

class KdlOracle : public ::testing::TestWithParam<OracleCase> {};

TEST_P(KdlOracle, AgreesOnKinematicsAndDynamics) {
  const testing::ArmDescription arm_desc = GetParam().arm();
  const MultiBody mb = ParseUrdf(testing::ToUrdf(arm_desc));
  const KDL::Chain chain = testing::ToKdl(arm_desc);
  // The fixed flange is a KDL segment without a joint, so both sides must count seven coordinates,
  // or three for the prismatic arm.
  ASSERT_EQ(mb.dof(), static_cast<int>(chain.getNrOfJoints()));
  // Tilted gravity with nonzero x and y, so a slip in any axis shows up in the gravity torques.
  const Eigen::Vector3d gravity(0.3, -0.5, -9.81);
  MultiBodyState st(mb, gravity);
  KDL::ChainFkSolverPos_recursive fk(chain);
  KDL::ChainJntToJacSolver jac_solver(chain);
  KDL::ChainJntToJacDotSolver jacdot_solver(chain);
  KDL::ChainDynParam dyn(chain, KDL::Vector(gravity.x(), gravity.y(), gravity.z()));

  const int n = mb.dof();
  // Fixed seed for reproducible trials; q falls in [-2.5, 2.5] and qd in [-1.5, 1.5].
  std::srand(7);
  for (int trial = 0; trial < 20; ++trial) {
    SCOPED_TRACE(trial);
    st.q = Eigen::VectorXd::Random(n) * 2.5;
    st.qd = Eigen::VectorXd::Random(n) * 1.5;
    ForwardKinematics(mb, st);
    ForwardVelocity(mb, st);
    KDL::JntArray q(n), qd(n);
    q.data = st.q;
    qd.data = st.qd;

    // Every segment's frame, hence every link pose.
    for (unsigned s = 0; s < chain.getNrOfSegments(); ++s) {
      // ToKdl names each segment after its link, so the name finds the matching engine body; the
      // fixed flange is checked too.
      const std::string& link = chain.getSegment(s).getName();
      KDL::Frame f;
      // Segment number s + 1 asks for the frame after the first s + 1 segments, that is, at the
      // tip of segment s. A negative return is a solver error.
      ASSERT_GE(fk.JntToCart(q, f, static_cast<int>(s) + 1), 0);
      const Eigen::Isometry3d pose = LinkPose(mb, st, mb.body_index(link));
      for (int r = 0; r < 3; ++r) {
        EXPECT_NEAR(pose.translation()[r], f.p(r), kTol) << link;
        for (int c = 0; c < 3; ++c) EXPECT_NEAR(pose.linear()(r, c), f.M(r, c), kTol) << link;
      }
    }

    // KDL's Jacobian solvers work at the chain tip, so the engine's Jacobians are taken at the
    // last segment's body and compared entry by entry, linear rows first.
    const std::string tip = chain.getSegment(chain.getNrOfSegments() - 1).getName();
    Eigen::MatrixXd ours;
    KDL::Jacobian theirs(n);
    Jacobian(mb, st, mb.body_index(tip), ours);
    ASSERT_GE(jac_solver.JntToJac(q, theirs), 0);
    EXPECT_LT((ours - theirs.data).cwiseAbs().maxCoeff(), kTol);

    KDL::Jacobian theirs_dot(n);
    ASSERT_GE(jacdot_solver.JntToJacDot(KDL::JntArrayVel(q, qd), theirs_dot), 0);
    // ours is reused here and overwritten by this call.
    JacobianDerivative(mb, st, mb.body_index(tip), ours);
    EXPECT_LT((ours - theirs_dot.data).cwiseAbs().maxCoeff(), kTol);

    Eigen::MatrixXd m;
    KDL::JntSpaceInertiaMatrix kdl_m(n);
    MassMatrix(mb, st, m);
    ASSERT_GE(dyn.JntToMass(q, kdl_m), 0);
    EXPECT_LT((m - kdl_m.data).cwiseAbs().maxCoeff(), kTol);

    Eigen::VectorXd tau;
    KDL::JntArray kdl_tau(n);
    GravityTorques(mb, st, tau);
    ASSERT_GE(dyn.JntToGravity(q, kdl_tau), 0);
    EXPECT_LT((tau - kdl_tau.data).cwiseAbs().maxCoeff(), kTol);

    // KDL's JntToCoriolis gives the velocity-product torque vector, so it is compared with
    // CoriolisTorques rather than with a matrix.
    CoriolisTorques(mb, st, tau);
    ASSERT_GE(dyn.JntToCoriolis(q, qd, kdl_tau), 0);
    EXPECT_LT((tau - kdl_tau.data).cwiseAbs().maxCoeff(), kTol);
  }
}

INSTANTIATE_TEST_SUITE_P(Chains, KdlOracle,
                         ::testing::Values(OracleCase{"SevenJoints", &testing::SevenJointArm},
                                           OracleCase{"WithPrismatic", &testing::PrismaticArm}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace norvak::dynamics
