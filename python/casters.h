// Conversions shared by every binding source of the module. Include this header before any
// other pybind11 header use in a binding source, so that every source sees the same
// specialisations.
//
// Text keeps pybind11's own conversion: a str is stored as strict UTF-8 (one holding a lone
// surrogate is refused), bytes and bytearray are stored as they are, and text given to
// Python is decoded as strict UTF-8 (bytes that are not valid UTF-8 raise UnicodeDecodeError).
#pragma once

#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <string>
#include <type_traits>
#include <variant>
#include <vector>

#include "records/targets.h"

namespace norvakoxa {

// True when `src` is an integer (or an object with __index__, such as a NumPy integer, but
// not a float) outside the signed 32-bit range, or a sequence (not text) holding one.
bool HoldsIntegerOutside32Bits(pybind11::handle src);

// True when `src` is an integer (as above) that a double cannot hold exactly, because it lies
// between two doubles or beyond their range, or a sequence (not text) holding one.
bool HoldsIntegerInexactAsDouble(pybind11::handle src);

// True when `src` is a real number of a type that is not an integer type: its type converts
// to float and has no __index__ (a float, a NumPy floating scalar, a Fraction, a Decimal).
bool IsNonIntegerReal(pybind11::handle src);

// True when `src` is a sequence (not text) with an item for which IsNonIntegerReal holds.
bool HoldsNonIntegerRealItem(pybind11::handle src);

// `text` with U+FFFD for every byte sequence that is not valid UTF-8: for messages, which
// must always decode.
std::string WithInvalidUtf8Replaced(const std::string& text);

// Makes native errors whose message is not valid UTF-8 (it may quote a name read from the
// robot) raise with that message shown by WithInvalidUtf8Replaced, rather than with none.
void RegisterErrorMessageTranslator();

}  // namespace norvakoxa

namespace pybind11::detail {

// An alternative that holds integers: an integer or flag, or a list of them.
template <typename T>
struct is_integer_alternative : std::is_integral<T> {};
template <typename T, typename A>
struct is_integer_alternative<std::vector<T, A>> : std::is_integral<T> {};

// A union that tries its alternatives in their order, first all without and then all with
// implicit conversion, except that a real of a type that is not an integer type reaches no
// alternative holding integers: the conversion pass would cut it to an integer (or make a
// flag of it). So such a real goes only to a real alternative, and a sequence holding one
// only to a list that is not a list of integers.
template <typename Variant>
struct real_keeping_variant_caster;

template <typename... Ts>
struct real_keeping_variant_caster<std::variant<Ts...>> : variant_caster<std::variant<Ts...>> {
  bool load(handle src, bool convert) {
    if (this->load_alternative(src, false, type_list<Ts...>{})) return true;
    if (!convert) return false;
    const bool real = norvakoxa::IsNonIntegerReal(src);
    const bool real_item = norvakoxa::HoldsNonIntegerRealItem(src);
    return (load_converted<Ts>(src, real, real_item) || ...);
  }

 private:
  template <typename U>
  bool load_converted(handle src, bool real, bool real_item) {
    if constexpr (is_integer_alternative<U>::value) {
      if (std::is_integral_v<U> ? real : real_item) return false;
    }
    auto caster = make_caster<U>();
    if (!caster.load(src, true)) return false;
    this->value = cast_op<U>(std::move(caster));
    return true;
  }
};

// A parameter value tries its alternatives in their order (int, float, str, JPos, Coord and
// the lists), first without and then with implicit conversion, so an integer outside the
// signed 32-bit range becomes a float in the second try. A real that is not of an integer
// type (a NumPy float32, a Fraction, a Decimal) becomes a float, and a sequence holding one a
// list of floats, never an int or a list of int. An integer that a double cannot hold exactly
// is refused instead: as a float its value would change.
template <>
struct type_caster<norvak::oxa::ParamValue> : real_keeping_variant_caster<norvak::oxa::ParamValue> {
  bool load(handle src, bool convert) {
    if (norvakoxa::HoldsIntegerInexactAsDouble(src)) return false;
    return real_keeping_variant_caster<norvak::oxa::ParamValue>::load(src, convert);
  }
};

}  // namespace pybind11::detail
