// Spherical interpolations of orientations: slerp (two variants), squad and its derivative.
#include <cmath>

#include "base/quaternion.h"

namespace norvak {
namespace base {
namespace {

// d/dt of W^h for a unit W = cos(phi) + n sin(phi), given W' and h'. W^h = cos(h phi) +
// n sin(h phi); phi and n change with W, h with t.
Eigen::Quaterniond PowDerivative(const Eigen::Quaterniond& w, const Eigen::Quaterniond& dw,
                                 double h, double dh) {
  const double len = w.vec().norm();
  const double phi = std::atan2(len, w.w());
  const double theta = h * phi;
  if (len <= 1e-9) {
    // W at the identity: W^h ~ 1 + h (W - 1), so the derivative is h times that of W's
    // vector part. (At -1 the axis of W^h is undefined; the same value is returned.)
    return _PureQuaternion(h * dw.vec());
  }
  const Eigen::Vector3d n = w.vec() / len;
  const double dlen = n.dot(dw.vec());
  const double dphi = w.w() * dlen - len * dw.w();
  const Eigen::Vector3d dn = (dw.vec() - n * dlen) / len;
  const double dtheta = dh * phi + h * dphi;
  const Eigen::Vector3d vec = dn * std::sin(theta) + n * (std::cos(theta) * dtheta);
  return Eigen::Quaterniond(-std::sin(theta) * dtheta, vec.x(), vec.y(), vec.z());
}

}  // namespace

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
  // The curve is U * W^h with U = slerp(q1, q2, t), V = slerp(s1, s2, t), W = conj(U) * V
  // and h = 2t(1 - t). Quaternions do not commute, so the derivatives of conj(U) and of W^h
  // are taken in full rather than as if U, V and W shared one axis.
  const Eigen::Quaterniond u = _SlerpQuaternion(q1, q2, t, false);
  const Eigen::Quaterniond v = _SlerpQuaternion(s1, s2, t, false);
  const Eigen::Quaterniond du = u * _QuaternionLogarithm(q1.conjugate() * q2);
  const Eigen::Quaterniond dv = v * _QuaternionLogarithm(s1.conjugate() * s2);
  const Eigen::Quaterniond w = u.conjugate() * v;
  const Eigen::Quaterniond dw = du.conjugate() * v + u.conjugate() * dv;
  const double h = 2.0 * t * (1.0 - t);
  const double dh = 2.0 - 4.0 * t;
  return du * _QuaternionPow(w, h) + u * PowDerivative(w, dw, h, dh);
}

}  // namespace base
}  // namespace norvak
