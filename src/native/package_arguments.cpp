/*
 * Turns the Python objects passed to the package into the views, value types, limits, thread
 * counts and options its functions work with. Buffer arguments are viewed read-only and, for
 * masks, tested for dimensions before item type. Integers go through __index__ and are then fitted
 * to the C++ range: too small raises, too large becomes no limit or the largest count. Nothing is
 * kept between calls, but the converters use the Python C API and so need the GIL.
 */
#include "native/package_arguments.hpp"

#include <bit>
#include <cctype>
#include <limits>
#include <string>
#include <string_view>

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
        // An exporter without a dtype, such as a memoryview, has its format read by NumPy; if
        // NumPy is absent or does not know the format, the handler below gives the raw string.
        const py::object dtype = py::hasattr(source, "dtype")
                                     ? source.attr("dtype")
                                     : py::module_::import("numpy").attr("dtype")(view.format);
        // A dtype's name leaves out the byte order: a >i4 array on a little-endian host is named
        // int32, so without the prefix the message would seem to refuse a type it lists.
        const bool swapped = !dtype.attr("isnative").cast<bool>();
        return (swapped ? "byte-swapped " : "") + std::string(py::str(dtype.attr("name")));
    } catch (const py::error_already_set&) {
        return "buffer format '" + view.format + "'";
    }
}

// The type of a view of 2-, 4- or 8-byte integers in native byte order, by
// its buffer format ("<H", "=q", "l", ...), or nullopt for anything else.
std::optional<ValueType> wide_integer_type(const py::buffer_info& view) {
    std::string_view format = view.format;
    // On a little-endian host "<H" becomes "H", while ">H" keeps both characters and fails the
    // length test below.
    if (!format.empty() && (format[0] == '@' || format[0] == '=' ||
                            (format[0] == '<' && std::endian::native == std::endian::little))) {
        format.remove_prefix(1);
    }
    // The length is tested first, so an empty format is never indexed. Floats ("d") and structured
    // items fail here even when they are 8 bytes wide.
    if (format.size() != 1 ||
        std::string_view("hHiIlLqQ").find(format[0]) == std::string_view::npos) {
        return std::nullopt;
    }
    const bool is_signed_type = std::islower(static_cast<unsigned char>(format[0])) != 0;
    // The width comes from itemsize, not from the letter: "l" is 8 bytes on 64-bit Linux and 4 on
    // Windows.
    switch (view.itemsize) {
        case 2:
            return is_signed_type ? ValueType::i16 : ValueType::u16;
        case 4:
            return is_signed_type ? ValueType::i32 : ValueType::u32;
        case 8:
            return is_signed_type ? ValueType::i64 : ValueType::u64;
        default:
            return std::nullopt;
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
    // The returned view holds the exporter's buffer until it is destroyed, so pointers into it are
    // good only that long. Neither shape nor item type is checked here.
    return py::reinterpret_borrow<py::buffer>(source).request();
}

py::buffer_info mask_argument(py::handle source, const char* argument) {
    if (PyObject_CheckBuffer(source.ptr()) == 0) {
        throw py::type_error(std::string(argument) + " must be a 2-D array of integers, got " +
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
    if (view.itemsize != kMaskItemSize && !wide_integer_type(view)) {
        throw py::value_error(std::string(argument) +
                              " must hold integers of at most 8 bytes (bool, uint8, int8, uint16, "
                              "int16, uint32, int32, uint64 or int64) in native byte order, got " +
                              item_type_name(source, view));
    }
    return view;
}

ValueType mask_value_type(const py::buffer_info& view) {
    if (view.itemsize == kMaskItemSize) {
        // NumPy's int8 and bool; any other 1-byte item is taken as uint8.
        if (view.format == "b") return ValueType::i8;
        if (view.format == "?") return ValueType::boolean;
        return ValueType::u8;
    }
    // The optional is dereferenced untested: mask_argument has refused each view that would leave
    // it empty, so a view must pass through there first.
    return *wide_integer_type(view);
}

std::optional<std::uint64_t> limit_argument(py::handle source, const char* argument) {
    if (source.is_none()) return std::nullopt;
    // Any integer, as operator.index takes it: np.prod(shape) gives numpy's.
    if (PyIndex_Check(source.ptr()) == 0) {
        throw py::type_error(std::string(argument) + " must be None or an int, got " +
                             type_name(source));
    }
    const auto number = py::reinterpret_steal<py::object>(PyNumber_Index(source.ptr()));
    if (!number) throw py::error_already_set();
    // The value returned on error, 2^64 - 1, is also a valid limit, so PyErr_Occurred decides
    // whether the conversion failed.
    const unsigned long long limit = PyLong_AsUnsignedLongLong(number.ptr());
    if (PyErr_Occurred() != nullptr) {
        PyErr_Clear();
        // Both -1 and 2^64 fail the conversion, and the sign tells them apart. The pending error
        // is cleared first, as Python calls must not run with one set.
        if (PyObject_RichCompareBool(number.ptr(), py::int_(0).ptr(), Py_LT) == 1) {
            throw py::value_error(std::string(argument) + " must not be negative, got " +
                                  std::string(py::str(number)));
        }
        return std::nullopt;  // beyond 64 bits: no header can exceed it
    }
    return limit;
}

std::optional<std::uint64_t> max_pixels_argument(py::handle source) {
    return limit_argument(source, "max_pixels");
}

ThreadRequest threads_argument(py::handle source) {
    if (source.is_none()) return std::nullopt;
    if (PyIndex_Check(source.ptr()) == 0) {
        throw py::type_error("threads must be None or an int, got " + type_name(source));
    }
    const auto number = py::reinterpret_steal<py::object>(PyNumber_Index(source.ptr()));
    if (!number) throw py::error_already_set();
    // Compared as a Python int, so 0 and negatives of any size raise here, and the conversion
    // below is left to fail only on numbers too large.
    if (PyObject_RichCompareBool(number.ptr(), py::int_(1).ptr(), Py_LT) == 1) {
        throw py::value_error("threads must be None (automatic) or at least 1, got " +
                              std::string(py::str(number)));
    }
    // More than any machine has: the budget caps it, so the largest count
    // stands for anything beyond 32 bits.
    const unsigned long long count = PyLong_AsUnsignedLongLong(number.ptr());
    // 5000000000 fits 64 bits but not 32 and becomes 4294967295, as does 2^64, whose conversion
    // raises.
    if (PyErr_Occurred() != nullptr || count > std::numeric_limits<unsigned>::max()) {
        PyErr_Clear();
        return std::numeric_limits<unsigned>::max();
    }
    return static_cast<unsigned>(count);
}

bool flag_argument(py::handle source) {
    const int truth = PyObject_IsTrue(source.ptr());
    // Taking the truth value can itself raise, as it does for a NumPy array of several elements.
    if (truth < 0) throw py::error_already_set();
    return truth != 0;
}

ChecksumPolicy checksum_policy_argument(py::handle require_checksum) {
    return flag_argument(require_checksum) ? ChecksumPolicy::require
                                           : ChecksumPolicy::verify_if_present;
}

ReadOptions package_read_options(py::handle max_pixels, py::handle require_checksum) {
    // Braced initialisers are evaluated in order, so when both arguments are bad the error raised
    // is the one about max_pixels.
    return {.max_pixels = max_pixels_argument(max_pixels),
            .checksum = checksum_policy_argument(require_checksum),
            .possible_headers_only = true,
            .any_version = true,
            .magic_first = true};
}

}  // namespace korvane
