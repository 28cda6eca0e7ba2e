// The integers that parameter values and device command values refuse, and the reals that
// only their real alternatives take.
#include "python/casters.h"

#include <cstdint>

namespace py = pybind11;

namespace norvakoxa {
namespace {

// True when `holds` is true of an item of `src`, a sequence that is not text.
template <typename Holds>
bool HoldsItem(py::handle src, const Holds& holds) {
  PyObject* obj = src.ptr();
  if (obj == nullptr || PyUnicode_Check(obj) || PyBytes_Check(obj) || PyByteArray_Check(obj) ||
      !PySequence_Check(obj)) {
    return false;
  }
  const Py_ssize_t size = PySequence_Size(obj);
  if (size < 0) {
    PyErr_Clear();
    return false;
  }
  for (Py_ssize_t i = 0; i < size; ++i) {
    py::object item = py::reinterpret_steal<py::object>(PySequence_GetItem(obj, i));
    if (!item) {
      PyErr_Clear();
      return false;
    }
    if (holds(item)) return true;
  }
  return false;
}

// True when `src` is an integer (or an object with __index__, but not a float) for which
// `refused` holds, or a sequence (not text) holding one. `refused` gets a Python int.
template <typename Refused>
bool HoldsRefusedInteger(py::handle src, const Refused& refused) {
  PyObject* obj = src.ptr();
  if (obj == nullptr || PyFloat_Check(obj)) return false;
  if (PyLong_Check(obj) || PyIndex_Check(obj)) {
    // A NumPy array also has __index__, which fails unless it holds one item: then it is
    // looked at as a sequence below.
    py::object index = py::reinterpret_steal<py::object>(PyNumber_Index(obj));
    if (index) return refused(index.ptr());
    PyErr_Clear();
  }
  // Items of a list alternative are numbers, texts or records, never nested lists.
  return HoldsItem(src, [&](py::handle item) {
    PyObject* p = item.ptr();
    return (PyLong_Check(p) || PyIndex_Check(p)) && HoldsRefusedInteger(item, refused);
  });
}

bool Outside32Bits(PyObject* integer) {
  int overflow = 0;
  const long long value = PyLong_AsLongLongAndOverflow(integer, &overflow);
  if (value == -1 && PyErr_Occurred()) PyErr_Clear();
  return overflow != 0 || value < INT32_MIN || value > INT32_MAX;
}

bool InexactAsDouble(PyObject* integer) {
  if (!Outside32Bits(integer)) return false;
  const double value = PyLong_AsDouble(integer);
  if (value == -1.0 && PyErr_Occurred()) {  // beyond the range of a double
    PyErr_Clear();
    return true;
  }
  // Python compares an int with a float exactly.
  const auto as_float = py::reinterpret_steal<py::object>(PyFloat_FromDouble(value));
  const int equal = as_float ? PyObject_RichCompareBool(as_float.ptr(), integer, Py_EQ) : -1;
  if (equal < 0) {
    PyErr_Clear();
    return true;
  }
  return equal == 0;
}

}  // namespace

bool HoldsIntegerOutside32Bits(py::handle src) {
  return HoldsRefusedInteger(src, Outside32Bits);
}

bool HoldsIntegerInexactAsDouble(py::handle src) {
  return HoldsRefusedInteger(src, InexactAsDouble);
}

bool IsNonIntegerReal(py::handle src) {
  PyObject* obj = src.ptr();
  if (obj == nullptr) return false;
  const PyNumberMethods* number = Py_TYPE(obj)->tp_as_number;
  return number != nullptr && number->nb_float != nullptr && !PyIndex_Check(obj);
}

bool HoldsNonIntegerRealItem(py::handle src) {
  return HoldsItem(src, IsNonIntegerReal);
}

}  // namespace norvakoxa
