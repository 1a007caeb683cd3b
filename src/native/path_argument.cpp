/*
 * Turns a Python file-name argument into the bytes that system calls take. Bytes and bytearray are
 * used as they stand, while str and path objects pass through the interpreter's own conversions
 * first. All routes meet in bytes_of and then in a single check for zero bytes.
 */
#include "native/path_argument.hpp"

#include <string>

namespace py = pybind11;

namespace korvane {

namespace {

std::string bytes_of(py::handle bytes_like) {
    char* data = nullptr;
    Py_ssize_t size = 0;
    // PyBytes_AsStringAndSize raises TypeError for a bytearray, hence the separate branch.
    if (PyByteArray_Check(bytes_like.ptr())) {
        data = PyByteArray_AS_STRING(bytes_like.ptr());
        size = PyByteArray_GET_SIZE(bytes_like.ptr());
    } else if (PyBytes_AsStringAndSize(bytes_like.ptr(), &data, &size) != 0) {
        throw py::error_already_set();
    }
    // Built from pointer and length, so b"a\0b" keeps all 3 bytes and path_argument can still find
    // the zero.
    return {data, static_cast<std::size_t>(size)};
}

[[noreturn]] void refuse_type(py::handle source, const char* argument) {
    throw py::type_error(std::string(argument) +
                         " must be a str, bytes or os.PathLike object, got " +
                         Py_TYPE(source.ptr())->tp_name);
}

}  // namespace

bool is_path(py::handle source) {
    // The lookup is on the type, as in os.fspath, so an __fspath__ set on an instance does not
    // count. Bytes give false here, which is why path_argument tests for them first.
    return PyUnicode_Check(source.ptr()) ||
           PyObject_HasAttrString(reinterpret_cast<PyObject*>(Py_TYPE(source.ptr())),
                                  "__fspath__") != 0;
}

FileName path_argument(py::handle source, const char* argument) {
    FileName name{{}, py::reinterpret_borrow<py::object>(source)};
    if (PyBytes_Check(source.ptr()) || PyByteArray_Check(source.ptr())) {
        name.path = bytes_of(source);
    } else {
        if (!is_path(source)) refuse_type(source, argument);
        // os.fspath, then os.fsencode: the file system encoding with its
        // error handler, which turns surrogate escapes back into bytes.
        const auto text_or_bytes = py::reinterpret_steal<py::object>(PyOS_FSPath(source.ptr()));
        // Null means that __fspath__ raised or returned neither str nor bytes; the Python error is
        // already set.
        if (!text_or_bytes) throw py::error_already_set();
        if (PyUnicode_Check(text_or_bytes.ptr())) {
            const auto encoded =
                py::reinterpret_steal<py::object>(PyUnicode_EncodeFSDefault(text_or_bytes.ptr()));
            if (!encoded) throw py::error_already_set();
            name.path = bytes_of(encoded);
        } else {
            name.path = bytes_of(text_or_bytes);
        }
    }
    // System calls stop at the first zero byte, so "a\0b" would otherwise open "a".
    if (name.path.find('\0') != std::string::npos) throw py::value_error("embedded null byte");
    return name;
}

}  // namespace korvane
