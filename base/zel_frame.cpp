/*
 * Implements the rigid transform: rotation and translation are the state, and userEulerAngles
 * caches ZYX angles in degrees that some setters refresh and others leave unchanged. Quaternions,
 * rotation vectors and Euler angles are all converted to or from the rotation matrix by the local
 * helpers. Composition, inverse and the difference operators use only rotation and translation.
 * Frames they return start from the default constructor, so their cached degrees are zero until
 * getUserEulerAngleZYX recomputes them.
 */
#include "base/zel_frame.h"

#include <cmath>
#include <sstream>

#include <Eigen/QR>

#include "base/quaternion.h"

namespace norvak {
namespace base {
namespace {

constexpr double kRadToDeg = 57.29577951308232;
constexpr double kDegToRad = 0.017453292519943295;
constexpr double kPi = 3.141592653589793;
constexpr double kTwoPi = 6.283185307179586;

// Rotation of a quaternion (w, x, y, z) taken as is, without normalisation.
Eigen::Matrix3d MatrixOfQuatVec(const Eigen::Vector4d& q) {
  const double w = q[0], x = q[1], y = q[2], z = q[3];
  Eigen::Matrix3d m;
  // For a non-unit q the result is not a rotation: (2, 0, 0, 0) still gives I, but (0, 2, 0, 0)
  // gives diag(1, -7, -7).
  m << 1 - 2 * (y * y + z * z), 2 * (x * y - w * z), 2 * (x * z + w * y),  //
      2 * (x * y + w * z), 1 - 2 * (x * x + z * z), 2 * (y * z - w * x),   //
      2 * (x * z - w * y), 2 * (y * z + w * x), 1 - 2 * (x * x + y * y);
  return m;
}

// Rz(a) Ry(b) Rx(c) as the product of the three axis quaternions.
Eigen::Matrix3d MatrixOfEulerZYX(double a, double b, double c) {
  const Eigen::Quaterniond q = Eigen::Quaterniond(Eigen::AngleAxisd(a, Eigen::Vector3d::UnitZ())) *
                               Eigen::Quaterniond(Eigen::AngleAxisd(b, Eigen::Vector3d::UnitY())) *
                               Eigen::Quaterniond(Eigen::AngleAxisd(c, Eigen::Vector3d::UnitX()));
  return MatrixOfQuatVec(Eigen::Vector4d(q.w(), q.x(), q.y(), q.z()));
}

// Quaternion of a rotation matrix, with no normalisation and no sign choice of its own.
Eigen::Quaterniond QuatOfMatrix(const Eigen::Matrix3d& m) {
  Eigen::Quaterniond q;
  const double t = m.trace();
  // For a unit quaternion, trace = 4w^2 - 1, so s = 2|w|, and a positive trace keeps s above 1.
  // The identity gives s = 2 and (1, 0, 0, 0).
  if (t > 0.0) {
    const double s = std::sqrt(t + 1.0);
    q.w() = 0.5 * s;
    const double k = 0.5 / s;
    q.x() = (m(2, 1) - m(1, 2)) * k;
    q.y() = (m(0, 2) - m(2, 0)) * k;
    q.z() = (m(1, 0) - m(0, 1)) * k;
  } else {
    // Otherwise takes the largest diagonal entry; coeffs() indexes x, y, z as 0, 1, 2. A half turn
    // about z, diag(-1, -1, 1), picks i = 2, s = 2, z = 1 and w = 0.
    int i = 0;
    if (m(1, 1) > m(0, 0)) i = 1;
    if (m(2, 2) > m(i, i)) i = 2;
    const int j = (i + 1) % 3;
    const int k = (j + 1) % 3;
    const double s = std::sqrt(m(i, i) - m(j, j) - m(k, k) + 1.0);
    q.coeffs()[i] = 0.5 * s;
    const double f = 0.5 / s;
    q.w() = (m(k, j) - m(j, k)) * f;
    q.coeffs()[j] = (m(j, i) + m(i, j)) * f;
    q.coeffs()[k] = (m(k, i) + m(i, k)) * f;
  }
  return q;
}

// Axis times angle (angle in [0, pi]) of a rotation matrix.
Eigen::Vector3d RotationVectorOf(const Eigen::Matrix3d& m) {
  const Eigen::Quaterniond q = QuatOfMatrix(m);
  const double n = q.vec().norm();
  if (n == 0.0) return Eigen::Vector3d::Zero();
  // Using |w| and flipping the axis for w < 0 keeps the angle at most pi, so q and -q give the
  // same vector.
  const double angle = 2.0 * std::atan2(n, std::abs(q.w()));
  Eigen::Vector3d axis = q.vec() / n;
  if (q.w() < 0.0) axis = -axis;
  return angle * axis;
}

}  // namespace

ZelFrame::ZelFrame()
    : rotation(Eigen::Matrix3d::Identity()),
      translation(Eigen::Vector3d::Zero()),
      userEulerAngles(Eigen::Vector3d::Zero()) {}

ZelFrame::ZelFrame(const Eigen::Vector3d& translation, const Eigen::Matrix3d& rotation)
    : rotation(rotation), translation(translation), userEulerAngles(Eigen::Vector3d::Zero()) {
  // Fills the cached degrees from the matrix just stored.
  updateUserEulerAngle();
}

void ZelFrame::setRotVec(const Eigen::Vector4d& q) {
  rotation = MatrixOfQuatVec(q);
  updateUserEulerAngle();
}

void ZelFrame::setPoseVec(const Eigen::Matrix<double, 7, 1>& p) {
  // The head is the translation and the tail the (w, x, y, z) quaternion.
  translation = p.head<3>();
  setRotVec(p.tail<4>());
}

void ZelFrame::setEulerAngleZYX(double a, double b, double c) {
  rotation = MatrixOfEulerZYX(a, b, c);
  // Converted from the input rather than read back from the matrix, so angles outside
  // getEulerAngleZYX's ranges are kept as passed.
  userEulerAngles = Eigen::Vector3d(a, b, c) * kRadToDeg;
}

void ZelFrame::setUserEulerAngleZYX(double a, double b, double c) {
  userEulerAngles = Eigen::Vector3d(a, b, c);
  rotation = MatrixOfEulerZYX(a * kDegToRad, b * kDegToRad, c * kDegToRad);
}

void ZelFrame::setAxisAngleRotation(const Eigen::Vector3d& r) {
  const double theta = r.norm();
  // A zero vector keeps u and theta zero, so the formula gives the identity.
  const Eigen::Vector3d u = theta * theta > 0.0 ? Eigen::Vector3d(r / theta) : r;
  Eigen::Matrix3d skew;
  skew << 0.0, -u.z(), u.y(), u.z(), 0.0, -u.x(), -u.y(), u.x(), 0.0;
  const double c = std::cos(theta);
  rotation =
      c * Eigen::Matrix3d::Identity() + (1.0 - c) * u * u.transpose() + std::sin(theta) * skew;
}

void ZelFrame::clear() {
  rotation.setIdentity();
  translation.setZero();
  userEulerAngles.setZero();
}

void ZelFrame::orthonormalizeRotationMatrix() {
  const Eigen::HouseholderQR<Eigen::Matrix3d> qr(rotation);
  Eigen::Matrix3d q = qr.householderQ();
  // QR fixes each column only up to sign; keep the direction of the original columns.
  for (int j = 0; j < 3; ++j) {
    if (q.col(j).dot(rotation.col(j)) < 0.0) q.col(j) = -q.col(j);
  }
  rotation = q;
}

void ZelFrame::updateUserEulerAngle() {
  userEulerAngles = getEulerAngleZYX() * kRadToDeg;
}

Eigen::Quaterniond ZelFrame::getQuat() const {
  return QuatOfMatrix(rotation);
}

Eigen::Vector4d ZelFrame::getQuatVec() const {
  const Eigen::Quaterniond q = getQuat();
  return Eigen::Vector4d(q.w(), q.x(), q.y(), q.z());
}

Eigen::Matrix<double, 7, 1> ZelFrame::getPoseVec() const {
  Eigen::Matrix<double, 7, 1> p;
  p << translation, getQuatVec();
  return p;
}

Eigen::Matrix4d ZelFrame::getHomo() const {
  Eigen::Matrix4d h = Eigen::Matrix4d::Identity();
  h.topLeftCorner<3, 3>() = rotation;
  h.topRightCorner<3, 1>() = translation;
  return h;
}

Eigen::Vector3d ZelFrame::getEulerAngleZYX() const {
  const Eigen::Matrix3d& m = rotation;
  Eigen::Vector3d res;
  // Yaw comes from the first column. A negative yaw is raised by pi, and pitch is then taken with
  // cosine -c2 to describe the same rotation. For example, Rz(-pi/2) returns (pi/2, pi, pi).
  res[0] = std::atan2(m(1, 0), m(0, 0));
  const double c2 = std::hypot(m(2, 2), m(2, 1));
  if (res[0] < 0.0) {
    res[0] += kPi;
    res[1] = std::atan2(-m(2, 0), -c2);
  } else {
    res[1] = std::atan2(-m(2, 0), c2);
  }
  const double s0 = std::sin(res[0]);
  const double k0 = std::cos(res[0]);
  // Roll comes from entries with yaw undone, so it does not depend on pitch.
  res[2] = std::atan2(s0 * m(0, 2) - k0 * m(1, 2), k0 * m(1, 1) - s0 * m(0, 1));
  return res;
}

Eigen::Vector3d ZelFrame::getUserEulerAngleZYX() {
  // Near-zero degrees count as not yet computed, so frames built by operator*, inverse or
  // setAxisAngleRotation on a fresh frame get their angles from the matrix here.
  if (userEulerAngles.norm() < 1e-9) updateUserEulerAngle();
  return userEulerAngles;
}

std::string ZelFrame::str() const {
  const Eigen::Vector3d euler = getEulerAngleZYX();
  std::ostringstream out;
  out << "\ntranslation = " << translation;
  out << "\nrotation = \n" << rotation;
  out << "\nEulerAngleFromRot (rad) = \n" << euler;
  out << "\nUserEulerAngle (deg) = \n" << Eigen::Vector3d(euler * kRadToDeg);
  return out.str();
}

ZelFrame ZelFrame::operator*(const ZelFrame& o) const {
  ZelFrame f;
  f.rotation = rotation * o.rotation;
  // Applies o first: a point p maps to R (R_o p + t_o) + t.
  f.translation = rotation * o.translation + translation;
  return f;
}

Eigen::Vector3d ZelFrame::operator*(const Eigen::Vector3d& v) const {
  return rotation * v + translation;
}

bool ZelFrame::operator==(const ZelFrame& o) const {
  // An exact comparison that includes the cached degrees; isEqual compares with tolerances.
  return translation == o.translation && rotation == o.rotation &&
         userEulerAngles == o.userEulerAngles;
}

ZelFrame ZelFrame::inverse() const {
  ZelFrame f;
  // The transpose inverts only an orthonormal rotation.
  f.rotation = rotation.transpose();
  f.translation = -(f.rotation * translation);
  return f;
}

Eigen::Matrix<double, 6, 1> ZelFrame::operator-(const ZelFrame& o) const {
  Eigen::Matrix<double, 6, 1> d;
  d << translation - o.translation,
      o.rotation * RotationVectorOf(o.rotation.transpose() * rotation);
  return d;
}

Eigen::Matrix<double, 6, 1> ZelFrame::computeRelativeVelocity(const ZelFrame& o, double dt) const {
  const Eigen::Matrix3d inv = rotation.inverse();
  Eigen::Matrix<double, 6, 1> v;
  // Both parts are in this frame's axes: the position change from o to this and the rotation from
  // this to o, each divided by dt.
  v << inv * (translation - o.translation) / dt, RotationVectorOf(inv * o.rotation) / dt;
  return v;
}

double ZelFrame::computePosDistance(const ZelFrame& o) const {
  return (o.translation - translation).norm();
}

Eigen::Vector3d ZelFrame::computeEulerAngleDistance(const ZelFrame& o) const {
  const Eigen::Vector3d d = o.getEulerAngleZYX() - getEulerAngleZYX();
  Eigen::Vector3d res;
  for (int i = 0; i < 3; ++i) {
    // Above pi the result is 2*pi - d, not d - 2*pi: existing callers rely on this sign.
    if (d[i] > kPi) {
      // For example, d = 6.0 gives 0.283, the same value d = -6.0 gives in the next branch.
      res[i] = kTwoPi - d[i];
    } else if (d[i] < -kPi) {
      res[i] = d[i] + kTwoPi;
    } else {
      res[i] = d[i];
    }
  }
  return res;
}

bool ZelFrame::isEqual(const ZelFrame& o, double posTol, double rotTol) const {
  if (posTol < computePosDistance(o)) return false;
  // Quaternion distance ignores the sign that QuatOfMatrix produces, so only the rotation matters;
  // errors exactly equal to either tolerance pass.
  return !(_ComputeQuatDistanceVec(getQuatVec(), o.getQuatVec()) > rotTol);
}

}  // namespace base
}  // namespace norvak
