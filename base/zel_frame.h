// A rigid transform: rotation, translation and the user's ZYX Euler angles in degrees.
#pragma once

#include <string>

#include <Eigen/Core>
#include <Eigen/Geometry>

namespace norvak {
namespace base {

class ZelFrame {
 public:
  ZelFrame();
  ZelFrame(const Eigen::Vector3d& translation, const Eigen::Matrix3d& rotation);
  ZelFrame(const ZelFrame& other) = default;
  ZelFrame& operator=(const ZelFrame& other) = default;
  virtual ~ZelFrame() = default;

  // Quaternion vector (w, x, y, z), used as given (no normalisation).
  void setRotVec(const Eigen::Vector4d& q);
  // (x, y, z, qw, qx, qy, qz).
  void setPoseVec(const Eigen::Matrix<double, 7, 1>& p);
  // Radians; rotation Rz(a)·Ry(b)·Rx(c).
  void setEulerAngleZYX(double a, double b, double c);
  // Degrees; the user angles keep exactly what is passed.
  void setUserEulerAngleZYX(double a, double b, double c);
  // Rotation vector (axis times angle); leaves the user angles as they were.
  void setAxisAngleRotation(const Eigen::Vector3d& r);
  void clear();
  // Gram-Schmidt of the columns in order; leaves the user angles as they were.
  void orthonormalizeRotationMatrix();
  void updateUserEulerAngle();

  Eigen::Quaterniond getQuat() const;
  Eigen::Vector4d getQuatVec() const;
  Eigen::Matrix<double, 7, 1> getPoseVec() const;
  Eigen::Matrix4d getHomo() const;
  // Radians; first angle in [0, pi], the others in [-pi, pi].
  Eigen::Vector3d getEulerAngleZYX() const;
  // Recomputes the cached degrees first when they are all zero.
  Eigen::Vector3d getUserEulerAngleZYX();
  std::string str() const;

  ZelFrame operator*(const ZelFrame& o) const;
  Eigen::Vector3d operator*(const Eigen::Vector3d& v) const;
  bool operator==(const ZelFrame& o) const;
  ZelFrame inverse() const;
  // (t - t_o, R_o * rotvec(R_o^T R)).
  Eigen::Matrix<double, 6, 1> operator-(const ZelFrame& o) const;
  Eigen::Matrix<double, 6, 1> computeRelativeVelocity(const ZelFrame& o, double dt) const;
  double computePosDistance(const ZelFrame& o) const;
  Eigen::Vector3d computeEulerAngleDistance(const ZelFrame& o) const;
  bool isEqual(const ZelFrame& o, double posTol, double rotTol) const;

  Eigen::Matrix3d rotation;
  Eigen::Vector3d translation;
  Eigen::Vector3d userEulerAngles;
};

}  // namespace base
}  // namespace norvak
