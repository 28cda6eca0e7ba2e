// The refusal of integers outside the signed 32-bit range as parameter values.
#include "python/casters.h"

#include <cstdint>

namespace py = pybind11;

namespace norvakoxa {

bool HoldsIntegerOutside32Bits(py::handle src) {
  PyObject* obj = src.ptr();
  if (obj == nullptr || PyFloat_Check(obj)) return false;
  if (PyLong_Check(obj) || PyIndex_Check(obj)) {
    // A NumPy array also has __index__, which fails unless it holds one item: then it is
    // looked at as a sequence below.
    py::object index = py::reinterpret_steal<py::object>(PyNumber_Index(obj));
    if (index) {
      int overflow = 0;
      const long long value = PyLong_AsLongLongAndOverflow(index.ptr(), &overflow);
      if (value == -1 && PyErr_Occurred()) PyErr_Clear();
      return overflow != 0 || value < INT32_MIN || value > INT32_MAX;
    }
    PyErr_Clear();
  }
  if (PyUnicode_Check(obj) || PyBytes_Check(obj) || PyByteArray_Check(obj) ||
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
    // Items of a list alternative are numbers, texts or records, never nested lists.
    PyObject* p = item.ptr();
    if ((PyLong_Check(p) || PyIndex_Check(p)) && HoldsIntegerOutside32Bits(item)) return true;
  }
  return false;
}

}  // namespace norvakoxa
