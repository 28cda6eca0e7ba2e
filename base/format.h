// A tiny placeholder formatter: each "{}" takes the next argument's text.
#pragma once

#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

namespace norvak {
namespace base {
namespace fmt {
namespace detail {

inline std::string ToText(const std::string& s) {
  return s;
}
inline std::string ToText(std::string_view s) {
  return std::string(s);
}
inline std::string ToText(const char* s) {
  return s ? std::string(s) : std::string();
}

template <typename T>
std::string ToText(const T& v) {
  if constexpr (std::is_same_v<T, bool>) {
    return v ? "1" : "0";
  } else if constexpr (std::is_integral_v<T>) {
    return std::to_string(v);
  } else if constexpr (std::is_floating_point_v<T>) {
    // "%f": fixed point with six decimals.
    return std::to_string(static_cast<double>(v));
  } else if constexpr (std::is_enum_v<T>) {
    return std::to_string(static_cast<std::underlying_type_t<T>>(v));
  } else {
    static_assert(std::is_convertible_v<const T&, std::string>, "argument type has no text form");
    return std::string(v);
  }
}

// Fills the placeholders of the pattern with the given argument texts in turn.
std::string Substitute(const std::string& pattern, const std::vector<std::string>& args);

}  // namespace detail

template <typename... Args>
std::string _Format(const std::string& pattern, const Args&... args) {
  // Arguments are turned into text first, so their own "{}" are never searched.
  return detail::Substitute(pattern, std::vector<std::string>{detail::ToText(args)...});
}

}  // namespace fmt
}  // namespace base
}  // namespace norvak
