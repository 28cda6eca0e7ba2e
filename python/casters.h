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

#include <algorithm>
#include <array>
#include <cstddef>
#include <map>
#include <string>
#include <type_traits>
#include <variant>
#include <vector>

#include "records/targets.h"

namespace norvakoxa {

// True when `src` is an integer (an object that operator.index accepts, such as a NumPy
// integer, but not a float) outside the signed 32-bit range, or a sequence (not text) with
// such an item.
bool HoldsIntegerOutside32Bits(pybind11::handle src);

// True when `src` is an integer (as above) that a double cannot hold exactly, because it lies
// between two doubles or beyond their range, or a sequence (not text) with such an item.
bool HoldsIntegerInexactAsDouble(pybind11::handle src);

// True when `src` is a real number that is not an integer: its type converts to float and
// operator.index refuses it (a float, a NumPy floating scalar, a Fraction, a Decimal, a NumPy
// array of reals). Python and NumPy booleans are integers; complex numbers are not reals.
bool IsNonIntegerReal(pybind11::handle src);

// True when `src` is a real number that is not an integer (IsNonIntegerReal) and not whole: its
// float is not finite (a NaN, an infinity, a real beyond the range of a double), or its
// remainder by 1 is not zero (for a type without a remainder: its float differs from its int).
// A NumPy array of one element is judged by that element (see ArrayElement).
bool IsFractionalReal(pybind11::handle src);

// True when `src` is a complex number (a Python complex or a NumPy complex scalar, even with a
// zero imaginary part), a NumPy array of complex dtype, or a NumPy array of one element (of
// any shape) that holds one (see ArrayElement).
bool IsComplexNumber(pybind11::handle src);

// `src` as NumPy reads it into a vector of `size` reals (of shape (size,) or a column (size, 1),
// as pybind11's Eigen conversion takes it: a buffer and an object with __array__ too), or an
// empty object when NumPy cannot read it, when it has another shape, or when it holds a value
// that no real stands for: None, text (see IsNoneOrText) or a complex number, or an array of
// complex, string or bytes dtype. NumPy would parse text into numbers when copying into a real
// array, where every list of reals refuses it. Another length or nesting deeper than a column
// is refused by its shape before any item below is looked at (NumPy, and a walk item by item,
// would visit a list shared at every level once per path, and every item of a long lazy
// sequence such as a range).
pybind11::object ArrayOfRealNumbers(pybind11::handle src, Py_ssize_t size);

// True when `src` is a sequence (not text) with an item for which IsNonIntegerReal holds.
bool HoldsNonIntegerRealItem(pybind11::handle src);

// True when `src` is a NumPy array (of any shape, or a subclass such as a matrix).
bool IsNumPyArray(pybind11::handle src);

// `src` as a value that may be a list: a NumPy array of no dimensions is the value it holds;
// an array of two or more dimensions (such as a column), an array of objects and a sequence
// (not text) with an array among its items become a list of their items, in which an array
// of one element is that element (see ArrayElement). Anything else comes back unchanged. An
// empty object when an item cannot be read or wraps too many arrays, when `src` is an array of
// no dimensions that still holds an array after many steps (it may hold itself), or when the
// value is a sequence longer than a list can be (IsLongerThanAList), judged before any item is
// read.
pybind11::object ArraysAsListValue(pybind11::handle src);

// `src` as a single value: a NumPy array of exactly one element, of any shape, is that
// element as indexing gives it (a NumPy scalar of the array's type, or the object that an
// array of objects holds, which may again be such an array). Anything else comes back
// unchanged. An empty object when it is still such an array after 32 steps (it may hold
// itself): what it wraps is not looked at, and no number is taken from it.
pybind11::object ArrayElement(pybind11::handle src);

// True when `src` is text: a str, bytes or bytearray, a subclass of one (such as NumPy's str_
// and bytes_), or a collections.UserString (which has __float__ and __int__, and is a
// sequence of one-letter texts).
bool IsText(pybind11::handle src);

// True when `src` is a float or an int, or of a subclass of one (a bool, NumPy's float64).
bool IsFloatOrInt(pybind11::handle src);

// True when a sequence of `size` items is longer than a list can be: it would take more than
// the machine's memory as a list (a pointer an item). Only a lazy sequence (a range, a NumPy
// array broadcast along an axis) claims such a length; it is refused before any item is read.
bool IsLongerThanAList(Py_ssize_t size);

// Raises the pending signal's exception (KeyboardInterrupt for Ctrl-C) as error_already_set,
// every 4096th item read, so that a walk through a long sequence can be interrupted.
inline void CheckSignalsAt(Py_ssize_t items_read) {
  if ((items_read & 4095) == 4095 && PyErr_CheckSignals() != 0) {
    throw pybind11::error_already_set();
  }
}

// `text` with U+FFFD for every byte sequence that is not valid UTF-8: for messages, which
// must always decode.
std::string WithInvalidUtf8Replaced(const std::string& text);

// Makes native errors whose message is not valid UTF-8 (it may quote a name read from the
// robot) raise with that message shown by WithInvalidUtf8Replaced, rather than with none.
void RegisterErrorMessageTranslator();

// True when `src` is None or text (IsText), or wraps one: a NumPy array of string or bytes
// dtype, or a NumPy array of one element, of any shape and dtype, that holds None or text (see
// ArrayElement), or that still wraps an array after as many steps as ArrayElement takes. The
// one check behind every flag, real and integer that the module takes: pybind11's conversion
// would make a flag of None (false) or of text (its truth), and parse text held in an array
// into a number. A list is refused by those conversions already, and each of its items is
// checked on its own.
bool IsNoneOrText(pybind11::handle src);

// A flag as the bindings take it from Python where the native code takes a bool. Its caster
// (below) refuses None and text (IsNoneOrText), which pybind11's own bool conversion would
// turn into false or into the text's truth.
struct Flag {
  bool value = false;
  operator bool() const { return value; }
};

// How a binding takes a native parameter declared as `Arg`: a flag, and a map or fixed array
// of flags, are taken with Flag in place of bool and handed on as the native type (Native);
// any other parameter is taken as declared and handed on unchanged.
template <typename Arg, typename Decayed = std::decay_t<Arg>>
struct FlagParam {
  using Taken = Arg;
  static Arg&& Native(std::remove_reference_t<Arg>& taken) { return static_cast<Arg&&>(taken); }
};

template <typename Arg>
struct FlagParam<Arg, bool> {
  using Taken = Flag;
  static bool Native(Flag taken) { return taken; }
};

template <typename Arg, typename Key>
struct FlagParam<Arg, std::map<Key, bool>> {
  using Taken = std::map<Key, Flag>;
  static std::map<Key, bool> Native(const Taken& taken) {
    std::map<Key, bool> flags;
    for (const auto& [key, flag] : taken) flags.emplace_hint(flags.end(), key, flag);
    return flags;
  }
};

template <typename Arg, std::size_t N>
struct FlagParam<Arg, std::array<bool, N>> {
  using Taken = std::array<Flag, N>;
  static std::array<bool, N> Native(const Taken& taken) {
    std::array<bool, N> flags{};
    for (std::size_t i = 0; i < N; ++i) flags[i] = taken[i];
    return flags;
  }
};

// `method` as a function that pybind11 can bind, with its flags taken as Flag (FlagParam), so
// that None given for one raises TypeError before the native code runs. Signatures read the
// same: a Flag is named bool.
template <typename Result, typename Class, typename... Args>
auto TakingFlags(Result (Class::*method)(Args...)) {
  return [method](Class& self, typename FlagParam<Args>::Taken... taken) -> Result {
    return (self.*method)(FlagParam<Args>::Native(taken)...);
  };
}

template <typename Result, typename Class, typename... Args>
auto TakingFlags(Result (Class::*method)(Args...) const) {
  return [method](const Class& self, typename FlagParam<Args>::Taken... taken) -> Result {
    return (self.*method)(FlagParam<Args>::Native(taken)...);
  };
}

// Adds to `cls` a read-write property for the bool `member`, as def_readwrite does (reading
// and documented as bool), but with a setter that takes a Flag: None and text raise TypeError
// as for a flag parameter, where def_readwrite would take them as pybind11's bool conversion
// does.
template <typename Class, typename... Options>
pybind11::class_<Class, Options...>& DefFlagReadWrite(pybind11::class_<Class, Options...>& cls,
                                                      const char* name, bool Class::*member) {
  const pybind11::cpp_function get([member](const Class& self) { return self.*member; },
                                   pybind11::is_method(cls));
  const pybind11::cpp_function set([member](Class& self, Flag value) { self.*member = value; },
                                   pybind11::is_method(cls));
  return cls.def_property(name, get, set);
}

}  // namespace norvakoxa

