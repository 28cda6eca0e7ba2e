// The values that no flag, real or integer stands for (None, text), the integers that parameter
// values and device command values refuse, the reals that only their real alternatives take or
// that no integer takes, and the NumPy arrays that stand for a single value.
#include "python/casters.h"

#include <pybind11/numpy.h>
#include <unistd.h>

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

// A vector of reals is read as one dimension, or two for a column.
constexpr int kVectorDimensions = 2;

// collections.UserString, looked up once (an empty handle when it cannot be).
PyTypeObject* UserStringType() {
  static PyObject* type = nullptr;
  static bool looked_up = false;
  if (!looked_up) {
    looked_up = true;
    PyObject* collections = PyImport_ImportModule("collections");
    type = collections ? PyObject_GetAttrString(collections, "UserString") : nullptr;
    Py_XDECREF(collections);
    if (type == nullptr || !PyType_Check(type)) {
      PyErr_Clear();
      Py_XDECREF(type);
      type = nullptr;
    }
  }
  return reinterpret_cast<PyTypeObject*>(type);
}

bool IsText(PyObject* obj) {
  if (PyUnicode_Check(obj) || PyBytes_Check(obj) || PyByteArray_Check(obj)) return true;
  // A UserString is a class written in Python; NumPy's scalars and arrays are not.
  PyTypeObject* type = Py_TYPE(obj);
  if (!PyType_HasFeature(type, Py_TPFLAGS_HEAPTYPE)) return false;
  PyTypeObject* user_string = UserStringType();
  return user_string != nullptr && PyType_IsSubtype(type, user_string);
}

bool IsNonTextSequence(PyObject* obj) {
  return obj != nullptr && !IsText(obj) && PySequence_Check(obj);
}

// The items of a list the module takes: the machine's memory in pointers, one an item. A longer
// sequence (a range, a broadcast array) cannot be a list in memory.
Py_ssize_t MaxListItems() {
  static const Py_ssize_t max_items = [] {
    const long pages = sysconf(_SC_PHYS_PAGES);
    const long page_size = sysconf(_SC_PAGESIZE);
    if (pages <= 0 || page_size <= 0) return PY_SSIZE_T_MAX;
    const auto pointers = static_cast<unsigned long long>(pages) / sizeof(void*) *
                          static_cast<unsigned long long>(page_size);
    return static_cast<Py_ssize_t>(
        std::min<unsigned long long>(pointers, static_cast<unsigned long long>(PY_SSIZE_T_MAX)));
  }();
  return max_items;
}

