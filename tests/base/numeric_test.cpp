/*
 * These tests check the helpers in base/numeric.h on Eigen types and plain scalars. Each test
 * loops over a table of inputs and expected results and prints the input on failure. Error cases
 * check that std::invalid_argument is thrown and, where relevant, its exact message and that
 * outputs were left untouched.
 */
#include <chrono>
#include <cmath>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/numeric.h"

namespace {

using namespace norvak::base;

// Builds a dynamic-size vector from a brace list; Vec({}) has size zero.
Eigen::VectorXd Vec(std::initializer_list<double> v) {
  Eigen::VectorXd out(static_cast<Eigen::Index>(v.size()));
  Eigen::Index i = 0;
  for (double x : v) out[i++] = x;
  return out;
}

// ">" holds unless some lhs element is strictly below its rhs element. So equal and empty vectors
// satisfy both operators, and NaN, which compares false, blocks neither.
TEST(Numeric, ElementWiseOrdering) {
  const double nan = std::nan("");
  const struct {
    Eigen::VectorXd lhs, rhs;
    bool greater, less;
  } cases[] = {
      {Vec({1, 2}), Vec({1, 2}), true, true},  {Vec({1, 3}), Vec({2, 0}), false, false},
      {Vec({2, 3}), Vec({1, 3}), true, false}, {Vec({0, -1}), Vec({0, 4}), false, true},
      {Vec({}), Vec({}), true, true},          {Vec({nan, 1}), Vec({0, 1}), true, true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.lhs > c.rhs, c.greater) << c.lhs.transpose() << " > " << c.rhs.transpose();
    EXPECT_EQ(c.lhs < c.rhs, c.less) << c.lhs.transpose() << " < " << c.rhs.transpose();
  }
  for (bool greater : {true, false}) {
    try {
      // Vectors of different sizes throw instead of comparing a prefix.
      greater ? (void)(Vec({1, 2}) > Vec({1, 2, 3})) : (void)(Vec({1, 2}) < Vec({1, 2, 3}));
      ADD_FAILURE() << "no exception";
    } catch (const std::invalid_argument& e) {
      EXPECT_STREQ(e.what(), "lhs and rhs cannot have different size");
    }
  }
}

TEST(Numeric, SkewSymmetricMatrixIsTheCrossProduct) {
  const Eigen::Vector3d v(1, 2, 3);
  const Eigen::Vector3d u(4, 5, 6);
  // v × u = (2·6 − 3·5, 3·4 − 1·6, 1·5 − 2·4) = (−3, 6, −3).
  EXPECT_EQ(_SkewSymmetricMatrix(v) * u, Eigen::Vector3d(-3, 6, -3));
  EXPECT_EQ(_SkewSymmetricMatrix(Eigen::Vector3f(1, 2, 3)) * Eigen::Vector3f(4, 5, 6),
            Eigen::Vector3f(-3, 6, -3));
  EXPECT_EQ(_SkewSymmetricMatrix(v).transpose(), -_SkewSymmetricMatrix(v));
}

TEST(Numeric, Rounding) {
  const struct {
    double x;
    int round, floor;
  } cases[] = {
      {0.5, 1, 0},   {-0.5, -1, -1}, {2.5, 3, 2}, {-2.5, -3, -3},
      {1.999, 2, 1}, {-1.2, -1, -2}, {7.0, 7, 7}, {0.49999, 0, 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(_RoundToInt(c.x), c.round) << c.x;
    EXPECT_EQ(_FloorToInt(c.x), c.floor) << c.x;
    EXPECT_EQ(_RoundToInt(static_cast<float>(c.x)), c.round) << c.x << "f";
    EXPECT_EQ(_FloorToInt(static_cast<float>(c.x)), c.floor) << c.x << "f";
  }
}

// Values inside [lo, hi] are kept, ends included. Others move by whole widths until they enter:
// 720 steps once to 360 and stops, −360 steps once to 0.
TEST(Numeric, WrapStepsIntoTheInterval) {
  const struct {
    double x, lo, hi, want;
  } cases[] = {
      {370, 0, 360, 10},
      {360, 0, 360, 360},
      {-10, 0, 360, 350},
      {720, 0, 360, 360},
      {0, 0, 360, 0},
      {-360, 0, 360, 0},
      {1090, 0, 360, 10},
      {190, -180, 180, -170},
      {-180, -180, 180, -180},
      {-540, -180, 180, -180},
      {540, -180, 180, 180},
      // Far away: brought near in one step, same result as stepping.
      {360.0 * 1e9 + 10, 0, 360, 10},
      {-360.0 * 1e9 - 10, 0, 360, 350},
      {360.0 * 1e9, 0, 360, 360},
      {-360.0 * 1e9, 0, 360, 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(_Wrap(c.x, c.lo, c.hi), c.want) << c.x << " into [" << c.lo << ", " << c.hi << "]";
  }
}

// Each case must throw within a second, so an empty or inverted interval, a non-finite input or a
// huge x cannot leave a long stepping loop running.
TEST(Numeric, WrapRejectsInputsItCannotStep) {
  const double inf = std::numeric_limits<double>::infinity();
  const double nan = std::nan("");
  const struct {
    const char* label;
    double x, lo, hi;
  } cases[] = {
      {"lo equals hi", 5, 1, 1},       {"lo above hi", 5, 2, 1},
      {"x infinite", inf, 0, 360},     {"x minus infinite", -inf, 0, 360},
      {"x not a number", nan, 0, 360}, {"lo not a number", 5, nan, 1},
      {"hi infinite", 5, 0, inf},      {"x too large", 1e20, 0, 360},
      {"x too small", -1e20, 0, 360},
  };
  for (const auto& c : cases) {
    const auto start = std::chrono::steady_clock::now();
    EXPECT_THROW(_Wrap(c.x, c.lo, c.hi), std::invalid_argument) << c.label;
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1)) << c.label;
  }
}

// With t = (x − e0)/(e1 − e0) clamped to [0, 1], the result is 3t² − 2t³; t = 0.25 gives 0.1875 −
// 0.03125 = 0.15625. When e0 equals e1, x below gives 0, x above gives 1, and x equal gives NaN.
TEST(Numeric, Smoothstep) {
  const double nan = std::nan("");
  const struct {
    double e0, e1, x, want;
  } cases[] = {
      {0, 1, 0.5, 0.5}, {0, 1, -1, 0},  {0, 1, 2, 1},   {0, 1, 0.25, 0.15625},
      {2, 4, 3, 0.5},   {1, 1, 0.5, 0}, {1, 1, 1.5, 1}, {1, 1, 1, nan},
  };
  for (const auto& c : cases) {
    const double got = _Smoothstep(c.e0, c.e1, c.x);
    if (std::isnan(c.want)) {
      EXPECT_TRUE(std::isnan(got)) << c.x;
    } else {
      EXPECT_DOUBLE_EQ(got, c.want) << c.e0 << " " << c.e1 << " " << c.x;
    }
  }
}

// The result is 32-bit unsigned, so 13! is expected modulo 2^32.
TEST(Numeric, FactorialWrapsBeyondTwelve) {
  const struct {
    unsigned n;
    uint32_t want;
  } cases[] = {{0, 1},
               {1, 1},
               {5, 120},
               {12, 479001600u},
               {13, static_cast<uint32_t>(6227020800ull % 4294967296ull)}};
  for (const auto& c : cases) EXPECT_EQ(_Factorial(c.n), c.want) << c.n;
}

// Stored entries come out column by column, rows ascending, with the explicit zero included.
// Outputs are resized whatever their prior size (vr holds 1, vs holds 9).
TEST(Numeric, StoredEntriesOfSparseMatrix) {
  Eigen::SparseMatrix<double> m(3, 3);
  m.insert(2, 0) = 5;
  m.insert(0, 0) = 1;
  m.insert(1, 2) = 7;
  m.insert(2, 2) = 0;  // an explicitly stored zero is listed too
  for (bool compressed : {false, true}) {
    if (compressed) m.makeCompressed();
    Eigen::VectorXi vr(1), vc;
    Eigen::VectorXd vs(9);
    _FindNonZeroElements(m, &vr, &vc, &vs);
    EXPECT_EQ(vr, Eigen::Vector4i(0, 2, 1, 2)) << compressed;
    EXPECT_EQ(vc, Eigen::Vector4i(0, 0, 2, 2)) << compressed;
    EXPECT_EQ(vs, Eigen::Vector4d(1, 5, 7, 0)) << compressed;
  }

  // vr is preset so that any write made before the null checks would show.
  Eigen::VectorXi vr = Eigen::Vector2i(9, 9), vc;
  Eigen::VectorXd vs;
  const struct {
    Eigen::VectorXi* vr;
    Eigen::VectorXi* vc;
    Eigen::VectorXd* vs;
    std::string message;
  } cases[] = {
      {nullptr, &vc, &vs, "Input param <vr> is nullptr"},
      {&vr, nullptr, nullptr, "Input param <vc> is nullptr"},
      {&vr, &vc, nullptr, "Input param <vs> is nullptr"},
  };
  // The checks run in the order vr, vc, vs: the second case has both vc and vs null, but the
  // message names vc.
  for (const auto& c : cases) {
    try {
      _FindNonZeroElements(m, c.vr, c.vc, c.vs);
      ADD_FAILURE() << "no exception for " << c.message;
    } catch (const std::invalid_argument& e) {
      EXPECT_EQ(e.what(), c.message);
    }
    EXPECT_EQ(vr, Eigen::Vector2i(9, 9)) << "output touched before the check";
  }
}

// Large vectors come out of unit length whatever the sign of k. Zero and empty vectors are
// returned as they are.
TEST(Numeric, SoftNorm) {
  EXPECT_TRUE(_SoftNorm(Eigen::Vector2d(3, 4), 10).isApprox(Eigen::Vector2d(0.6, 0.8), 1e-9));
  EXPECT_TRUE(_SoftNorm(Eigen::Vector2d(3, 4), -10).isApprox(Eigen::Vector2d(0.6, 0.8), 1e-9));
  EXPECT_EQ(_SoftNorm(Eigen::Vector3d::Zero(), 2), Eigen::VectorXd(Eigen::Vector3d::Zero()));
  EXPECT_EQ(_SoftNorm(Eigen::VectorXd(), 1).size(), 0);
  // Small vectors are divided by about ln(2)/k rather than by their length.
  const Eigen::VectorXd small = _SoftNorm(Eigen::Vector2d(1e-6, 0), 1);
  EXPECT_NEAR(small[0], 1e-6 / std::log(2.0), 1e-9);
}

// Coincident points count as collinear. A third point 1e-8 off the line does not count, but one
// 1e-10 off does.
TEST(Numeric, Collinearity) {
  const struct {
    Eigen::Vector3d p1, p2, p3;
    bool want;
  } cases[] = {
      {{0, 0, 0}, {1, 1, 1}, {2, 2, 2}, true},     {{1, 0, 0}, {3, 0, 0}, {-5, 0, 0}, true},
      {{0, 0, 0}, {0, 0, 0}, {1, 2, 3}, true},     {{0, 0, 0}, {1, 0, 0}, {0, 1e-8, 0}, false},
      {{0, 0, 0}, {1, 0, 0}, {0, 1e-10, 0}, true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(_Is3PtCollinear(c.p1, c.p2, c.p3), c.want) << c.p3.transpose();
  }
}

// Roots of x³ + ax² + bx + c are returned in ascending order, repeated roots listed once per
// multiplicity. The preset contents {42, 43} must be replaced, not appended to.
TEST(Numeric, CubicRealRoots) {
  const struct {
    const char* label;
    double a, b, c;
    std::vector<double> want;
  } cases[] = {
      {"three roots in order", -6, 11, -6, {1, 2, 3}},
      {"one real root at zero", 0, 1, 0, {0}},
      {"triple root at zero", 0, 0, 0, {0, 0, 0}},
      {"cube root of one", 0, 0, -1, {1}},
      {"double root", -4, 5, -2, {1, 1, 2}},
      // (x - 1e-80)^2 (x - 2e-80): Q^3 and R^2 underflow, the raw acos argument is infinite.
      {"tiny double root", -4e-80, 5e-160, -2e-240, {1e-80, 1e-80, 2e-80}},
  };
  for (const auto& c : cases) {
    std::vector<double> roots = {42, 43};
    _CubicEquationRealRoots(c.a, c.b, c.c, roots);
    ASSERT_EQ(roots.size(), c.want.size()) << c.label;
    for (size_t i = 0; i < roots.size(); ++i) {
      // Zero roots use an absolute tolerance. The others are relative, so roots near 1e-80 are
      // still checked to nine digits.
      const double tol = c.want[i] == 0.0 ? 1e-12 : 1e-9 * std::abs(c.want[i]);
      EXPECT_NEAR(roots[i], c.want[i], tol) << c.label << " root " << i;
    }
  }
}

}  // namespace
