/*
 * Exercises the free quaternion and vector helpers of norvak::base: vector angles, the rotation
 * carrying one direction onto another, sign-blind quaternion distances, unit and tolerance checks,
 * logarithm, exponential and power, element-wise operators, and the slerp, interpolation and squad
 * curves with squad's derivative. Expected results come either from Eigen (AngleAxisd,
 * Quaterniond::slerp) or from worked numbers. AboutAxis builds the reference rotations. SameCoeffs
 * compares raw coefficients, so it tells q from -q, while _ComputeQuatDistance is used where only
 * the rotation matters.
 */
#include <cmath>

#include <gtest/gtest.h>

#include "base/quaternion.h"

namespace {

using namespace norvak::base;
using Eigen::Quaterniond;
using Eigen::Vector3d;
using Eigen::Vector4d;

constexpr double kPi = 3.141592653589793;

// The axis is normalised here, so callers may pass an axis of any nonzero length; the angle is in
// radians.
Quaterniond AboutAxis(double angle, const Vector3d& axis) {
  return Quaterniond(Eigen::AngleAxisd(angle, axis.normalized()));
}

::testing::AssertionResult SameCoeffs(const Quaterniond& got, const Quaterniond& want,
                                      double tol = 1e-12) {
  // Coefficients are compared directly, so a result equal to the negated quaternion fails here
  // even though it is the same rotation.
  if ((got.coeffs() - want.coeffs()).norm() <= tol) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure()
         << "got (w x y z) " << got.w() << " " << got.vec().transpose() << ", want " << want.w()
         << " " << want.vec().transpose();
}

// The zero-vector case expects 0 rather than NaN. In the last case the cosine is 1/√2, which gives
// π/4.
TEST(Quaternion, VectorAngle) {
  const struct {
    Vector3d a, b;
    double want;
  } cases[] = {
      {{1, 0, 0}, {0, 1, 0}, kPi / 2}, {{1, 2, 3}, {1, 2, 3}, 0},
      {{1, 2, 3}, {-2, -4, -6}, kPi},  {{0, 0, 0}, {1, 0, 0}, 0},
      {{1, 0, 0}, {1, 1, 0}, kPi / 4},
  };
  for (const auto& c : cases) {
    EXPECT_NEAR(_ComputeVectorAngle(c.a, c.b), c.want, 1e-12)
        << c.a.transpose() << " / " << c.b.transpose();
  }
}

// The result is always a proper rotation carrying the direction of a onto that of b;
// opposite vectors give a half turn about a perpendicular axis.
TEST(Quaternion, RotationBetweenDirections) {
  const struct {
    Vector3d a, b;
  } cases[] = {
      {{1, 0, 0}, {0, 1, 0}},   {{1, 2, 3}, {-3, 0.5, 2}}, {{1, 2, 3}, {2, 4, 6}},
      {{1, 0, 0}, {-1, 0, 0}},  {{0, 0, 2}, {0, 0, -5}},   {{1, 1, 1}, {-1, -1, -1}},
      {{0, 3, -4}, {0, -3, 4}},
  };
  // Each case must give a matrix that is orthogonal, has determinant +1 (no reflection), and maps
  // the normalised a onto the normalised b, including the three opposite-direction cases.
  for (const auto& c : cases) {
    const Eigen::Matrix3d r = _ComputeRotationMatrix(c.a, c.b);
    EXPECT_TRUE((r.transpose() * r).isApprox(Eigen::Matrix3d::Identity(), 1e-12))
        << c.a.transpose() << " -> " << c.b.transpose();
    EXPECT_NEAR(r.determinant(), 1.0, 1e-12) << c.a.transpose() << " -> " << c.b.transpose();
    EXPECT_TRUE((r * c.a.normalized()).isApprox(c.b.normalized(), 1e-12))
        << c.a.transpose() << " -> " << c.b.transpose();
  }
  // Exact equality with no tolerance: parallel inputs of different lengths, and a zero input, must
  // both give exactly the identity.
  EXPECT_EQ(_ComputeRotationMatrix({1, 2, 3}, {2, 4, 6}), Eigen::Matrix3d::Identity());
  EXPECT_EQ(_ComputeRotationMatrix({0, 0, 0}, {1, 0, 0}), Eigen::Matrix3d::Identity());
}

TEST(Quaternion, Distances) {
  const Vector4d q(0.5, 0.5, -0.5, 0.5);
  // The expected values equal twice the smaller of |a−b| and |a+b|: for (1,0,0,0) and
  // (0.6,0.8,0,0), |a−b| = √0.8 and |a+b| = √3.2, giving 2√0.8, and q against −q gives 0.
  EXPECT_EQ(_ComputeQuatDistanceVec(q, -q), 0.0);
  EXPECT_NEAR(_ComputeQuatDistanceVec({1, 0, 0, 0}, {0, 1, 0, 0}), 2 * std::sqrt(2.0), 1e-15);
  EXPECT_NEAR(_ComputeQuatDistanceVec({1, 0, 0, 0}, {0.6, 0.8, 0, 0}), 2 * std::sqrt(0.8), 1e-15);
  EXPECT_NEAR(_ComputeQuatDistance(Quaterniond(1, 0, 0, 0), Quaterniond(0.6, 0, -0.8, 0)),
              2 * std::sqrt(0.8), 1e-15);
  EXPECT_EQ(_ComputeQuatDistance(Quaterniond(0.6, 0, -0.8, 0), Quaterniond(-0.6, 0, 0.8, 0)), 0.0);
}

TEST(Quaternion, UnitAndToleranceTests) {
  // These three cases place the accepted deviation of the norm from 1 between 5e-10 and 2e-9.
  EXPECT_TRUE(_IsUnitQuaternion(Quaterniond(1 + 5e-10, 0, 0, 0)));
  EXPECT_FALSE(_IsUnitQuaternion(Quaterniond(1 + 2e-9, 0, 0, 0)));
  EXPECT_TRUE(_IsUnitQuaternion(Quaterniond(0.5, 0.5, 0.5, 0.5)));

  const Eigen::VectorXd a = Eigen::Vector3d(0, 0, 0);
  const Eigen::VectorXd b = Eigen::Vector3d(3, 4, 0);
  // The distance is exactly 5, so a tolerance of 5 fails and the next double above 5 passes: the
  // comparison is strict.
  EXPECT_FALSE(_IsEqualWithinTolerance(a, b, 5.0));
  EXPECT_TRUE(_IsEqualWithinTolerance(a, b, std::nextafter(5.0, 6.0)));
  // Vectors of different sizes are unequal whatever the tolerance, while two empty vectors are
  // equal.
  EXPECT_FALSE(_IsEqualWithinTolerance(a, Eigen::Vector4d(0, 0, 0, 0), 1.0));
  EXPECT_TRUE(_IsEqualWithinTolerance(Eigen::VectorXd(), Eigen::VectorXd(), 1e-12));
}

TEST(Quaternion, LogExpPow) {
  const Quaterniond identity = Quaterniond::Identity();
  EXPECT_TRUE(SameCoeffs(_QuaternionLogarithm(identity), Quaterniond(0, 0, 0, 0)));
  EXPECT_TRUE(SameCoeffs(_QuaternionExponential(Quaterniond(0, 0, 0, 0)), identity));
  // exp ignores w.
  EXPECT_TRUE(SameCoeffs(_QuaternionExponential(Quaterniond(5, 0, 0, 0)), identity));

  const Quaterniond q = AboutAxis(1.2, {1, -2, 0.5});
  const Quaterniond log_q = _QuaternionLogarithm(q);
  // The logarithm of a unit quaternion has w exactly 0 and a vector part of half the angle along
  // the unit axis: 1.2 / 2 = 0.6.
  EXPECT_EQ(log_q.w(), 0.0);
  EXPECT_TRUE(log_q.vec().isApprox(0.6 * Vector3d(1, -2, 0.5).normalized(), 1e-12));
  EXPECT_TRUE(SameCoeffs(_QuaternionExponential(log_q), q));
  EXPECT_TRUE(SameCoeffs(_QuaternionPow(q, 1.0), q));
  // Raising to a power scales the rotation angle: 0.5 × 1.2 = 0.6, and −2 × 1.2 = −2.4 about the
  // same axis.
  EXPECT_TRUE(SameCoeffs(_QuaternionPow(q, 0.5), AboutAxis(0.6, {1, -2, 0.5})));
  EXPECT_TRUE(SameCoeffs(_QuaternionPow(q, -2.0), AboutAxis(-2.4, {1, -2, 0.5})));
  EXPECT_TRUE(SameCoeffs(_PureQuaternion({1, 2, 3}), Quaterniond(0, 1, 2, 3)));
}

TEST(Quaternion, ElementWiseOperators) {
  const Quaterniond a(1, 2, 3, 4);
  const Quaterniond b(0.5, -1, 0, 2);
  EXPECT_TRUE(SameCoeffs(a + b, Quaterniond(1.5, 1, 3, 6)));
  // Worked example: (1−0.5, 2−(−1), 3−0, 4−2) = (0.5, 3, 3, 2), with coefficients in w, x, y, z
  // order.
  EXPECT_TRUE(SameCoeffs(a - b, Quaterniond(0.5, 3, 3, 2)));
  EXPECT_TRUE(SameCoeffs(-a, Quaterniond(-1, -2, -3, -4)));
  EXPECT_TRUE(SameCoeffs(a * 2.0, Quaterniond(2, 4, 6, 8)));
  EXPECT_TRUE(SameCoeffs(a / 2.0, Quaterniond(0.5, 1, 1.5, 2)));
}

TEST(Quaternion, SlerpNearlyEqualOrOppositeGivesStart) {
  const Quaterniond q = AboutAxis(0.8, {0, 1, 1});
  // Values of t outside [0, 1] are included: with equal or opposite ends, every t and either arc
  // choice returns the start exactly.
  for (double t : {0.0, 0.3, 1.0, 1.7}) {
    for (bool shortest : {false, true}) {
      EXPECT_TRUE(SameCoeffs(_SlerpQuaternion(q, q, t, shortest), q)) << t;
      EXPECT_TRUE(SameCoeffs(_SlerpQuaternion(q, -q, t, shortest), q)) << t;
    }
  }
}

TEST(Quaternion, SlerpCloseToParallelBlendsLinearly) {
  // d is close enough to 1 that the result is the plain mean of the coefficients, left
  // unnormalised, so the midpoint's norm falls just below 1.
  const double d = 0.9999995;
  const Quaterniond q1(1, 0, 0, 0);
  const Quaterniond q2(d, std::sqrt(1 - d * d), 0, 0);
  const Quaterniond got = _SlerpQuaternion(q1, q2, 0.5, false);
  EXPECT_TRUE(SameCoeffs(got, Quaterniond(Vector4d(0.5 * (q1.coeffs() + q2.coeffs()))), 1e-15));
  EXPECT_LT(got.norm(), 1.0);
}

// A dot product of -0.5: the short arc is 60 degrees of rotation, the long one 300.
TEST(Quaternion, ShortAndLongArcs) {
  const Quaterniond q1 = Quaterniond::Identity();
  const Quaterniond q2(-0.5, 0, 0, std::sqrt(0.75));  // 240 degrees about z
  // The shortest arc negates q2 to (0.5, 0, 0, −√0.75), a −120° turn, so the halfway point is −60°
  // (−π/3). The long arc goes halfway to 240°, which is 120° (2π/3).
  const struct {
    const char* label;
    Quaterniond got;
    Quaterniond want;
  } cases[] = {
      {"slerp shortest", _SlerpQuaternion(q1, q2, 0.5, true), AboutAxis(-kPi / 3, {0, 0, 1})},
      {"interpolate", _InterpolateQuaternion(q1, q2, 0.5), AboutAxis(-kPi / 3, {0, 0, 1})},
      {"slerp long", _SlerpQuaternion(q1, q2, 0.5, false), AboutAxis(2 * kPi / 3, {0, 0, 1})},
  };
  for (const auto& c : cases) {
    // The same rotation, up to sign.
    EXPECT_LT(_ComputeQuatDistance(c.got, c.want), 1e-12) << c.label;
  }
}

TEST(Quaternion, InterpolateMatchesEigenSlerp) {
  const Quaterniond pairs[][2] = {
      {AboutAxis(0.2, {1, 0, 0}), AboutAxis(1.5, {0, 1, 1})},
      {AboutAxis(0.2, {1, 2, 0}), AboutAxis(-2.9, {0.3, 1, 1})},
      {AboutAxis(0.4, {0, 0, 1}), AboutAxis(0.4, {0, 0, 1})},
  };
  for (const auto& p : pairs) {
    for (double t : {0.0, 0.25, 0.5, 1.0}) {
      // The identical pair and t = 0 and t = 1 are included, so the endpoints and the degenerate
      // case must match Eigen too.
      EXPECT_TRUE(SameCoeffs(_InterpolateQuaternion(p[0], p[1], t), p[0].slerp(t, p[1]))) << t;
    }
  }
  const Quaterniond a = AboutAxis(0.3, {1, 1, 0});
  const Quaterniond b = AboutAxis(1.3, {1, -1, 2});
  // With shortest set to false, the endpoints are reproduced exactly and a midpoint matches
  // Eigen's slerp for this pair.
  EXPECT_TRUE(SameCoeffs(_SlerpQuaternion(a, b, 0.0, false), a));
  EXPECT_TRUE(SameCoeffs(_SlerpQuaternion(a, b, 1.0, false), b));
  EXPECT_TRUE(SameCoeffs(_SlerpQuaternion(a, b, 0.4, false), a.slerp(0.4, b)));
}

TEST(Quaternion, SquadEndpoints) {
  const Quaterniond q1 = AboutAxis(0.3, {1, 0, 0});
  const Quaterniond q2 = AboutAxis(1.1, {0, 1, 0});
  const Quaterniond s1 = AboutAxis(0.5, {1, 1, 0});
  const Quaterniond s2 = AboutAxis(0.9, {0, 1, 1});
  EXPECT_TRUE(SameCoeffs(_SquadQuaternion(q1, q2, s1, s2, 0.0), q1));
  EXPECT_TRUE(SameCoeffs(_SquadQuaternion(q1, q2, s1, s2, 1.0), q2));
  // q2 equal to q1 or to −q1 both give q1 at t = 1, not −q1, so the sign of the start is kept.
  EXPECT_TRUE(SameCoeffs(_SquadQuaternion(q1, q1, s1, s2, 1.0), q1));
  EXPECT_TRUE(SameCoeffs(_SquadQuaternion(q1, -q1, s1, s2, 1.0), q1));
}

// The derivative must match a central difference of the curve, also when the four
// orientations turn about different axes (where quaternion products do not commute).
TEST(Quaternion, SquadDerivativeMatchesCentralDifference) {
  const Vector3d axis(1, 2, 2);
  const Quaterniond base = AboutAxis(2.5, {-1, 0.4, 0.3});
  const struct {
    const char* label;
    Quaterniond q1, q2, s1, s2;
  } cases[] = {
      {"all about one axis", AboutAxis(0.2, axis), AboutAxis(1.4, axis), AboutAxis(0.5, axis),
       AboutAxis(1.0, axis)},
      {"keys about different axes", AboutAxis(0.3, {1, 0, 0}), AboutAxis(1.1, {0, 1, 0}),
       AboutAxis(0.5, {1, 1, 0}), AboutAxis(0.9, {0, 1, 1})},
      {"close keys far from the identity", base, base * AboutAxis(0.25, {0, 1, 0}),
       base * AboutAxis(0.05, {1, 0, 1}), base * AboutAxis(0.2, {0.2, 1, 0})},
      {"controls equal to the keys", AboutAxis(0.7, {1, -1, 0}), AboutAxis(1.9, {0, 1, 3}),
       AboutAxis(0.7, {1, -1, 0}), AboutAxis(1.9, {0, 1, 3})},
  };
  // With h = 1e-6 the truncation error of the central difference is about h² and the rounding
  // error about 1e-16 / h ≈ 1e-10, both well inside the 1e-7 tolerance.
  const double h = 1e-6;
  for (const auto& c : cases) {
    for (double t : {0.05, 0.35, 0.6, 0.95}) {
      const Quaterniond numeric(
          Vector4d((_SquadQuaternion(c.q1, c.q2, c.s1, c.s2, t + h).coeffs() -
                    _SquadQuaternion(c.q1, c.q2, c.s1, c.s2, t - h).coeffs()) /
                   (2 * h)));
      EXPECT_TRUE(SameCoeffs(_SquadFirstDerivative(c.q1, c.q2, c.s1, c.s2, t), numeric, 1e-7))
          << c.label << " at t = " << t;
    }
  }
}

}  // namespace