// Item `i` of the sequence `obj`, or an empty object when it cannot be read (the error is a
// refusal). An interrupt raised while reading it (KeyboardInterrupt, SystemExit: not an
// Exception) goes through, and so do pending signals every 4096 items (CheckSignalsAt).
py::object ItemOrNothing(PyObject* obj, Py_ssize_t i) {
  CheckSignalsAt(i);
  auto item = py::reinterpret_steal<py::object>(PySequence_GetItem(obj, i));
  if (!item) {
    if (!PyErr_ExceptionMatches(PyExc_Exception)) throw py::error_already_set();
    PyErr_Clear();
  }
  return item;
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
    const py::object item = ItemOrNothing(obj, i);
    if (!item) return false;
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
// bases so that no lookup in NumPy is needed (Python's complex is checked apart). The answer
// for the last static type asked about is kept (NumPy's scalar types are static, and stay while
// the process runs), so that the items of a list of one type have their bases looked at once.
bool IsNumPyComplexScalar(PyObject* obj) {
  static PyTypeObject* last_type = nullptr;
  static bool last_answer = false;
  PyTypeObject* type = Py_TYPE(obj);
  if (type == last_type) return last_answer;
  PyObject* bases = type->tp_mro;
  if (bases == nullptr || !PyTuple_Check(bases)) return false;
  bool complex = false;
  for (Py_ssize_t i = 0; i < PyTuple_GET_SIZE(bases) && !complex; ++i) {
    const auto* base = reinterpret_cast<PyTypeObject*>(PyTuple_GET_ITEM(bases, i));
    complex = std::strcmp(base->tp_name, "numpy.complexfloating") == 0;
  }
  if (!PyType_HasFeature(type, Py_TPFLAGS_HEAPTYPE)) {
    last_type = type;
    last_answer = complex;
  }
  return complex;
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

// True when the first `dimensions` lengths of `array`'s shape are `lengths`.
bool ShapeIs(const py::array& array, const Py_ssize_t* lengths, int dimensions) {
  for (int i = 0; i < dimensions; ++i) {
    if (array.shape(i) != lengths[i]) return false;
  }
  return true;
}

// True when `src`, read as an array of reals of at most `levels` dimensions whose lengths are
// `lengths` (one a level), nests deeper, has another length, or holds None, text or a complex
// number. A NumPy array counts its dimensions (an array of objects at least one, of length 1
// when it has none, so that one holding itself runs out of levels), a sequence (not text)
// counts one; lengths are compared before any item is read, and the items of an array of
// objects and of a sequence are looked at only while levels are left, so the work stays within
// the items of `levels` levels of those lengths whatever they share or claim to hold.
bool RefusedAsArrayOfReals(py::handle src, const Py_ssize_t* lengths, int levels) {
  if (IsNoneOrTextValue(src) || IsComplexValue(src)) return true;
  int depth = 1;
  py::object items = py::reinterpret_borrow<py::object>(src);
  if (IsNumPyArray(src)) {
    const auto array = py::reinterpret_borrow<py::array>(src);
    const int dimensions = static_cast<int>(array.ndim());
    if (array.dtype().kind() != 'O') {
      return dimensions > levels || !ShapeIs(array, lengths, dimensions);
    }
    depth = std::max(dimensions, 1);
    if (depth > levels) return true;
    if (dimensions == 0 ? lengths[0] != 1 : !ShapeIs(array, lengths, dimensions)) return true;
    items = py::reinterpret_steal<py::object>(PyObject_CallMethod(src.ptr(), "ravel", nullptr));
    if (!items) {
      PyErr_Clear();
      return true;
    }
  } else if (!IsNonTextSequence(src.ptr())) {
    return false;  // a number, or an object that NumPy reads as one
  } else {
    if (levels < 1) return true;
    const Py_ssize_t size = PySequence_Size(src.ptr());
    if (size < 0) {
      PyErr_Clear();
      return false;  // left to NumPy, which refuses it
    }
    if (size != lengths[0]) return true;
  }
  return HoldsItem(items, [&](py::handle item) {
    return RefusedAsArrayOfReals(item, lengths + depth, levels - depth);
  });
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
// element, over and over. An array that cannot be indexed stays. An empty object when such an
// array is still there after kMaxArraysLookedThrough steps: what it wraps is not looked at.
template <typename LookedThrough>
py::object LookThroughArrays(py::handle src, const LookedThrough& looked_through) {
  py::object value = py::reinterpret_borrow<py::object>(src);
  for (int i = 0; i <= kMaxArraysLookedThrough && IsNumPyArray(value); ++i) {
    const auto array = py::reinterpret_borrow<py::array>(value);
    if (array.size() != 1 || !looked_through(array)) break;
    if (i == kMaxArraysLookedThrough) return py::object();
    py::object element = SingleElement(array);
    if (!element) break;
    value = std::move(element);
  }
  return value;
}

// A list of the items of `src`, a sequence, each given by ArrayElement, or an empty object
// when an item cannot be read or wraps too many arrays.
py::object ItemsAsElements(py::handle src) {
  const Py_ssize_t size = PySequence_Size(src.ptr());
  if (size < 0) {
    PyErr_Clear();
    return py::object();
  }
  py::list items(size);
  for (Py_ssize_t i = 0; i < size; ++i) {
    const py::object item = ItemOrNothing(src.ptr(), i);
    py::object element = item ? ArrayElement(item) : py::object();
    if (!element) return py::object();
    PyList_SET_ITEM(items.ptr(), i, element.release().ptr());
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

py::object ArrayOfRealNumbers(py::handle src, Py_ssize_t size) {
  // Checked before NumPy reads `src` (it would walk a nested list path by path, and every item
  // of a long one), and again on what it read (an object with __array__ gives an array only
  // then).
  const Py_ssize_t lengths[kVectorDimensions] = {size, 1};
  if (RefusedAsArrayOfReals(src, lengths, kVectorDimensions)) return py::object();
  py::object array = py::array::ensure(src);
  if (!array || RefusedAsArrayOfReals(array, lengths, kVectorDimensions)) return py::object();
  return array;
}

bool IsNoneOrText(py::handle src) {
  if (IsNoneOrTextValue(src)) return true;
  if (!IsNumPyArray(src)) return false;
  const py::object element = ArrayElement(src);
  return !element || (element.ptr() != src.ptr() && IsNoneOrTextValue(element));
}

bool IsText(py::handle src) {
  return src && IsText(src.ptr());
}

bool IsFloatOrInt(py::handle src) {
  PyObject* obj = src.ptr();
  if (obj == nullptr) return false;
  if (PyFloat_CheckExact(obj) || PyLong_Check(obj)) return true;
  // The answer for the last static type asked about, as in IsNumPyComplexScalar: the items of
  // a list of NumPy reals of one type have their type's bases looked at once.
  static PyTypeObject* last_type = nullptr;
  static bool last_answer = false;
  PyTypeObject* type = Py_TYPE(obj);
  if (type == last_type) return last_answer;
  const bool answer = PyType_IsSubtype(type, &PyFloat_Type) != 0;
  if (!PyType_HasFeature(type, Py_TPFLAGS_HEAPTYPE)) {
    last_type = type;
    last_answer = answer;
  }
  return answer;
}

bool IsLongerThanAList(Py_ssize_t size) {
  return size > MaxListItems();
}

bool IsNumPyArray(py::handle src) {
  return src && py::isinstance<py::array>(src);
}

py::object ArraysAsListValue(py::handle src) {
  const py::object value =
      LookThroughArrays(src, [](const py::array& array) { return array.ndim() == 0; });
  if (!value) return value;
  if (IsNonTextSequence(value.ptr())) {
    const Py_ssize_t size = PySequence_Size(value.ptr());
    if (size < 0) PyErr_Clear();
    if (IsLongerThanAList(size)) return py::object();
  }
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