namespace pybind11::detail {

// A number (or NumPy vector) caster that refuses None and text (IsNoneOrText, and for a vector
// ArrayOfRealNumbers, which looks at each item) and complex values (IsComplexNumber), then
// converts as pybind11's own caster for `Wider` does. Their conversion pass takes anything with
// __float__ (or __int__): a NumPy array holding text has both, and parses the text; NumPy's
// complex types have both too, and the imaginary part would be dropped with only a warning. An
// integer caster also refuses a real that is not whole (IsFractionalReal), which that pass would
// cut toward zero with int(): only a float is refused there. `Wider` is a type of the same kind
// whose caster follows the same rules (a real is read as a double, an integer as a long or an
// unsigned long), so only the range check of an integer is left to do here.
template <typename T, typename Wider>
struct checked_number_caster {
  PYBIND11_TYPE_CASTER(T, make_caster<Wider>::name);

  bool load(handle src, bool convert) {
    // Without conversion pybind11 takes only a float, an integer or a float64 array.
    object given = reinterpret_borrow<object>(src);
    if constexpr (std::is_arithmetic_v<T>) {
      // A float or an int (or a subclass: a bool, NumPy's float64) passes every check below,
      // and an integer's caster refuses a float itself.
      if (!norvakoxa::IsFloatOrInt(src)) {
        if (norvakoxa::IsNoneOrText(src)) return false;
        if (convert && norvakoxa::IsComplexNumber(src)) return false;
        if constexpr (std::is_integral_v<T>) {
          if (convert && norvakoxa::IsFractionalReal(src)) return false;
        }
      }
    } else {
      static_assert(T::ColsAtCompileTime == 1 && T::RowsAtCompileTime > 0, "a fixed vector");
      if (convert) given = norvakoxa::ArrayOfRealNumbers(src, T::RowsAtCompileTime);
      if (!given) return false;
    }
    make_caster<Wider> wider;
    if (!wider.load(given, convert)) return false;
    Wider loaded = cast_op<Wider>(std::move(wider));
    if constexpr (std::is_integral_v<T>) {
      if (static_cast<Wider>(static_cast<T>(loaded)) != loaded) return false;
    }
    value = static_cast<T>(std::move(loaded));
    return true;
  }

