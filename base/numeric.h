// Small numeric helpers: vector ordering, skew matrices, rounding, wrapping, smoothstep,
// factorial, sparse entries, soft normalisation, collinearity and cubic roots.
#pragma once

#include <cstdint>
#include <vector>

#include <Eigen/Core>
#include <Eigen/SparseCore>

namespace norvak {
namespace base {

// Element-wise lhs >= rhs; throws std::invalid_argument on different sizes.
bool operator>(const Eigen::VectorXd& lhs, const Eigen::VectorXd& rhs);
// Element-wise lhs <= rhs; throws std::invalid_argument on different sizes.
bool operator<(const Eigen::VectorXd& lhs, const Eigen::VectorXd& rhs);

Eigen::Matrix3d _SkewSymmetricMatrix(const Eigen::Vector3d& v);
Eigen::Matrix3f _SkewSymmetricMatrix(const Eigen::Vector3f& v);

// Halves away from zero.
int _RoundToInt(double x);
int _RoundToInt(float x);
int _FloorToInt(double x);
int _FloorToInt(float x);

// Steps x into the interval by whole periods (hi - lo). Throws std::invalid_argument when
// lo >= hi, an argument is not finite, or x is too large for a step to change it.
double _Wrap(double x, double lo, double hi);
double _Smoothstep(double edge0, double edge1, double x);
// Wraps modulo 2^32 beyond 12!.
uint32_t _Factorial(unsigned int n);

// Lists every stored entry, column by column; throws std::invalid_argument for a null output.
void _FindNonZeroElements(const Eigen::SparseMatrix<double>& m, Eigen::VectorXi* vr,
                          Eigen::VectorXi* vc, Eigen::VectorXd* vs);

Eigen::VectorXd _SoftNorm(const Eigen::VectorXd& v, double k);
bool _Is3PtCollinear(const Eigen::Vector3d& p1, const Eigen::Vector3d& p2,
                     const Eigen::Vector3d& p3);

// Real roots of x^3 + a x^2 + b x + c = 0; roots is emptied first.
void _CubicEquationRealRoots(double a, double b, double c, std::vector<double>& roots);

}  // namespace base
}  // namespace norvak
