// Native errors whose message is not valid UTF-8. pybind11 builds the Python message with
// strict UTF-8 and drops it whole when that fails; a message quoting a name with such bytes
// (a name given as bytes reaches the robot unchanged) would then say nothing.
#include "python/casters.h"

#include <exception>
#include <new>
#include <stdexcept>
#include <string>

namespace py = pybind11;

namespace norvakoxa {
namespace {

// The Python exception type that pybind11 raises for `e`.
PyObject* PythonErrorType(const std::exception& e) {
  if (dynamic_cast<const std::bad_alloc*>(&e) != nullptr) return PyExc_MemoryError;
  if (dynamic_cast<const std::out_of_range*>(&e) != nullptr) return PyExc_IndexError;
  if (dynamic_cast<const std::overflow_error*>(&e) != nullptr) return PyExc_OverflowError;
  if (dynamic_cast<const std::domain_error*>(&e) != nullptr ||
      dynamic_cast<const std::invalid_argument*>(&e) != nullptr ||
      dynamic_cast<const std::length_error*>(&e) != nullptr ||
      dynamic_cast<const std::range_error*>(&e) != nullptr) {
    return PyExc_ValueError;
  }
  return PyExc_RuntimeError;
}

}  // namespace

std::string WithInvalidUtf8Replaced(const std::string& text) {
  const auto decoded = py::reinterpret_steal<py::object>(
      PyUnicode_DecodeUTF8(text.data(), static_cast<Py_ssize_t>(text.size()), "replace"));
  if (!decoded) throw py::error_already_set();
  Py_ssize_t size = 0;
  const char* utf8 = PyUnicode_AsUTF8AndSize(decoded.ptr(), &size);
  if (utf8 == nullptr) throw py::error_already_set();
  return std::string(utf8, static_cast<std::size_t>(size));
}

void RegisterErrorMessageTranslator() {
  // Only for errors raised by this module's functions. A translator that rethrows hands the
  // error on to the next one (in the end pybind11's own), so every other error keeps its
  // usual translation.
  py::register_local_exception_translator([](std::exception_ptr error) {
    try {
      std::rethrow_exception(error);
    } catch (const py::error_already_set&) {
      throw;
    } catch (const py::builtin_exception&) {
      throw;
    } catch (const std::exception& e) {
      if (dynamic_cast<const std::nested_exception*>(&e) != nullptr) throw;
      const std::string message = e.what();
      const std::string shown = WithInvalidUtf8Replaced(message);
      if (shown == message) throw;  // valid UTF-8: pybind11's own translation
      PyErr_SetString(PythonErrorType(e), shown.c_str());
    }
  });
}

}  // namespace norvakoxa
