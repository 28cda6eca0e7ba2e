// Conversions shared by every binding source of the module. Include this header before any
// other pybind11 header use in a binding source, so that every source sees the same
// specialisations.
#pragma once

#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <string>

#include "records/targets.h"

namespace norvakoxa {

// True when `src` is an integer (or an object with __index__, such as a NumPy integer, but
// not a float) outside the signed 32-bit range, or a sequence (not text) holding one.
bool HoldsIntegerOutside32Bits(pybind11::handle src);

}  // namespace norvakoxa

namespace pybind11::detail {

// Text from the robot (event messages, plan names, variable names, ...) is taken as UTF-8; a
// byte sequence that is not valid UTF-8 becomes U+FFFD instead of failing the whole query.
// Python text given to the module is still encoded as strict UTF-8 (bytes stay unchanged).
template <>
struct type_caster<std::string> : string_caster<std::string> {
  static handle cast(const std::string& src, return_value_policy, handle) {
    PyObject* text =
        PyUnicode_DecodeUTF8(src.data(), static_cast<Py_ssize_t>(src.size()), "replace");
    if (text == nullptr) throw error_already_set();
    return text;
  }
};

// A parameter value tries its alternatives in their order (int, float, str, JPos, Coord and
// the lists), first without and then with implicit conversion. An integer outside the
// signed 32-bit range matches no alternative: it is refused rather than turned into a float.
template <>
struct type_caster<norvak::oxa::ParamValue> : variant_caster<norvak::oxa::ParamValue> {
  bool load(handle src, bool convert) {
    if (norvakoxa::HoldsIntegerOutside32Bits(src)) return false;
    return variant_caster<norvak::oxa::ParamValue>::load(src, convert);
  }
};

}  // namespace pybind11::detail
