#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "msgs/cdr/bounded_string.h"

namespace norvak::msgs::cdr {

enum class Encoding : std::uint8_t { kXcdr1, kXcdr2 };
enum class ByteOrder : std::uint8_t { kBig, kLittle };

constexpr ByteOrder kHostByteOrder = ByteOrder::kLittle;
constexpr std::size_t kHeaderSize = 4;

// A record declares its members once, as `template <class S, class F> static void
// members(S& s, F&& f) { f(s.a, s.b, ...); }`; every codec walks that single list.
struct MemberSink {
  template <class... A>
  void operator()(A&...) const {}
};

template <class T, class = void>
struct is_record : std::false_type {};
template <class T>
struct is_record<T, std::void_t<decltype(T::members(std::declval<T&>(), MemberSink{}))>>
    : std::true_type {};

template <class T>
struct is_bounded_string : std::false_type {};
template <std::size_t N>
struct is_bounded_string<BoundedString<N>> : std::true_type {};

template <class T>
constexpr bool is_string_v = std::is_same_v<T, std::string> || is_bounded_string<T>::value;

// Numbers and flags: the fixed-size values of the wire.
template <class T>
constexpr bool is_primitive_v =
    std::is_same_v<T, bool> || std::is_same_v<T, std::uint8_t> || std::is_same_v<T, std::int16_t> ||
    std::is_same_v<T, std::uint16_t> || std::is_same_v<T, std::int32_t> ||
    std::is_same_v<T, std::uint32_t> || std::is_same_v<T, float> ||
    std::is_same_v<T, std::uint64_t>;

// XCDR2 puts a DHEADER before a sequence whose elements are strings or structures.
template <class T>
constexpr bool needs_dheader_v = is_string_v<T> || is_record<T>::value;

template <class T>
struct is_vector : std::false_type {};
template <class T>
struct is_vector<std::vector<T>> : std::true_type {};
template <class T>
struct is_array : std::false_type {};
template <class T, std::size_t N>
struct is_array<std::array<T, N>> : std::true_type {};

// True for types without strings or sequences anywhere inside.
template <class T>
bool is_bounded_type() {
  if constexpr (is_primitive_v<T>) {
    return true;
  } else if constexpr (is_array<T>::value) {
    return is_bounded_type<typename T::value_type>();
  } else if constexpr (is_record<T>::value) {
    static const bool bounded = [] {
      bool all = true;
      T sample{};
      T::members(sample, [&](auto&... m) {
        all = (is_bounded_type<std::remove_reference_t<decltype(m)>>() && ...);
      });
      return all;
    }();
    return bounded;
  } else {
    return false;
  }
}

// Fewest wire bytes one value of T can take (padding not counted): a lower bound that lets
// a reader reject a count before it allocates for it.
template <class T>
std::size_t min_wire_size() {
  if constexpr (is_primitive_v<T>) {
    return sizeof(T);
  } else if constexpr (is_string_v<T> || is_vector<T>::value) {
    return 4;
  } else if constexpr (is_array<T>::value) {
    return std::tuple_size<T>::value * min_wire_size<typename T::value_type>();
  } else {
    static_assert(is_record<T>::value, "not a wire type");
    static const std::size_t size = [] {
      std::size_t sum = 0;
      T sample{};
      T::members(sample, [&](auto&... m) {
        sum = (std::size_t{0} + ... + min_wire_size<std::remove_reference_t<decltype(m)>>());
      });
      return sum;
    }();
    return size;
  }
}

// Compares two records member by member.
template <class T>
bool members_equal(const T& a, const T& b) {
  bool equal = true;
  T::members(a, [&](const auto&... x) {
    T::members(b, [&](const auto&... y) { equal = ((x == y) && ...); });
  });
  return equal;
}

}  // namespace norvak::msgs::cdr