  static handle cast(const T& src, return_value_policy policy, handle parent) {
    return make_caster<Wider>::cast(static_cast<Wider>(src), policy, parent);
  }
};

// A flag takes True, False, a NumPy bool and, in the conversion pass, any number by its truth,
// as pybind11's bool caster does, but never None or text (IsNoneOrText): that pass would make
// None false and text (also in a NumPy array) its truth. A NumPy array of one element is judged
// by that element (ArrayElement), not by the array's truth, which is that of whatever the
// element is (a list holding None is true); any other array is refused, as a list is (an empty
// one would be false).
template <>
struct type_caster<norvakoxa::Flag> {
  PYBIND11_TYPE_CASTER(norvakoxa::Flag, const_name("bool"));

  bool load(handle src, bool convert) {
    if (src.ptr() == Py_True || src.ptr() == Py_False) {
      value.value = src.ptr() == Py_True;
      return true;
    }
    if (!src || norvakoxa::IsNoneOrText(src)) return false;
    const object element = norvakoxa::ArrayElement(src);
    if (norvakoxa::IsNumPyArray(element)) return false;
    make_caster<bool> stock;
    if (!stock.load(element, convert)) return false;
    value.value = cast_op<bool>(stock);
    return true;
  }

  static handle cast(norvakoxa::Flag src, return_value_policy policy, handle parent) {
    return make_caster<bool>::cast(src.value, policy, parent);
  }
};

// The real and integer types that the bindings take (a size_t is an unsigned long). A long
// double is read through a double, so a double read as one keeps its exact value. Each is
// specialised before the caster of another uses it as its `Wider`.
template <>
struct type_caster<double> : checked_number_caster<double, long double> {};
template <>
struct type_caster<int> : checked_number_caster<int, long> {};
template <>
struct type_caster<unsigned long> : checked_number_caster<unsigned long, unsigned long long> {};
template <>
struct type_caster<unsigned int> : checked_number_caster<unsigned int, unsigned long> {};

// A fixed list (or a pair) of numbers or flags that refuses text as a whole (IsText), as an
// item of it is refused: pybind11's `Stock` caster would take bytes, a bytearray and a
// UserString as the list of their items (byte values, one-letter texts). It compares the length
// before it reads any item.
template <typename Stock>
struct text_refusing_list_caster : Stock {
  bool load(handle src, bool convert) {
    if (norvakoxa::IsText(src)) return false;
    return Stock::load(src, convert);
  }
};

// A list of any length, read as pybind11's list caster reads it, except that it refuses text as
// a whole (IsText: pybind11 takes a bytearray and a UserString as the list of their items) and a
// sequence longer than a list can be (IsLongerThanAList), before any item is read, and that a
// long walk through the items lets Ctrl-C through (CheckSignalsAt).
template <typename Vector, typename Value>
struct checked_list_caster : list_caster<Vector, Value> {
  bool load(handle src, bool convert) {
    if (!src || norvakoxa::IsText(src) || !PySequence_Check(src.ptr())) return false;
    const Py_ssize_t size = PySequence_Size(src.ptr());
    if (size < 0) throw error_already_set();
    if (norvakoxa::IsLongerThanAList(size)) return false;
    Vector& items = this->value;
    items.clear();
    // Items come one by one past this: a long list grows as it is read.
    items.reserve(static_cast<std::size_t>(std::min<Py_ssize_t>(size, 1 << 16)));
    for (Py_ssize_t i = 0; i < size; ++i) {
      norvakoxa::CheckSignalsAt(i);
      const auto item = reinterpret_steal<object>(PySequence_GetItem(src.ptr(), i));
      if (!item) throw error_already_set();
      make_caster<Value> caster;
      if (!caster.load(item, convert)) return false;
      items.push_back(cast_op<Value&&>(std::move(caster)));
    }
    return true;
  }
};

// The lists that the bindings take of numbers and of the alternatives of a parameter value;
// each is more specialised than pybind11's caster for its kind.
template <typename A>
struct type_caster<std::vector<double, A>> : checked_list_caster<std::vector<double, A>, double> {};
template <typename A>
struct type_caster<std::vector<int, A>> : checked_list_caster<std::vector<int, A>, int> {};
template <typename A>
struct type_caster<std::vector<std::string, A>>
    : checked_list_caster<std::vector<std::string, A>, std::string> {};
template <typename A>
struct type_caster<std::vector<norvak::oxa::JPos, A>>
    : checked_list_caster<std::vector<norvak::oxa::JPos, A>, norvak::oxa::JPos> {};
template <typename A>
struct type_caster<std::vector<norvak::oxa::Coord, A>>
    : checked_list_caster<std::vector<norvak::oxa::Coord, A>, norvak::oxa::Coord> {};
template <std::size_t N>
struct type_caster<std::array<double, N>>
    : text_refusing_list_caster<array_caster<std::array<double, N>, double, false, N>> {};
template <std::size_t N>
struct type_caster<std::array<norvakoxa::Flag, N>>
    : text_refusing_list_caster<
          array_caster<std::array<norvakoxa::Flag, N>, norvakoxa::Flag, false, N>> {};
template <>
struct type_caster<std::pair<int, int>>
    : text_refusing_list_caster<tuple_caster<std::pair, int, int>> {};

// An alternative that holds integers: an integer or flag, or a list of them.
template <typename T>
struct is_integer_alternative : std::is_integral<T> {};
template <typename T, typename A>
struct is_integer_alternative<std::vector<T, A>> : std::is_integral<T> {};

template <typename T>
struct is_list_alternative : std::false_type {};
template <typename T, typename A>
struct is_list_alternative<std::vector<T, A>> : std::true_type {};

// A union that tries its alternatives in their order, first all without and then all with
// implicit conversion, except that:
// - a NumPy array stands for what it holds: in a union with list alternatives it is a
//   sequence (ArraysAsListValue), which no number alternative takes even when it has one
//   element; in a union of numbers alone it must hold exactly one element (ArrayElement);
// - a real that is not an integer reaches no alternative holding integers: the conversion pass
//   would cut it to an integer (or make a flag of it). So such a real goes only to a real
//   alternative, and a sequence holding one only to a list that is not a list of integers;
// - a value for which `Refused` holds, and a complex number, match no alternative: the
//   conversion pass would make a flag of a complex number;
// - a flag alternative takes what a flag parameter takes (a Flag), so None matches nothing,
//   and text only a text alternative.
template <typename Variant, bool (*Refused)(handle)>
struct real_keeping_variant_caster;

template <typename... Ts, bool (*Refused)(handle)>
struct real_keeping_variant_caster<std::variant<Ts...>, Refused>
    : variant_caster<std::variant<Ts...>> {
  bool load(handle src, bool convert) {
    constexpr bool has_list = (is_list_alternative<Ts>::value || ...);
    const object given =
        has_list ? norvakoxa::ArraysAsListValue(src) : norvakoxa::ArrayElement(src);
    if (!given) return false;
    const bool array = norvakoxa::IsNumPyArray(given);
    if (array && !has_list) return false;
    if (Refused(given) || norvakoxa::IsComplexNumber(given)) return false;
    if ((load_one<Ts>(given, false, array, false, false) || ...)) return true;
    if (!convert) return false;
    const bool real = norvakoxa::IsNonIntegerReal(given);
    const bool real_item = norvakoxa::HoldsNonIntegerRealItem(given);
    return (load_one<Ts>(given, true, array, real, real_item) || ...);
  }

 private:
  template <typename U>
  bool load_one(handle given, bool convert, bool array, bool real, bool real_item) {
    if constexpr (std::is_arithmetic_v<U>) {
      if (array) return false;
    }
    if constexpr (is_integer_alternative<U>::value) {
      if (convert && (std::is_integral_v<U> ? real : real_item)) return false;
    }
    using Taken = typename norvakoxa::FlagParam<U>::Taken;
    auto caster = make_caster<Taken>();
    if (!caster.load(given, convert)) return false;
    this->value = U(cast_op<Taken>(std::move(caster)));
    return true;
  }
};

// A parameter value tries its alternatives in their order (int, float, str, JPos, Coord and
// the lists), first without and then with implicit conversion, so an integer outside the
// signed 32-bit range becomes a float in the second try. A real that is not an integer (a
// NumPy float32, a Fraction, a Decimal) becomes a float, and a sequence holding one a list of
// floats, never an int or a list of int. A NumPy array of no dimensions is the value it holds;
// any other array is a list, a column's items being its numbers. An integer that a double
// cannot hold exactly is refused instead: as a float its value would change.
template <>
struct type_caster<norvak::oxa::ParamValue>
    : real_keeping_variant_caster<norvak::oxa::ParamValue, norvakoxa::HoldsIntegerInexactAsDouble> {
};

}  // namespace pybind11::detail
