#include <pybind11/numpy.h>

#include <array>
#include <limits>
#include <optional>
#include <string>

#include "codec/api/codec.hpp"
#include "entry/buffer_bytes.hpp"
#include "entry/container_file.hpp"
#include "entry/container_view.hpp"
#include "entry/pixel_limit.hpp"
#include "native/package_arguments.hpp"
#include "native/package_entry.hpp"
#include "native/path_argument.hpp"

namespace py = pybind11;

namespace korvane {

namespace {

std::string shape_text(std::uint64_t height, std::uint64_t width) {
    return "(" + std::to_string(height) + ", " + std::to_string(width) + ")";
}

// Refuses anything the decoder could not fill in place: the caller asked
// for no copy, so a silent conversion would defeat the purpose.
py::array output_argument(py::handle out) {
    if (!py::isinstance<py::array>(out)) {
        throw py::type_error(std::string("out must be a numpy.ndarray of the mask's dtype, got ") +
                             Py_TYPE(out.ptr())->tp_name);
    }
    auto array = py::reinterpret_borrow<py::array>(out);
    const bool c_contiguous = (array.flags() & py::array::c_style) != 0;
    const bool aligned = reinterpret_cast<std::uintptr_t>(array.data()) %
                             static_cast<std::uintptr_t>(array.itemsize()) ==
                         0;
    if (!c_contiguous || !aligned || !array.writeable()) {
        throw std::invalid_argument("out must be a writable, aligned, C-contiguous numpy array");
    }
    return array;
}

// The pixels of `out`, an output_argument, once its dtype and shape are the
// mask's.
std::span<std::uint8_t> output_pixels(py::array& out, const Header& header, ValueType type) {
    const py::dtype wanted = value_dtype(type);
    if (!out.dtype().is(wanted)) {
        const std::string got = py::str(out.dtype());
        throw std::invalid_argument(std::string("out must have the dtype ") +
                                    value_type_name(type) + " of the mask, got " + got);
    }
    const bool shape_matches = out.ndim() == 2 &&
                               static_cast<std::uint64_t>(out.shape(0)) == header.mask_height &&
                               static_cast<std::uint64_t>(out.shape(1)) == header.mask_width;
    if (!shape_matches) {
        const std::string got = py::repr(out.attr("shape"));
        throw std::invalid_argument("out must have the shape " +
                                    shape_text(header.mask_height, header.mask_width) +
                                    " of the mask, got " + got);
    }
    return {static_cast<std::uint8_t*>(out.mutable_data()), static_cast<std::size_t>(out.nbytes())};
}

// Decodes a validated container into the caller's array.
py::array decode_into(std::span<const std::uint8_t> container, const ContainerHead& head,
                      py::array& out, ChecksumPolicy checksum, ThreadRequest threads) {
    decode_container(container, head, output_pixels(out, head.header, head.value_type), checksum,
                     threads);
    return out;
}

// The bounds of a region as bboxes gives them. Bounds beyond 64 bits lie
// outside every mask and are kept as the largest number, to be refused
// with the mask's shape; negative ones do not wrap around as in slicing.
MaskRegion region_argument(py::handle region) {
    const bool is_sequence = PySequence_Check(region.ptr()) != 0 &&
                             !py::isinstance<py::str>(region) && !py::isinstance<py::bytes>(region);
    if (!is_sequence) {
        throw py::type_error(
            std::string("region must be a sequence of four ints (top, left, bottom, right), got ") +
            Py_TYPE(region.ptr())->tp_name);
    }
    const auto items = py::reinterpret_borrow<py::sequence>(region);
    constexpr std::size_t kBounds = 4;
    if (items.size() != kBounds) {
        throw py::value_error("region must hold four ints (top, left, bottom, right), got " +
                              std::to_string(items.size()));
    }
    std::array<py::object, kBounds> numbers;
    for (std::size_t i = 0; i < kBounds; ++i) {
        const py::object item = items[i];
        if (PyIndex_Check(item.ptr()) == 0) {
            throw py::type_error(std::string("region must hold ints, got ") +
                                 Py_TYPE(item.ptr())->tp_name);
        }
        numbers[i] = py::reinterpret_steal<py::object>(PyNumber_Index(item.ptr()));
        if (!numbers[i]) throw py::error_already_set();
    }
    std::array<std::uint64_t, kBounds> bounds{};
    for (std::size_t i = 0; i < kBounds; ++i) {
        if (PyObject_RichCompareBool(numbers[i].ptr(), py::int_(0).ptr(), Py_LT) == 1) {
            const py::tuple shown = py::make_tuple(numbers[0], numbers[1], numbers[2], numbers[3]);
            throw py::value_error("Region " + std::string(py::repr(shown)) +
                                  " reaches outside the mask: bounds count from 0, not from "
                                  "the end.");
        }
        bounds[i] = PyLong_AsUnsignedLongLong(numbers[i].ptr());
        if (PyErr_Occurred() != nullptr) {
            PyErr_Clear();
            bounds[i] = std::numeric_limits<std::uint64_t>::max();
        }
    }
    const MaskRegion result{bounds[0], bounds[1], bounds[2], bounds[3]};
    check_region_bounds(result);
    return result;
}

// The options of a region read, whose checks are the call's own: the limit
// counts the region's pixels, and no checksum can be required, since the
// walk stops at the region's last row and never reaches the trailer.
ReadOptions region_read_options(const MaskRegion& region, py::handle out, py::handle max_pixels,
                                py::handle require_checksum) {
    if (flag_argument(require_checksum)) {
        throw py::value_error(
            "require_checksum cannot be used with region: a region read stops at the region's "
            "last row, before the checksum");
    }
    ReadOptions options = package_read_options(max_pixels, py::bool_(false));
    // The caller's array already holds the region's memory. A region beyond
    // the header's 32-bit shape lies outside every mask, and is refused as
    // that once the header is read.
    constexpr std::uint64_t kLargestExtent = std::numeric_limits<std::uint32_t>::max();
    const bool may_fit = region.bottom <= kLargestExtent && region.right <= kLargestExtent;
    if (out.is_none() && may_fit) check_region_pixel_limit(region, options.max_pixels);
    options.max_pixels = std::nullopt;
    options.checksum = ChecksumPolicy::ignore;
    return options;
}

// The array a region of a validated container's mask is decoded into: `out`
// once its dtype and shape are the region's, or a new one.
py::array region_target(const Header& header, ValueType type, const MaskRegion& region,
                        py::handle out) {
    validate_region(header, region);
    const std::uint64_t height = region_height(region);
    const std::uint64_t width = region_width(region);
    if (out.is_none()) {
        return py::array(value_dtype(type),
                         std::vector<py::ssize_t>{static_cast<py::ssize_t>(height),
                                                  static_cast<py::ssize_t>(width)});
    }
    auto target = py::reinterpret_borrow<py::array>(out);
    if (!target.dtype().is(value_dtype(type))) {
        const std::string got = py::str(target.dtype());
        throw std::invalid_argument(std::string("out must have the dtype ") +
                                    value_type_name(type) + " of the mask, got " + got);
    }
    const bool shape_matches = target.ndim() == 2 &&
                               static_cast<std::uint64_t>(target.shape(0)) == height &&
                               static_cast<std::uint64_t>(target.shape(1)) == width;
    if (!shape_matches) {
        const std::string got = py::repr(target.attr("shape"));
        throw std::invalid_argument("out must have the shape " + shape_text(height, width) +
                                    " of the region, got " + got);
    }
    return target;
}

std::span<std::uint8_t> array_bytes(py::array& array) {
    return {static_cast<std::uint8_t*>(array.mutable_data()),
            static_cast<std::size_t>(array.nbytes())};
}

// A region read reads the file about as far as the region's last row lies
// down the mask, and a little further, so that a mask whose rows hold
// about the same number of runs is read once.
constexpr double kRegionReadMargin = 1.1;

// The region of a container file, reading the file no further than the
// walk to the region's last row needs (ContainerStart).
py::array read_region_to(ContainerStart& start, const MaskRegion& region, py::handle out) {
    const ContainerHead& head = start.head();
    py::array target = region_target(head.header, head.value_type, region, out);
    // A compact body is read whole: its length is recorded, and its coder
    // finds the region's first row from the body's own block table.
    start.read_share(head.compact() ? 1.0
                                    : kRegionReadMargin * static_cast<double>(region.bottom) /
                                          static_cast<double>(head.header.mask_height));
    const std::span<std::uint8_t> pixels = array_bytes(target);
    decode_from_start(start, [&](std::span<const std::uint8_t> container) {
        decode_container_region(container, head, region, pixels);
    });
    return target;
}

}  // namespace

py::object package_decode_region(py::handle data, py::handle out, py::handle max_pixels,
                                 py::handle require_checksum, py::handle region,
                                 py::handle threads) {
    const py::buffer_info view = container_argument(data, "data");
    const MaskRegion bounds = region_argument(region);
    if (!out.is_none()) output_argument(out);
    const ReadOptions options = region_read_options(bounds, out, max_pixels, require_checksum);
    // Checked as the whole mask's readers check it, though a region is one
    // walk from the top, on the caller's thread.
    threads_argument(threads);
    const BufferBytes bytes(view);
    const ContainerHead head = validate_container(bytes.bytes(), options);
    py::array target = region_target(head.header, head.value_type, bounds, out);
    decode_container_region(bytes.bytes(), head, bounds, array_bytes(target));
    return target;
}

py::object package_read_region(py::handle filename, py::handle out, py::handle max_pixels,
                               py::handle require_checksum, py::handle region, py::handle threads) {
    const FileName name = path_argument(filename, "filename");
    // Before the file is opened: an unfit region or array is the call's fault.
    const MaskRegion bounds = region_argument(region);
    if (!out.is_none()) output_argument(out);
    const ReadOptions options = region_read_options(bounds, out, max_pixels, require_checksum);
    // Checked as the whole mask's readers check it, though a region is one
    // walk from the top, on the caller's thread.
    threads_argument(threads);
    return with_container_file_start(name, options, [&](ContainerStart& start) {
        return py::object(read_region_to(start, bounds, out));
    });
}

py::object package_decode(py::handle data, py::handle out, py::handle max_pixels,
                          py::handle require_checksum, py::handle threads) {
    const py::buffer_info view = container_argument(data, "data");
    ReadOptions options = package_read_options(max_pixels, require_checksum);
    const ThreadRequest requested = threads_argument(threads);
    if (out.is_none()) {
        const BufferBytes bytes(view);
        const ContainerHead head = validate_container(bytes.bytes(), options);
        return decode_to_typed_array(bytes.bytes(), head, options.checksum, requested);
    }
    py::array target = output_argument(out);
    // The caller's array already holds the mask's memory: no pixel limit applies.
    options.max_pixels = std::nullopt;
    const BufferBytes bytes(view);
    const ContainerHead head = validate_container(bytes.bytes(), options);
    return decode_into(bytes.bytes(), head, target, options.checksum, requested);
}

py::object package_read(py::handle filename, py::handle out, py::handle max_pixels,
                        py::handle require_checksum, py::handle threads) {
    const FileName name = path_argument(filename, "filename");
    ReadOptions options = package_read_options(max_pixels, require_checksum);
    const ThreadRequest requested = threads_argument(threads);
    if (out.is_none()) {
        return with_container_file(
            name, options, [&](std::span<const std::uint8_t> container, const ContainerHead& head) {
                return py::object(
                    decode_to_typed_array(container, head, options.checksum, requested));
            });
    }
    // Before the file is opened: an unfit array is the call's fault, not the file's.
    py::array target = output_argument(out);
    options.max_pixels = std::nullopt;
    return with_container_file(
        name, options, [&](std::span<const std::uint8_t> container, const ContainerHead& head) {
            return py::object(decode_into(container, head, target, options.checksum, requested));
        });
}

}  // namespace korvane
