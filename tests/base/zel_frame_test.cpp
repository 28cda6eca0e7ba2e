/*
 * Tests ZelFrame, which holds a translation, a rotation matrix and separately stored user Euler
 * angles in degrees. The tests cover setting a frame from pose vectors, quaternions, ZYX Euler
 * angles and axis-angle, reading it back, composing and inverting frames, differences and
 * velocities, equality and tolerance checks, orthonormalisation, and the text dump. Rzyx builds
 * the reference matrices as Rz·Ry·Rx, and PoseOf and QuatVecOf pack quaternions with w first.
 */
#include <cmath>
#include <string>

#include <gtest/gtest.h>

#include "base/quaternion.h"
#include "base/zel_frame.h"

namespace {

using norvak::base::_ComputeQuatDistanceVec;
using norvak::base::ZelFrame;
using Pose = Eigen::Matrix<double, 7, 1>;

constexpr double kPi = 3.141592653589793;

Eigen::Matrix3d Rzyx(double a, double b, double c) {
  return (Eigen::AngleAxisd(a, Eigen::Vector3d::UnitZ()) *
          Eigen::AngleAxisd(b, Eigen::Vector3d::UnitY()) *
          Eigen::AngleAxisd(c, Eigen::Vector3d::UnitX()))
      .toRotationMatrix();
}

Pose PoseOf(const Eigen::Vector3d& t, const Eigen::Vector4d& q) {
  Pose p;
  p << t, q;
  return p;
}

Eigen::Vector4d QuatVecOf(const Eigen::AngleAxisd& aa) {
  const Eigen::Quaterniond q(aa);
  return Eigen::Vector4d(q.w(), q.x(), q.y(), q.z());
}

TEST(ZelFrame, DefaultIsIdentity) {
  ZelFrame f;
  Pose identity_pose;
  identity_pose << 0, 0, 0, 1, 0, 0, 0;
  EXPECT_EQ(f.getPoseVec(), identity_pose);
  EXPECT_EQ(f.getHomo(), Eigen::Matrix4d::Identity());
  EXPECT_EQ(f.getUserEulerAngleZYX(), Eigen::Vector3d::Zero());
}

TEST(ZelFrame, PoseVectorQuaternionIsUsedUnnormalised) {
  const struct {
    const char* label;
    Eigen::Vector4d q;
    // The first case shows the matrix formula applied to raw coefficients: with x = 2, the
    // diagonal entries are 1 − 2(y²+z²) = 1 and 1 − 2(x²+z²) = −7. With w = 2 and no vector part,
    // the result is the identity.
    Eigen::Matrix3d rotation;
  } cases[] = {
      {"pure x of length 2", {0, 2, 0, 0}, Eigen::Vector3d(1, -7, -7).asDiagonal()},
      {"scalar 2", {2, 0, 0, 0}, Eigen::Matrix3d::Identity()},
      {"quarter turn about z",
       {std::sqrt(0.5), 0, 0, std::sqrt(0.5)},
       Eigen::AngleAxisd(kPi / 2, Eigen::Vector3d::UnitZ()).toRotationMatrix()},
  };
  for (const auto& c : cases) {
    ZelFrame f;
    f.setPoseVec(PoseOf({1, 2, 3}, c.q));
    EXPECT_TRUE(f.rotation.isApprox(c.rotation, 1e-12)) << c.label << "\n" << f.rotation;
    EXPECT_EQ(f.translation, Eigen::Vector3d(1, 2, 3)) << c.label;
    const Eigen::Matrix4d h = f.getHomo();
    EXPECT_EQ(Eigen::Matrix3d(h.topLeftCorner<3, 3>()), f.rotation) << c.label;
    EXPECT_EQ(Eigen::Vector3d(h.topRightCorner<3, 1>()), Eigen::Vector3d(1, 2, 3)) << c.label;
    EXPECT_EQ(h.row(3), Eigen::RowVector4d(0, 0, 0, 1)) << c.label;
  }
}

// Covers each branch of the matrix-to-quaternion conversion (positive trace, and each
// diagonal element as the largest).
TEST(ZelFrame, QuaternionRoundTrip) {
  const Eigen::Vector3d axis = Eigen::Vector3d(1, 2, 3).normalized();
  const struct {
    const char* label;
    Eigen::Vector4d q;
  } cases[] = {
      {"identity", {1, 0, 0, 0}},
      {"small turn", QuatVecOf(Eigen::AngleAxisd(0.4, axis))},
      {"half turn x", {0, 1, 0, 0}},
      {"half turn y", {0, 0, 1, 0}},
      {"half turn z", {0, 0, 0, 1}},
      {"large turn x-ish",
       QuatVecOf(Eigen::AngleAxisd(2.9, Eigen::Vector3d(3, 1, 0.5).normalized()))},
      {"large turn y-ish",
       QuatVecOf(Eigen::AngleAxisd(2.8, Eigen::Vector3d(0.2, 2, -1).normalized()))},
      {"large turn z-ish",
       QuatVecOf(Eigen::AngleAxisd(3.0, Eigen::Vector3d(-1, 0.3, 4).normalized()))},
  };
  for (const auto& c : cases) {
    ZelFrame f;
    f.setRotVec(c.q);
    const Eigen::Vector4d back = f.getQuatVec();
    // A sign-blind distance is used because the conversion back may return the negated quaternion.
    // The result must still have norm 1 and match getQuat in w, x, y, z order.
    EXPECT_LT(_ComputeQuatDistanceVec(back, c.q), 1e-12) << c.label << ": " << back.transpose();
    EXPECT_NEAR(back.norm(), 1.0, 1e-12) << c.label;
    const Eigen::Quaterniond q = f.getQuat();
    EXPECT_EQ(Eigen::Vector4d(q.w(), q.x(), q.y(), q.z()), back) << c.label;
  }
}

TEST(ZelFrame, EulerAnglesZYX) {
  const struct {
    const char* label;
    Eigen::Vector3d set;           // radians
    Eigen::Vector3d expected_get;  // radians, first angle in [0, pi]
  } cases[] = {
      {"plain", {0.3, 0.2, -0.1}, {0.3, 0.2, -0.1}},
      {"roll near pi", {1.0, -0.5, 3.0}, {1.0, -0.5, 3.0}},
      {"negative yaw shifts by pi", {-0.5, 0.2, 0.1}, {kPi - 0.5, kPi - 0.2, 0.1 - kPi}},
  };
  for (const auto& c : cases) {
    ZelFrame f;
    f.setEulerAngleZYX(c.set[0], c.set[1], c.set[2]);
    EXPECT_TRUE(f.rotation.isApprox(Rzyx(c.set[0], c.set[1], c.set[2]), 1e-12)) << c.label;
    // The setter stores the angles converted to degrees, multiplying the radians by 180/π.
    EXPECT_TRUE(f.userEulerAngles.isApprox(c.set * 57.29577951308232)) << c.label;
    const Eigen::Vector3d got = f.getEulerAngleZYX();
    EXPECT_TRUE(got.isApprox(c.expected_get, 1e-9)) << c.label << ": " << got.transpose();
    EXPECT_TRUE(Rzyx(got[0], got[1], got[2]).isApprox(f.rotation, 1e-12)) << c.label;
  }
}

TEST(ZelFrame, UserAnglesKeepWhatWasSet) {
  ZelFrame f;
  f.setUserEulerAngleZYX(190, 0, 0);
  EXPECT_EQ(f.getUserEulerAngleZYX(), Eigen::Vector3d(190, 0, 0));
  EXPECT_TRUE(f.rotation.isApprox(Rzyx(190 * kPi / 180, 0, 0), 1e-12));
  const Eigen::Vector3d got = f.getEulerAngleZYX();
  // The stored 190° is returned unchanged, but the angles recomputed from the matrix start at 10°,
  // which is the 190° turn expressed with the first angle in [0, π].
  EXPECT_NEAR(got[0], 10 * kPi / 180, 1e-12);
  EXPECT_TRUE(Rzyx(got[0], got[1], got[2]).isApprox(f.rotation, 1e-12));

  // Axis-angle and orthonormalisation change the rotation but keep the user angles.
  f.setAxisAngleRotation(Eigen::Vector3d::Zero());
  // A zero axis-angle vector gives exactly the identity; below, a vector of length π/2 along z
  // gives a quarter turn about z.
  EXPECT_EQ(f.rotation, Eigen::Matrix3d::Identity());
  f.setAxisAngleRotation(Eigen::Vector3d(0, 0, kPi / 2));
  EXPECT_TRUE(f.rotation.isApprox(Rzyx(kPi / 2, 0, 0), 1e-12));
  f.orthonormalizeRotationMatrix();
  EXPECT_EQ(f.userEulerAngles, Eigen::Vector3d(190, 0, 0));

  // The rotation-matrix constructor and the quaternion setter refresh them.
  ZelFrame g(Eigen::Vector3d(1, 2, 3), Rzyx(0.3, 0.2, 0.1));
  EXPECT_TRUE(g.userEulerAngles.isApprox(Eigen::Vector3d(0.3, 0.2, 0.1) * 57.29577951308232));
  g.setRotVec(Eigen::Vector4d(1, 0, 0, 0));
  EXPECT_EQ(g.userEulerAngles, Eigen::Vector3d::Zero());
}

TEST(ZelFrame, ComposeAndInvert) {
  ZelFrame a;
  a.setPoseVec(PoseOf({0.4, -0.1, 0.3},
                      QuatVecOf(Eigen::AngleAxisd(0.7, Eigen::Vector3d(1, 1, 0).normalized()))));
  ZelFrame b;
  b.setEulerAngleZYX(0.1, 0.2, 0.3);
  b.translation << 0, 0, 0.12;

  ZelFrame ab = a * b;
  EXPECT_TRUE(ab.rotation.isApprox(a.rotation * b.rotation));
  EXPECT_TRUE(ab.translation.isApprox(a.rotation * b.translation + a.translation));
  const Eigen::Vector3d p(0.5, 0.6, -0.7);
  // Applying the product to a point must equal applying b first and then a.
  EXPECT_TRUE((ab * p).isApprox(a * (b * p)));
  EXPECT_EQ(ab.userEulerAngles, Eigen::Vector3d::Zero());
  // The product keeps zero user angles, yet the user-angle getter returns the angles computed from
  // the rotation, converted to degrees.
  EXPECT_TRUE(ab.getUserEulerAngleZYX().isApprox(ab.getEulerAngleZYX() * 57.29577951308232));

  ZelFrame inv = a.inverse();
  EXPECT_EQ(inv.userEulerAngles, Eigen::Vector3d::Zero());
  const ZelFrame id = a * inv;
  EXPECT_TRUE(id.rotation.isApprox(Eigen::Matrix3d::Identity(), 1e-12));
  EXPECT_LT(id.translation.norm(), 1e-12);
  EXPECT_TRUE((inv * (a * p)).isApprox(p));
}

TEST(ZelFrame, EqualityIsExactAndIncludesUserAngles) {
  ZelFrame a;
  a.setEulerAngleZYX(0.5, 0, 0);
  const ZelFrame product = a * a;
  ZelFrame copy = product;
  EXPECT_TRUE(copy == product);
  ZelFrame assigned;
  assigned = product;
  EXPECT_TRUE(assigned == product);
  // Calling the getter on zero user angles writes the computed angles into the frame, so
  // afterwards the copy no longer equals the product.
  copy.getUserEulerAngleZYX();  // fills the zero user angles
  EXPECT_FALSE(copy == product);
  ZelFrame nan_frame;
  nan_frame.translation[0] = std::nan("");
  const ZelFrame nan_copy = nan_frame;
  // Equality compares doubles exactly, so a NaN translation makes a frame unequal even to its own
  // copy.
  EXPECT_FALSE(nan_frame == nan_copy);
}

TEST(ZelFrame, DifferenceAndRelativeVelocity) {
  ZelFrame o;
  o.rotation = Eigen::AngleAxisd(kPi / 2, Eigen::Vector3d::UnitX()).toRotationMatrix();
  o.translation << 1, 0, 0;
  ZelFrame f;
  // This frame is o turned by 0.3 about o's own z axis, and moved.
  f.rotation = o.rotation * Eigen::AngleAxisd(0.3, Eigen::Vector3d::UnitZ()).toRotationMatrix();
  f.translation << 1, 2, 3;

  const Eigen::Matrix<double, 6, 1> d = f - o;
  Eigen::Matrix<double, 6, 1> want_d;
  // The angular part is the rotation of f relative to o as a base-frame rotation vector: 0.3 about
  // o's z axis, which after the quarter turn about x points along the base's −y.
  want_d << 0, 2, 3, 0, -0.3, 0;  // o's z axis is the base's -y
  EXPECT_TRUE(d.isApprox(want_d, 1e-12)) << d.transpose();

  const Eigen::Matrix<double, 6, 1> v = f.computeRelativeVelocity(o, 0.5);
  Eigen::Matrix<double, 6, 1> want_v;
  // The linear part is the base-frame offset rotated into f's axes and divided by dt. The angular
  // part is 0.3 / 0.5 = 0.6 on z, with the sign shown.
  want_v << f.rotation.transpose() * Eigen::Vector3d(0, 2, 3) / 0.5, 0, 0, -0.6;
  EXPECT_TRUE(v.isApprox(want_v, 1e-12)) << v.transpose();
  EXPECT_TRUE((f - f).isZero(0.0));
}

TEST(ZelFrame, EulerAngleDistanceKeepsItsSignRule) {
  const struct {
    const char* label;
    double mine;
    double other;
    // The difference is other minus mine, wrapped into range: 3 − (−3) = 6 > π gives 2π − 6, and
    // −3 − 3 = −6 < −π gives −6 + 2π.
    double want;
  } cases[] = {
      {"above pi gives 2pi - d", -3, 3, 2 * kPi - 6},
      {"below -pi gives d + 2pi", 3, -3, -6 + 2 * kPi},
      {"within pi unchanged", 0.5, -1.0, -1.5},
  };
  for (const auto& c : cases) {
    ZelFrame mine;
    mine.setEulerAngleZYX(0.3, 0.2, c.mine);
    ZelFrame other;
    other.setEulerAngleZYX(0.3, 0.2, c.other);
    const Eigen::Vector3d d = mine.computeEulerAngleDistance(other);
    EXPECT_NEAR(d[2], c.want, 1e-9) << c.label;
    EXPECT_NEAR(d[0], 0.0, 1e-9) << c.label;
  }
}

TEST(ZelFrame, IsEqualBoundsAreInclusive) {
  ZelFrame a;
  ZelFrame b;
  b.translation << 0.3, 0.4, 0;
  b.setRotVec(QuatVecOf(Eigen::AngleAxisd(0.2, Eigen::Vector3d::UnitY())));
  const double pos = a.computePosDistance(b);
  const double rot = _ComputeQuatDistanceVec(a.getQuatVec(), b.getQuatVec());
  // The translation (0.3, 0.4, 0) lies at distance 0.5. Each bound passes when equal to the
  // measured distance and fails one ulp below it.
  EXPECT_DOUBLE_EQ(pos, 0.5);
  EXPECT_TRUE(a.isEqual(b, pos, rot));
  EXPECT_FALSE(a.isEqual(b, std::nextafter(pos, 0.0), rot));
  EXPECT_FALSE(a.isEqual(b, pos, std::nextafter(rot, 0.0)));
}

TEST(ZelFrame, OrthonormalisationKeepsColumnOrderAndDirections) {
  ZelFrame f;
  Eigen::Matrix3d skewed = Rzyx(0.4, -0.3, 1.2);
  skewed.col(0) *= 1.3;
  skewed.col(1) += 0.2 * skewed.col(0);
  skewed.col(2) -= 0.1 * skewed.col(1);
  f.rotation = skewed;
  f.orthonormalizeRotationMatrix();
  const Eigen::Matrix3d& r = f.rotation;
  EXPECT_TRUE((r.transpose() * r).isApprox(Eigen::Matrix3d::Identity(), 1e-12));
  EXPECT_NEAR(r.determinant(), 1.0, 1e-12);
  // The first column keeps its direction, the second stays in the plane of the first two, and both
  // later columns keep a positive projection on their skewed originals.
  EXPECT_TRUE(r.col(0).isApprox(skewed.col(0).normalized(), 1e-12));
  // The second column stays in the plane of the first two, on the same side.
  EXPECT_NEAR(r.col(1).dot(skewed.col(0).cross(skewed.col(1))), 0.0, 1e-12);
  EXPECT_GT(r.col(1).dot(skewed.col(1)), 0.0);
  EXPECT_GT(r.col(2).dot(skewed.col(2)), 0.0);
}

TEST(ZelFrame, TextDump) {
  const std::string default_head =
      "\ntranslation = 0\n0\n0"
      "\nrotation = \n1 0 0\n0 1 0\n0 0 1"
      "\nEulerAngleFromRot (rad) = \n";
  // Only the prefix up to the angle block is compared.
  EXPECT_EQ(ZelFrame().str().substr(0, default_head.size()), default_head);

  // Columns are padded to their widest element; the last block shows the angles computed
  // from the rotation, not the stored user angles (190, 0, 0).
  ZelFrame f;
  f.setUserEulerAngleZYX(190, 0, 0);
  f.translation << 1.5, -20, 0.25;
  // The rotation rows are right-aligned to the widest entry (9 characters), and each one-column
  // block is padded to its own widest value.
  EXPECT_EQ(f.str(),
            "\ntranslation =  1.5\n -20\n0.25"
            "\nrotation = \n"
            "-0.984808  0.173648         0\n"
            "-0.173648 -0.984808         0\n"
            "        0         0         1"
            "\nEulerAngleFromRot (rad) = \n0.174533\n-3.14159\n 3.14159"
            "\nUserEulerAngle (deg) = \n  10\n-180\n 180");
}

}  // namespace
