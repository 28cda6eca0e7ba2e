/*
 * Implements angle, rotation and distance helpers, quaternion log, exp and power, and
 * coefficient-wise operators. _QuaternionPow scales the logarithm by p and then takes the
 * exponential.
 */
#include "base/quaternion.h"

#include <cmath>

namespace norvak {
namespace base {

double _ComputeVectorAngle(const Eigen::Vector3d& a, const Eigen::Vector3d& b) {
  if (a.isZero(0.0) || b.isZero(0.0)) return 0.0;
  // Exact zero test with tolerance 0; atan2 of |a x b| and a.b stays accurate near 0 and pi.
  return std::atan2(a.cross(b).norm(), a.dot(b));
}

Eigen::Matrix3d _ComputeRotationMatrix(const Eigen::Vector3d& a, const Eigen::Vector3d& b) {
  Eigen::Vector3d u = a.cross(b);
  const double theta = _ComputeVectorAngle(a, b);
  // Same-direction vectors fall through with u zero and theta 0, giving the identity.
  if (u.squaredNorm() > 0.0) {
    u /= u.norm();
  } else if (a.dot(b) < 0.0) {
    // Opposite directions: the cross product gives no axis, so turn half way round an
    // axis perpendicular to both (cos(pi) * I alone would be a reflection).
    u = a.unitOrthogonal();
    return 2.0 * u * u.transpose() - Eigen::Matrix3d::Identity();
  }
  Eigen::Matrix3d skew;
  skew << 0.0, -u.z(), u.y(), u.z(), 0.0, -u.x(), -u.y(), u.x(), 0.0;
  const double c = std::cos(theta);
  return c * Eigen::Matrix3d::Identity() + (1.0 - c) * u * u.transpose() + std::sin(theta) * skew;
}

double _ComputeQuatDistanceVec(const Eigen::Vector4d& q1, const Eigen::Vector4d& q2) {
  const double minus = (q1 - q2).norm();
  const double plus = (q1 + q2).norm();
  // Example: (1, 0, 0, 0) and (0, 1, 0, 0) give 2 * sqrt(2).
  return 2.0 * (minus < plus ? minus : plus);
}

double _ComputeQuatDistance(const Eigen::Quaterniond& q1, const Eigen::Quaterniond& q2) {
  return _ComputeQuatDistanceVec(Eigen::Vector4d(q1.w(), q1.x(), q1.y(), q1.z()),
                                 Eigen::Vector4d(q2.w(), q2.x(), q2.y(), q2.z()));
}

bool _IsUnitQuaternion(const Eigen::Quaterniond& q) {
  return std::abs(q.coeffs().norm() - 1.0) < 1e-9;
}

bool _IsEqualWithinTolerance(const Eigen::VectorXd& a, const Eigen::VectorXd& b,
                             const double& tol) {
  if (a.size() != b.size()) return false;
  // Strict: a difference exactly equal to tol does not count as equal.
  return tol > (a - b).norm();
}

Eigen::Quaterniond _PureQuaternion(const Eigen::Vector3d& v) {
  return Eigen::Quaterniond(0.0, v.x(), v.y(), v.z());
}

Eigen::Quaterniond _QuaternionLogarithm(const Eigen::Quaterniond& q) {
  // q.w() must lie in [-1, 1], as for a unit q. When sin(theta) is tiny (angle 0 or w = -1), the
  // vector part stays zero. Example: (cos 0.3, sin 0.3 n) gives (0, 0.3 n).
  const double theta = std::acos(q.w());
  const double s = std::sin(theta);
  Eigen::Vector3d v = Eigen::Vector3d::Zero();
  if (s > 1e-9) v = theta * q.vec() / s;
  return _PureQuaternion(v);
}

Eigen::Quaterniond _QuaternionExponential(const Eigen::Quaterniond& q) {
  const double theta = q.vec().norm();
  Eigen::Vector3d v = Eigen::Vector3d::Zero();
  if (theta > 1e-9) v = std::sin(theta) * q.vec() / theta;
  return Eigen::Quaterniond(std::cos(theta), v.x(), v.y(), v.z());
}

Eigen::Quaterniond _QuaternionPow(const Eigen::Quaterniond& q, double p) {
  // Scaling the log by p scales the half-angle, so p = 0.5 halves the rotation angle.
  return _QuaternionExponential(_QuaternionLogarithm(q) * p);
}

Eigen::Quaterniond operator+(const Eigen::Quaterniond& q1, const Eigen::Quaterniond& q2) {
  // A Vector4d of coeffs() is in Eigen's (x, y, z, w) order, which this constructor reads back in
  // the same order.
  return Eigen::Quaterniond(Eigen::Vector4d(q1.coeffs() + q2.coeffs()));
}

Eigen::Quaterniond operator-(const Eigen::Quaterniond& q1, const Eigen::Quaterniond& q2) {
  return Eigen::Quaterniond(Eigen::Vector4d(q1.coeffs() - q2.coeffs()));
}

Eigen::Quaterniond operator-(const Eigen::Quaterniond& q) {
  return Eigen::Quaterniond(Eigen::Vector4d(-q.coeffs()));
}

Eigen::Quaterniond operator*(const Eigen::Quaterniond& q, double s) {
  return Eigen::Quaterniond(Eigen::Vector4d(q.coeffs() * s));
}

Eigen::Quaterniond operator/(const Eigen::Quaterniond& q, double s) {
  return Eigen::Quaterniond(Eigen::Vector4d(q.coeffs() / s));
}

}  // namespace base
}  // namespace norvak
