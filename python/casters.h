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

// `text` with U+FFFD for every byte sequence that is not valid UTF-8: for messages, which
// must always decode.
std::string WithInvalidUtf8Replaced(const std::string& text);

// Makes native errors whose message is not valid UTF-8 (it may quote a name read from the
// robot) raise with that message shown by WithInvalidUtf8Replaced, rather than with none.
void RegisterErrorMessageTranslator();

}  // namespace norvakoxa

namespace pybind11::detail {

// Text crosses the module as UTF-8 with surrogateescape, as Python's file-system names do:
// each byte of the robot's texts (event messages, plan names, variable names, ...) that is
// not valid UTF-8 reads as a lone surrogate U+DC80..U+DCFF, and a str holding such
// surrogates gives those bytes back. Names that differ only in such bytes stay distinct, and
// a name read from the robot reaches the same item when passed back. Valid UTF-8 is
// unchanged; bytes and bytearray are still taken as they are; other lone surrogates match no
// byte and are refused.
template <>
struct type_caster<std::string> : string_caster<std::string> {
  bool load(handle src, bool convert) {
    if (string_caster<std::string>::load(src, convert)) return true;
    if (!src || !PyUnicode_Check(src.ptr())) return false;
    const auto bytes =
        reinterpret_steal<object>(PyUnicode_AsEncodedString(src.ptr(), "utf-8", "surrogateescape"));
    if (!bytes) {
      PyErr_Clear();
      return false;
    }
    value.assign(PyBytes_AS_STRING(bytes.ptr()),
                 static_cast<std::size_t>(PyBytes_GET_SIZE(bytes.ptr())));
    return true;
  }

  static handle cast(const std::string& src, return_value_policy, handle) {
    PyObject* text =
        PyUnicode_DecodeUTF8(src.data(), static_cast<Py_ssize_t>(src.size()), "surrogateescape");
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
