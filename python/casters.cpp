// The values that no flag, real or integer stands for (None, text), the integers that parameter
// values and device command values refuse, the reals that only their real alternatives take or
// that no integer takes, and the NumPy arrays that stand for a single value.
#include "python/casters.h"

#include <pybind11/numpy.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

namespace py = pybind11;

namespace norvakoxa {
namespace {

// An array of objects can hold an array, even itself: looking through that many arrays, the
// value is taken to hold no number.
constexpr int kMaxArraysLookedThrough = 32;

// A vector or a matrix of reals: the dimensions that pybind11's Eigen conversion takes.
constexpr int kMaxArrayDimensions = 2;

bool IsText(PyObject* obj) {
  return PyUnicode_Check(obj) || PyBytes_Check(obj) || PyByteArray_Check(obj);
}

bool IsNonTextSequence(PyObject* obj) {
  return obj != nullptr && !IsText(obj) && PySequence_Check(obj);
}

// True when `holds` is true of an item of `src`, a sequence that is not text.
template <typename Holds>
bool HoldsItem(py::handle src, const Holds& holds) {
  PyObject* obj = src.ptr();
  if (!IsNonTextSequence(obj)) return false;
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

// A NumPy boolean has an __index__ that warns that it is going away.
bool IsNumPyBool(PyObject* obj) {
  const char* name = Py_TYPE(obj)->tp_name;
  return std::strcmp(name, "numpy.bool_") == 0 || std::strcmp(name, "numpy.bool") == 0;
}

// True when `obj` is an instance of numpy.complexfloating, found by name among its type's
// bases so that no lookup in NumPy is needed (Python's complex is checked apart).
bool IsNumPyComplexScalar(PyObject* obj) {
  PyObject* bases = Py_TYPE(obj)->tp_mro;
  if (bases == nullptr || !PyTuple_Check(bases)) return false;
  for (Py_ssize_t i = 0; i < PyTuple_GET_SIZE(bases); ++i) {
    const auto* base = reinterpret_cast<PyTypeObject*>(PyTuple_GET_ITEM(bases, i));
    if (std::strcmp(base->tp_name, "numpy.complexfloating") == 0) return true;
  }
  return false;
}

// IsComplexNumber without looking through arrays of one element.
bool IsComplexValue(py::handle src) {
  PyObject* obj = src.ptr();
  // A float or int, or a subclass such as NumPy's float64, cannot also be a complex.
  if (obj == nullptr || PyFloat_Check(obj) || PyLong_Check(obj)) return false;
  if (PyComplex_Check(obj)) return true;
  if (IsNumPyArray(src)) return py::reinterpret_borrow<py::array>(src).dtype().kind() == 'c';
  return IsNumPyComplexScalar(obj);
}

// IsNoneOrText without looking through arrays of one element.
bool IsNoneOrTextValue(py::handle src) {
  PyObject* obj = src.ptr();
  if (obj == nullptr || PyFloat_Check(obj) || PyLong_Check(obj)) return false;
  if (obj == Py_None || IsText(obj)) return true;
  if (!IsNumPyArray(src)) return false;
  const char kind = py::reinterpret_borrow<py::array>(src).dtype().kind();
  return kind == 'U' || kind == 'S';
}

// True when `src`, read as an array of reals of at most `levels` dimensions, nests deeper or
// holds None, text or a complex number. A NumPy array counts its dimensions (an array of
// objects at least one, so that one holding itself runs out of levels), a sequence (not text)
// counts one; the items of an array of objects and of a sequence are looked at only while
// levels are left, so the work stays within the items of `levels` levels whatever they share.
bool RefusedAsArrayOfReals(py::handle src, int levels) {
  if (IsNoneOrTextValue(src) || IsComplexValue(src)) return true;
  int depth = 1;
  py::object items = py::reinterpret_borrow<py::object>(src);
  if (IsNumPyArray(src)) {
    const auto array = py::reinterpret_borrow<py::array>(src);
    const int dimensions = static_cast<int>(array.ndim());
    if (array.dtype().kind() != 'O') return dimensions > levels;
    depth = std::max(dimensions, 1);
    if (depth <= levels) {
      items = py::reinterpret_steal<py::object>(PyObject_CallMethod(src.ptr(), "ravel", nullptr));
      if (!items) {
        PyErr_Clear();
        return true;
      }
    }
  } else if (!IsNonTextSequence(src.ptr())) {
    return false;  // a number, or an object that NumPy reads as one
  }
  if (depth > levels) return true;
  return HoldsItem(items,
                   [&](py::handle item) { return RefusedAsArrayOfReals(item, levels - depth); });
}

// The integer that operator.index makes of `src` (never of a float), or an empty object.
py::object AsInteger(py::handle src) {
  PyObject* obj = src.ptr();
  if (obj == nullptr || PyFloat_Check(obj) || !(PyLong_Check(obj) || PyIndex_Check(obj))) {
    return py::object();
  }
  py::object index = py::reinterpret_steal<py::object>(
      IsNumPyBool(obj) ? PyLong_FromLong(PyObject_IsTrue(obj)) : PyNumber_Index(obj));
  if (!index) PyErr_Clear();
  return index;
}

// True when `src` is an integer for which `refused` holds, or a sequence (not text) with such
// an item. Items are not looked into further: the items of a list alternative are numbers,
// texts or records, never lists. `refused` gets a Python int.
template <typename Refused>
bool HoldsRefusedInteger(py::handle src, const Refused& refused) {
  const auto is_refused = [&](py::handle value) {
    const py::object integer = AsInteger(value);
    return integer && refused(integer.ptr());
  };
  if (is_refused(src)) return true;
  return HoldsItem(src, is_refused);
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

// The element of `array` (which holds one) at index 0 along each dimension, or an empty object
// when indexing fails.
py::object SingleElement(const py::array& array) {
  const auto index = py::reinterpret_steal<py::object>(PyTuple_New(array.ndim()));
  if (!index) {
    PyErr_Clear();
    return py::object();
  }
  for (py::ssize_t i = 0; i < array.ndim(); ++i) {
    PyTuple_SET_ITEM(index.ptr(), i, PyLong_FromLong(0));
  }
  py::object element =
      py::reinterpret_steal<py::object>(PyObject_GetItem(array.ptr(), index.ptr()));
  if (!element) PyErr_Clear();
  return element;
}

// `src` with every array of one element for which `looked_through` holds replaced by that
// element, over and over. An array that cannot be indexed stays.
template <typename LookedThrough>
py::object LookThroughArrays(py::handle src, const LookedThrough& looked_through) {
  py::object value = py::reinterpret_borrow<py::object>(src);
  for (int i = 0; i < kMaxArraysLookedThrough && IsNumPyArray(value); ++i) {
    const auto array = py::reinterpret_borrow<py::array>(value);
    if (array.size() != 1 || !looked_through(array)) break;
    py::object element = SingleElement(array);
    if (!element) break;
    value = std::move(element);
  }
  return value;
}

// A list of the items of `src`, a sequence, each given by ArrayElement, or an empty object
// when an item cannot be read.
py::object ItemsAsElements(py::handle src) {
  const Py_ssize_t size = PySequence_Size(src.ptr());
  if (size < 0) {
    PyErr_Clear();
    return py::object();
  }
  py::list items(size);
  for (Py_ssize_t i = 0; i < size; ++i) {
    const auto item = py::reinterpret_steal<py::object>(PySequence_GetItem(src.ptr(), i));
    if (!item) {
      PyErr_Clear();
      return py::object();
    }
    items[static_cast<size_t>(i)] = ArrayElement(item);
  }
  return std::move(items);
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
  if (number == nullptr || number->nb_float == nullptr) return false;
  if (PyBool_Check(obj) || IsNumPyBool(obj) || IsComplexNumber(src)) return false;
  // Every NumPy array has __index__, which accepts only an integer array of no dimensions.
  return !AsInteger(src);
}

bool IsFractionalReal(py::handle src) {
  const py::object value = ArrayElement(src);
  if (!IsNonIntegerReal(value)) return false;
  // A NaN, an infinity and a real beyond the range of a double (far beyond every integer type
  // taken) count as not whole, so that no int() of a huge value is made.
  const auto real = py::reinterpret_steal<py::object>(PyNumber_Float(value.ptr()));
  const double approximation = real ? PyFloat_AsDouble(real.ptr()) : 0.0;
  if (!real || PyErr_Occurred() || !std::isfinite(approximation)) {
    PyErr_Clear();
    return true;
  }
  // The remainder by 1 is exact for a Fraction, a Decimal and every NumPy real, whereas NumPy
  // compares an int beyond 64 bits with a long double inexactly.
  const auto one = py::reinterpret_steal<py::object>(PyLong_FromLong(1));
  const auto rest =
      one ? py::reinterpret_steal<py::object>(PyNumber_Remainder(value.ptr(), one.ptr()))
          : py::object();
  int fractional = rest ? PyObject_IsTrue(rest.ptr()) : -1;
  if (!rest) {
    // A type without a remainder (or a Decimal too large for one): its float is compared with
    // its int, exactly.
    PyErr_Clear();
    const auto whole = py::reinterpret_steal<py::object>(PyNumber_Long(value.ptr()));
    const int equal = whole ? PyObject_RichCompareBool(whole.ptr(), real.ptr(), Py_EQ) : -1;
    fractional = equal < 0 ? -1 : 1 - equal;
  }
  if (fractional < 0) {
    PyErr_Clear();
    return true;
  }
  return fractional == 1;
}

bool HoldsNonIntegerRealItem(py::handle src) {
  return HoldsItem(src, IsNonIntegerReal);
}

bool IsComplexNumber(py::handle src) {
  if (!IsNumPyArray(src)) return IsComplexValue(src);
  if (IsComplexValue(src)) return true;
  const py::object element = ArrayElement(src);
  return element.ptr() != src.ptr() && IsComplexValue(element);
}

py::object ArrayOfRealNumbers(py::handle src) {
  // Checked before NumPy reads `src` (it would walk a nested list path by path), and again on
  // what it read (an object with __array__ gives an array only then).
  if (RefusedAsArrayOfReals(src, kMaxArrayDimensions)) return py::object();
  py::object array = py::array::ensure(src);
  if (!array || RefusedAsArrayOfReals(array, kMaxArrayDimensions)) return py::object();
  return array;
}

bool IsNoneOrText(py::handle src) {
  if (IsNoneOrTextValue(src)) return true;
  if (!IsNumPyArray(src)) return false;
  const py::object element = ArrayElement(src);
  return element.ptr() != src.ptr() && IsNoneOrTextValue(element);
}

bool IsNumPyArray(py::handle src) {
  return src && py::isinstance<py::array>(src);
}

py::object ArraysAsListValue(py::handle src) {
  const py::object value =
      LookThroughArrays(src, [](const py::array& array) { return array.ndim() == 0; });
  if (IsNumPyArray(value)) {
    const auto array = py::reinterpret_borrow<py::array>(value);
    if (array.ndim() == 0) return py::object();
    // The items of a one-dimensional array of numbers are numbers already.
    if (array.ndim() == 1 && array.dtype().kind() != 'O') return value;
    return ItemsAsElements(value);
  }
  if (HoldsItem(value, IsNumPyArray)) return ItemsAsElements(value);
  return value;
}

py::object ArrayElement(py::handle src) {
  return LookThroughArrays(src, [](const py::array&) { return true; });
}

}  // namespace norvakoxa
