// Identities every correct engine satisfies, checked on arms with rotated joint frames,
// skewed axes and off-axis inertias, where sign and frame slips do not cancel out.
#include <gtest/gtest.h>

#include "dynamics/bias_torques.h"
#include "dynamics/coriolis_matrix.h"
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

// Central-difference step. Truncation error shrinks with its square while rounding grows with its
// inverse, which is why the finite-difference checks below allow 1e-7 while exact identities allow
// 1e-11 or less.
constexpr double kStep = 1e-6;

// One parameter: a label for the instantiated test name and a factory returning the arm
// description.
struct ArmCase {
  const char* name;
  testing::ArmDescription (*arm)();
};

class ArmProperties : public ::testing::TestWithParam<ArmCase> {
 protected:
  // Every test gets a multibody parsed from the fixture's URDF text. st_ is built from mb_, which
  // works only because mb_ is declared before st_ and so is initialised first.
  ArmProperties() : mb_(ParseUrdf(testing::ToUrdf(GetParam().arm()))), st_(mb_) {}

  // Writes q and qd into the shared state and reruns the pose pass and then the velocity pass.
  // Tests call it again after every perturbation so each query sees the configuration just set.
  void Set(const Eigen::VectorXd& q, const Eigen::VectorXd& qd) {
    st_.q = q;
    st_.qd = qd;
    ForwardKinematics(mb_, st_);
    ForwardVelocity(mb_, st_);
  }
  // A handful of reproducible configurations away from singular ones.
  std::vector<std::pair<Eigen::VectorXd, Eigen::VectorXd>> Samples() const {
    // Eigen's Random draws from std::rand, so reseeding makes every call return the same six
    // pairs. Entries of q fall in [-2, 2] and entries of qd in [-1.5, 1.5].
    std::srand(11);
    std::vector<std::pair<Eigen::VectorXd, Eigen::VectorXd>> out;
    for (int i = 0; i < 6; ++i) {
      Eigen::VectorXd q = Eigen::VectorXd::Random(mb_.dof()) * 2.0;
      Eigen::VectorXd qd = Eigen::VectorXd::Random(mb_.dof()) * 1.5;
      out.emplace_back(q, qd);
    }
    return out;
  }
  // The last body in the engine's numbering; for these serial chains that is the link furthest
  // from the base, the flange or the hand.
  int tip() const { return mb_.num_bodies() - 1; }

  MultiBody mb_;
  MultiBodyState st_;
};

// Checks each Jacobian column against central differences of the body pose: the linear rows
// against the origin's displacement and the angular rows against the rotation's rate.
TEST_P(ArmProperties, JacobianMatchesPoseDifferences) {
  for (const auto& [q, qd] : Samples()) {
    for (int body = 0; body < mb_.num_bodies(); ++body) {
      // Reset inside the body loop because the inner loop leaves the state at q - dq.
      Set(q, qd);
      Eigen::MatrixXd jac;
      Jacobian(mb_, st_, body, jac);
      for (int i = 0; i < mb_.dof(); ++i) {
        Eigen::VectorXd dq = Eigen::VectorXd::Zero(mb_.dof());
        dq[i] = kStep;
        Set(q + dq, qd);
        const Eigen::Isometry3d plus = LinkPose(mb_, st_, body);
        Set(q - dq, qd);
        const Eigen::Isometry3d minus = LinkPose(mb_, st_, body);
        const Eigen::Vector3d v = (plus.translation() - minus.translation()) / (2 * kStep);
        // Angular velocity from dR/dq R' = [w]x.
        const Eigen::Matrix3d w_hat = (plus.linear() - minus.linear()) / (2 * kStep) *
                                      ((plus.linear() + minus.linear()) / 2).transpose();
        // Reads the vector out of the skew matrix: x from entry (2,1), y from (0,2), z from (1,0).
        const Eigen::Vector3d w(w_hat(2, 1), w_hat(0, 2), w_hat(1, 0));
        EXPECT_LT((jac.col(i).head<3>() - v).norm(), 1e-7) << "body " << body << " col " << i;
        EXPECT_LT((jac.col(i).tail<3>() - w).norm(), 1e-7) << "body " << body << " col " << i;
      }
    }
  }
}

// J-dot equals the derivative of J along the motion, the sum over i of dJ/dq_i times qd_i. It is
// approximated by differencing J at q plus and minus kStep times qd; qd stays unchanged because J
// does not depend on it.
TEST_P(ArmProperties, JacobianDerivativeMatchesDifferencesAlongVelocity) {
  for (const auto& [q, qd] : Samples()) {
    Set(q, qd);
    Eigen::MatrixXd djac, plus, minus;
    JacobianDerivative(mb_, st_, tip(), djac);
    Set(q + kStep * qd, qd);
    Jacobian(mb_, st_, tip(), plus);
    Set(q - kStep * qd, qd);
    Jacobian(mb_, st_, tip(), minus);
    EXPECT_LT((djac - (plus - minus) / (2 * kStep)).cwiseAbs().maxCoeff(), 1e-7);
  }
}

