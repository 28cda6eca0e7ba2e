// Real roots of a monic cubic by the trigonometric / Cardano method.
#include <algorithm>
#include <cmath>

#include "base/numeric.h"

namespace norvak {
namespace base {

void _CubicEquationRealRoots(double a, double b, double c, std::vector<double>& roots) {
  roots.clear();
  const double q = (a * a - 3.0 * b) / 9.0;
  const double r = (2.0 * a * a * a - 9.0 * a * b + 27.0 * c) / 54.0;
  const double d = r * r - q * q * q;
  if (d > 0.0) {
    const double m = r >= 0.0 ? -1.0 : 1.0;
    const double big = m * std::pow(std::abs(r) + std::sqrt(d), 1.0 / 3.0);
    roots.push_back(q / big + big - a / 3.0);
    return;
  }
  if (q == 0.0) {
    roots.assign(3, -a / 3.0);
    return;
  }
  // Near a double root rounding (or Q^3 underflowing to zero) can push the ratio past +-1,
  // or make it 0/0, where acos would give NaN and all three roots would be lost.
  double ratio = r / std::sqrt(q * q * q);
  if (std::isnan(ratio)) ratio = 0.0;
  ratio = std::clamp(ratio, -1.0, 1.0);
  const double theta = std::acos(ratio);
  const double scale = -2.0 * std::sqrt(q);
  const double two_pi = 6.283185307179586;
  roots.push_back(scale * std::cos(theta / 3.0) - a / 3.0);
  roots.push_back(scale * std::cos((theta - two_pi) / 3.0) - a / 3.0);
  roots.push_back(scale * std::cos((theta + two_pi) / 3.0) - a / 3.0);
}

}  // namespace base
}  // namespace norvak
