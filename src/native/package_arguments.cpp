#include "native/package_arguments.hpp"

#include <string>

#include "native/path_argument.hpp"

namespace py = pybind11;

namespace korvane {

namespace {

constexpr py::ssize_t kMaskDimensions = 2;
constexpr py::ssize_t kMaskItemSize = 1;

std::string type_name(py::handle source) { return Py_TYPE(source.ptr())->tp_name; }

// The view's item type as NumPy names it, for messages only.
std::string item_type_name(py::handle source, const py::buffer_info& view) {
    try {
        if (py::hasattr(source, "dtype")) return py::str(source.attr("dtype").attr("name"));
        return py::str(py::module_::import("numpy").attr("dtype")(view.format).attr("name"));
    } catch (const py::error_already_set&) {
        return "buffer format '" + view.format + "'";
    }
}

}  // namespace

py::buffer_info container_argument(py::handle source, const char* argument) {
    if (PyObject_CheckBuffer(source.ptr()) == 0) {
        std::string message = std::string(argument) +
                              " must be a bytes-like object holding a container, got " +
                              type_name(source);
        if (is_path(source)) message += "; read() takes file names";
        throw py::type_error(message);
    }
    return py::reinterpret_borrow<py::buffer>(source).request();
}

py::buffer_info mask_argument(py::handle source, const char* argument) {
    if (PyObject_CheckBuffer(source.ptr()) == 0) {
        throw py::type_error(std::string(argument) +
                             " must be a 2-D array of uint8, int8 or bool, got " +
                             type_name(source));
    }
    py::buffer_info view = py::reinterpret_borrow<py::buffer>(source).request();
    if (view.ndim != kMaskDimensions) {
        py::tuple extents(view.shape.size());
        for (std::size_t axis = 0; axis < view.shape.size(); ++axis) {
            extents[axis] = view.shape[axis];
        }
        const std::string shape = py::repr(extents);
        throw py::value_error(std::string(argument) + " must be 2-D (height, width), got " +
                              std::to_string(view.ndim) + "-D with shape " + shape);
    }
    if (view.itemsize != kMaskItemSize) {
        throw py::value_error(std::string(argument) +
                              " must hold 1-byte items (uint8, int8 or bool), got " +
                              item_type_name(source, view));
    }
    return view;
}

std::optional<std::uint64_t> max_pixels_argument(py::handle source) {
    if (source.is_none()) return std::nullopt;
    // Any integer, as operator.index takes it: np.prod(shape) gives numpy's.
    if (PyIndex_Check(source.ptr()) == 0) {
        throw py::type_error("max_pixels must be None or an int, got " + type_name(source));
    }
    const auto number = py::reinterpret_steal<py::object>(PyNumber_Index(source.ptr()));
    if (!number) throw py::error_already_set();
    const unsigned long long limit = PyLong_AsUnsignedLongLong(number.ptr());
    if (PyErr_Occurred() != nullptr) {
        PyErr_Clear();
        if (PyObject_RichCompareBool(number.ptr(), py::int_(0).ptr(), Py_LT) == 1) {
            throw py::value_error("max_pixels must not be negative, got " +
                                  std::string(py::str(number)));
        }
        return std::nullopt;  // beyond 64 bits: no header can exceed it
    }
    return limit;
}

bool flag_argument(py::handle source) {
    const int truth = PyObject_IsTrue(source.ptr());
    if (truth < 0) throw py::error_already_set();
    return truth != 0;
}

ChecksumPolicy checksum_policy_argument(py::handle require_checksum) {
    return flag_argument(require_checksum) ? ChecksumPolicy::require
                                           : ChecksumPolicy::verify_if_present;
}

ReadOptions package_read_options(py::handle max_pixels, py::handle require_checksum) {
    return {.max_pixels = max_pixels_argument(max_pixels),
            .checksum = checksum_policy_argument(require_checksum),
            .possible_headers_only = true,
            .magic_first = true};
}

}  // namespace korvane
