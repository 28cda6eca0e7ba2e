// Spherical interpolations of orientations: slerp (two variants), squad and its derivative.
#include <cmath>

#include "base/quaternion.h"

namespace norvak {
namespace base {

Eigen::Quaterniond _InterpolateQuaternion(const Eigen::Quaterniond& q1,
                                          const Eigen::Quaterniond& q2, const double& t) {
  const double one = 1.0 - Eigen::NumTraits<double>::epsilon();
  const double d = q1.coeffs().dot(q2.coeffs());
  const double a = std::abs(d);
  double k1;
  double k2;
  if (a >= one) {
    k1 = 1.0 - t;
    k2 = t;
  } else {
    const double theta = std::acos(a);
    const double s = std::sin(theta);
    k1 = std::sin((1.0 - t) * theta) / s;
    k2 = std::sin(t * theta) / s;
  }
  // Always the shorter arc.
  if (d < 0.0) k2 = -k2;
  return Eigen::Quaterniond(Eigen::Vector4d(k1 * q1.coeffs() + k2 * q2.coeffs()));
}

Eigen::Quaterniond _SlerpQuaternion(const Eigen::Quaterniond& q1, const Eigen::Quaterniond& q2,
                                    double t, bool shortestPath) {
  double d = q1.coeffs().dot(q2.coeffs());
  // Nearly equal or nearly opposite: the start orientation, whatever t is.
  if (d > 0.999999999 || d < -0.999999999) return q1;
  Eigen::Quaterniond p = q2;
  if (shortestPath && d < 0.0) {
    p = -q2;
    d = -d;
  }
  if (std::abs(d + 1.0) < 1e-6) {
    p = -p;
    d = -d;
  }
  if (std::abs(d - 1.0) < 1e-6) return q1 * (1.0 - t) + p * t;
  const double theta = std::acos(d);
  Eigen::Quaterniond r =
      (q1 * std::sin((1.0 - t) * theta) + p * std::sin(t * theta)) / std::sin(theta);
  if (r.squaredNorm() > 0.0) r.normalize();
  return r;
}

Eigen::Quaterniond _SquadQuaternion(const Eigen::Quaterniond& q1, const Eigen::Quaterniond& q2,
                                    const Eigen::Quaterniond& s1, const Eigen::Quaterniond& s2,
                                    const double& t) {
  return _SlerpQuaternion(_SlerpQuaternion(q1, q2, t, false), _SlerpQuaternion(s1, s2, t, false),
                          2.0 * t * (1.0 - t), false);
}

Eigen::Quaterniond _SquadFirstDerivative(const Eigen::Quaterniond& q1, const Eigen::Quaterniond& q2,
                                         const Eigen::Quaterniond& s1, const Eigen::Quaterniond& s2,
                                         const double& t) {
  const Eigen::Quaterniond u = _SlerpQuaternion(q1, q2, t, false);
  const Eigen::Quaterniond v = _SlerpQuaternion(s1, s2, t, false);
  const Eigen::Quaterniond du = u * _QuaternionLogarithm(q1.conjugate() * q2);
  const Eigen::Quaterniond dv = v * _QuaternionLogarithm(s1.conjugate() * s2);
  const Eigen::Quaterniond w = u.conjugate() * v;
  const double h = 2.0 * t * (1.0 - t);
  const double dh = 2.0 - 4.0 * t;
  const Eigen::Quaterniond dw = u.conjugate() * dv - _QuaternionPow(u, -2.0) * du * v;
  const Eigen::Quaterniond wh = _QuaternionPow(w, h);
  const Eigen::Quaterniond wh1 = _QuaternionPow(w, h - 1.0);
  return du * wh + u * ((wh * dh) * _QuaternionLogarithm(w) + (wh1 * h) * dw);
}

}  // namespace base
}  // namespace norvak
