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

#include "records/targets.h"

namespace norvakoxa {

// True when `src` is an integer (or an object with __index__, such as a NumPy integer, but
// not a float) outside the signed 32-bit range, or a sequence (not text) holding one.
bool HoldsIntegerOutside32Bits(pybind11::handle src);

// True when `src` is an integer (as above) that a double cannot hold exactly, because it lies
// between two doubles or beyond their range, or a sequence (not text) holding one.
bool HoldsIntegerInexactAsDouble(pybind11::handle src);

// `text` with U+FFFD for every byte sequence that is not valid UTF-8: for messages, which
// must always decode.
std::string WithInvalidUtf8Replaced(const std::string& text);

// Makes native errors whose message is not valid UTF-8 (it may quote a name read from the
// robot) raise with that message shown by WithInvalidUtf8Replaced, rather than with none.
void RegisterErrorMessageTranslator();

}  // namespace norvakoxa

namespace pybind11::detail {

// A parameter value tries its alternatives in their order (int, float, str, JPos, Coord and
// the lists), first without and then with implicit conversion, so an integer outside the
// signed 32-bit range becomes a float in the second try. An integer that a double cannot
// hold exactly is refused instead: as a float its value would change.
template <>
struct type_caster<norvak::oxa::ParamValue> : variant_caster<norvak::oxa::ParamValue> {
  bool load(handle src, bool convert) {
    if (norvakoxa::HoldsIntegerInexactAsDouble(src)) return false;
    return variant_caster<norvak::oxa::ParamValue>::load(src, convert);
  }
};

}  // namespace pybind11::detail
