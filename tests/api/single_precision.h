// Values as the robot holds them: each real the nearest single-precision value.
#pragma once

#include <array>
#include <cstddef>

namespace norvak::oxa::test {

// The nearest single-precision value of `value`, widened back to double. The rounding goes
// through a volatile float: at -O3 GCC 12's loop vectoriser can drop a double -> float ->
// double conversion done in a loop (also through a float array) and keep the double.
inline double NearestFloat(double value) {
  volatile float rounded = static_cast<float>(value);
  return rounded;
}

template <std::size_t N>
std::array<double, N> NearestFloats(std::array<double, N> values) {
  for (double& v : values) v = NearestFloat(v);
  return values;
}

}  // namespace norvak::oxa::test
