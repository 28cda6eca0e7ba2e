/*
 * Implements element-wise vector ordering, cross-product matrices, rounding, a clamped smoothstep,
 * a wrapping factorial, sparse-entry listing, a soft normalisation and a collinearity test. Each
 * is an independent function with no shared state.
 */
#include "base/numeric.h"

#include <cmath>
#include <stdexcept>

#include <Eigen/Geometry>

namespace norvak {
namespace base {

bool operator>(const Eigen::VectorXd& lhs, const Eigen::VectorXd& rhs) {
  if (lhs.size() != rhs.size())
    throw std::invalid_argument("lhs and rhs cannot have different size");
  // True when no rhs element exceeds its lhs element, so equal vectors compare true under both >
  // and <.
  return !(rhs.array() > lhs.array()).any();
}

bool operator<(const Eigen::VectorXd& lhs, const Eigen::VectorXd& rhs) {
  if (lhs.size() != rhs.size())
    throw std::invalid_argument("lhs and rhs cannot have different size");
  return !(lhs.array() > rhs.array()).any();
}

Eigen::Matrix3d _SkewSymmetricMatrix(const Eigen::Vector3d& v) {
  Eigen::Matrix3d m;
  // The comma fill goes row by row, so m * w equals v.cross(w).
  m << 0.0, -v.z(), v.y(), v.z(), 0.0, -v.x(), -v.y(), v.x(), 0.0;
  return m;
}

Eigen::Matrix3f _SkewSymmetricMatrix(const Eigen::Vector3f& v) {
  Eigen::Matrix3f m;
  m << 0.0f, -v.z(), v.y(), v.z(), 0.0f, -v.x(), -v.y(), v.x(), 0.0f;
  return m;
}

int _RoundToInt(double x) {
  return static_cast<int>(std::round(x));
}
int _RoundToInt(float x) {
  return static_cast<int>(std::round(x));
}
int _FloorToInt(double x) {
  return static_cast<int>(std::floor(x));
}
int _FloorToInt(float x) {
  return static_cast<int>(std::floor(x));
}

double _Smoothstep(double edge0, double edge1, double x) {
  // Example: edges 0 and 2 with x = 0.5 give t = 0.25 and 0.0625 * 2.5 = 0.15625.
  const double t = (x - edge0) / (edge1 - edge0);
  if (t < 0.0) return 0.0;
  if (t > 1.0) return 1.0;
  return t * t * (3.0 - 2.0 * t);
}

uint32_t _Factorial(unsigned int n) {
  uint32_t f = 1;
  for (unsigned int i = 2; i <= n; ++i) f *= i;  // wraps modulo 2^32 beyond 12!
  return f;
}

void _FindNonZeroElements(const Eigen::SparseMatrix<double>& m, Eigen::VectorXi* vr,
                          Eigen::VectorXi* vc, Eigen::VectorXd* vs) {
  if (vr == nullptr) throw std::invalid_argument("Input param <vr> is nullptr");
  if (vc == nullptr) throw std::invalid_argument("Input param <vc> is nullptr");
  if (vs == nullptr) throw std::invalid_argument("Input param <vs> is nullptr");
  const Eigen::Index n = m.nonZeros();
  vr->resize(n);
  vc->resize(n);
  vs->resize(n);
  Eigen::Index k = 0;
  // Follows Eigen's default column-major storage; k advances with each entry, so the three outputs
  // fill in step.
  for (int col = 0; col < m.outerSize(); ++col) {
    for (Eigen::SparseMatrix<double>::InnerIterator it(m, col); it; ++it, ++k) {
      (*vr)[k] = static_cast<int>(it.row());
      (*vc)[k] = static_cast<int>(it.col());
      (*vs)[k] = it.value();
    }
  }
}

Eigen::VectorXd _SoftNorm(const Eigen::VectorXd& v, double k) {
  const double n = v.norm();
  const double kappa = std::abs(k) + 1e-9;
  // s is at least n and nears n when kappa * n is large. At v = 0 it is log(2) / kappa, so the
  // division stays finite, and the 1e-9 keeps kappa nonzero for k = 0.
  const double s = n + std::log(1.0 + std::exp(-2.0 * kappa * n)) / kappa;
  return v / s;
}

bool _Is3PtCollinear(const Eigen::Vector3d& p1, const Eigen::Vector3d& p2,
                     const Eigen::Vector3d& p3) {
  // An absolute threshold on twice the triangle area, not scaled by the distances between the
  // points.
  return (p3 - p1).cross(p2 - p1).norm() < 1e-9;
}

}  // namespace base
}  // namespace norvak
