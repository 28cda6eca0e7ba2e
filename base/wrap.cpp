// Wrapping a value into an interval by whole periods.
#include <cmath>
#include <stdexcept>

#include "base/numeric.h"

namespace norvak {
namespace base {
namespace {

// Beyond this many periods the value is first brought near the interval in one exact step
// (fmod), so a far-away x cannot keep the loop busy for ages.
constexpr double kMaxSteps = 65536.0;

}  // namespace

double _Wrap(double x, double lo, double hi) {
  if (!std::isfinite(lo) || !std::isfinite(hi) || !(lo < hi))
    throw std::invalid_argument("_Wrap: the interval needs finite bounds with lo < hi");
  const double period = hi - lo;
  if (!std::isfinite(period))
    throw std::invalid_argument("_Wrap: the interval is too wide to step by");
  if (!std::isfinite(x)) throw std::invalid_argument("_Wrap: x is not finite");
  if (x >= lo && x <= hi) return x;
  if (x - period == x || x + period == x)
    throw std::invalid_argument("_Wrap: x is too large for a step of the interval to change it");

  if (x > hi) {
    if ((x - hi) / period > kMaxSteps) {
      // Lands in [lo, hi); x congruent to lo ends at hi, as stepping down from above does.
      const double r = std::fmod(x - lo, period);
      x = r > 0.0 ? lo + r : hi;
    }
    while (x > hi) x -= period;
  } else {
    if ((lo - x) / period > kMaxSteps) {
      // Lands in (lo, hi]; x congruent to lo ends at lo, as stepping up from below does.
      const double r = std::fmod(x - lo, period);
      x = r < 0.0 ? hi + r : lo;
    }
    while (x < lo) x += period;
  }
  return x;
}

}  // namespace base
}  // namespace norvak
