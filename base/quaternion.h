// Orientation arithmetic: vector angles, rotations between directions, quaternion
// distances, logarithm/exponential/power, element-wise operators and interpolations.
// Quaternion vectors (Eigen::Vector4d) are ordered (w, x, y, z).
#pragma once

#include <Eigen/Core>
#include <Eigen/Geometry>

namespace norvak {
namespace base {

// In [0, pi]; 0 when either vector is zero.
double _ComputeVectorAngle(const Eigen::Vector3d& a, const Eigen::Vector3d& b);
// The rotation turning the direction of a into the direction of b.
Eigen::Matrix3d _ComputeRotationMatrix(const Eigen::Vector3d& a, const Eigen::Vector3d& b);

// 2 * min(|q1 - q2|, |q1 + q2|), so q and -q are at distance 0.
double _ComputeQuatDistanceVec(const Eigen::Vector4d& q1, const Eigen::Vector4d& q2);
double _ComputeQuatDistance(const Eigen::Quaterniond& q1, const Eigen::Quaterniond& q2);
bool _IsUnitQuaternion(const Eigen::Quaterniond& q);
// False for different sizes; else tol > |a - b|.
bool _IsEqualWithinTolerance(const Eigen::VectorXd& a, const Eigen::VectorXd& b, const double& tol);

Eigen::Quaterniond _PureQuaternion(const Eigen::Vector3d& v);
Eigen::Quaterniond _QuaternionLogarithm(const Eigen::Quaterniond& q);
Eigen::Quaterniond _QuaternionExponential(const Eigen::Quaterniond& q);
Eigen::Quaterniond _QuaternionPow(const Eigen::Quaterniond& q, double p);

// Element-wise on all four coefficients (not Hamilton products).
Eigen::Quaterniond operator+(const Eigen::Quaterniond& q1, const Eigen::Quaterniond& q2);
Eigen::Quaterniond operator-(const Eigen::Quaterniond& q1, const Eigen::Quaterniond& q2);
Eigen::Quaterniond operator-(const Eigen::Quaterniond& q);
Eigen::Quaterniond operator*(const Eigen::Quaterniond& q, double s);
Eigen::Quaterniond operator/(const Eigen::Quaterniond& q, double s);

// Slerp along the shorter arc, not normalised.
Eigen::Quaterniond _InterpolateQuaternion(const Eigen::Quaterniond& q1,
                                          const Eigen::Quaterniond& q2, const double& t);
Eigen::Quaterniond _SlerpQuaternion(const Eigen::Quaterniond& q1, const Eigen::Quaterniond& q2,
                                    double t, bool shortestPath);
Eigen::Quaterniond _SquadQuaternion(const Eigen::Quaterniond& q1, const Eigen::Quaterniond& q2,
                                    const Eigen::Quaterniond& s1, const Eigen::Quaterniond& s2,
                                    const double& t);
Eigen::Quaterniond _SquadFirstDerivative(const Eigen::Quaterniond& q1, const Eigen::Quaterniond& q2,
                                         const Eigen::Quaterniond& s1, const Eigen::Quaterniond& s2,
                                         const double& t);

}  // namespace base
}  // namespace norvak