TEST_P(ArmProperties, MassMatrixIsSymmetricPositiveDefinite) {
  for (const auto& [q, qd] : Samples()) {
    Set(q, qd);
    Eigen::MatrixXd m;
    MassMatrix(mb_, st_, m);
    // 1e-14 is close to rounding in these entries, so the two triangles have to come out almost
    // bit for bit equal.
    EXPECT_LT((m - m.transpose()).cwiseAbs().maxCoeff(), 1e-14);
    // Cholesky succeeds only for positive definite matrices, so LLT reporting success stands for
    // positive definiteness.
    EXPECT_EQ(Eigen::LLT<Eigen::MatrixXd>(m).info(), Eigen::Success);
  }
}

// Velocity-product torques are C(q, qd) qd with C linear in qd, so doubling qd multiplies them by
// four.
TEST_P(ArmProperties, CoriolisTorquesAreQuadraticInVelocity) {
  for (const auto& [q, qd] : Samples()) {
    Eigen::VectorXd once, twice;
    Set(q, qd);
    CoriolisTorques(mb_, st_, once);
    Set(q, 2 * qd);
    CoriolisTorques(mb_, st_, twice);
    EXPECT_LT((twice - 4 * once).cwiseAbs().maxCoeff(), 1e-11);
  }
}

// Three checks. C times qd must reproduce the velocity-product torques, the bias torques must
// split into gravity plus those torques, and the mass-matrix rate minus 2C must be skew-symmetric.
TEST_P(ArmProperties, CoriolisMatrixAgreesWithNewtonEulerAndMassMatrixRate) {
  for (const auto& [q, qd] : Samples()) {
    Set(q, qd);
    Eigen::MatrixXd c, m_plus, m_minus;
    Eigen::VectorXd coriolis, gravity, bias;
    CoriolisMatrix(mb_, st_, c);
    CoriolisTorques(mb_, st_, coriolis);
    GravityTorques(mb_, st_, gravity);
    BiasTorques(mb_, st_, bias);
    EXPECT_LT((c * qd - coriolis).cwiseAbs().maxCoeff(), 1e-11);
    EXPECT_LT((bias - gravity - coriolis).cwiseAbs().maxCoeff(), 1e-11);

    Set(q + kStep * qd, qd);
    MassMatrix(mb_, st_, m_plus);
    Set(q - kStep * qd, qd);
    MassMatrix(mb_, st_, m_minus);
    // M-dot along the motion by central difference; n + n transposed vanishing is the
    // skew-symmetry test.
    const Eigen::MatrixXd n = (m_plus - m_minus) / (2 * kStep) - 2 * c;
    EXPECT_LT((n + n.transpose()).cwiseAbs().maxCoeff(), 1e-7);
  }
}

TEST_P(ArmProperties, GravityTorquesVanishWithoutGravity) {
  // The second constructor argument is the gravity vector, here zero.
  MultiBodyState weightless(mb_, Eigen::Vector3d::Zero());
  for (const auto& [q, qd] : Samples()) {
    weightless.q = q;
    weightless.qd = qd;
    ForwardKinematics(mb_, weightless);
    Eigen::VectorXd gravity, bias, coriolis;
    GravityTorques(mb_, weightless, gravity);
    BiasTorques(mb_, weightless, bias);
    CoriolisTorques(mb_, weightless, coriolis);
    // An exact zero, not an approximate one: without gravity every gravity term must vanish bit
    // for bit.
    EXPECT_EQ(gravity.cwiseAbs().maxCoeff(), 0.0);
    EXPECT_LT((bias - coriolis).cwiseAbs().maxCoeff(), 1e-14);
  }
}

// A state sized for a one-link, zero-coordinate model must be rejected with invalid_argument, as
// must a q one entry too long. Body indices -1 and num_bodies() must raise out_of_range.
TEST_P(ArmProperties, RefusesForeignStateAndUnknownBody) {
  const MultiBody other = ParseUrdf(R"(<robot name="r"><link name="a"/></robot>)");
  MultiBodyState foreign(other);
  Eigen::MatrixXd jac;
  Eigen::VectorXd tau;
  EXPECT_THROW(Jacobian(mb_, foreign, 0, jac), std::invalid_argument);
  EXPECT_THROW(MassMatrix(mb_, foreign, jac), std::invalid_argument);
  EXPECT_THROW(BiasTorques(mb_, foreign, tau), std::invalid_argument);
  EXPECT_THROW(ForwardKinematics(mb_, foreign), std::invalid_argument);
  st_.q.resize(mb_.dof() + 1);
  EXPECT_THROW(ForwardKinematics(mb_, st_), std::invalid_argument);
  // Restores the right length so the loop below exercises only the index checks.
  st_.q.setZero(mb_.dof());
  for (const int body : {-1, mb_.num_bodies()}) {
    EXPECT_THROW(Jacobian(mb_, st_, body, jac), std::out_of_range);
    EXPECT_THROW(JacobianDerivative(mb_, st_, body, jac), std::out_of_range);
    EXPECT_THROW(LinkPose(mb_, st_, body), std::out_of_range);
  }
}

// The lambda turns each label into the test suffix, e.g.
// Arms/ArmProperties.MassMatrixIsSymmetricPositiveDefinite/SevenJoints.
INSTANTIATE_TEST_SUITE_P(Arms, ArmProperties,
                         ::testing::Values(ArmCase{"SevenJoints", &testing::SevenJointArm},
                                           ArmCase{"WithPrismatic", &testing::PrismaticArm}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace norvak::dynamics
