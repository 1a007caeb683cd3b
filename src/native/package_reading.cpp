#include <pybind11/numpy.h>

#include <optional>
#include <string>

#include "codec/decode/decoder.hpp"
#include "entry/buffer_bytes.hpp"
#include "entry/container_file.hpp"
#include "entry/container_view.hpp"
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
py::array decode_into(std::span<const std::uint8_t> container, const Header& header, py::array& out,
                      ChecksumPolicy checksum) {
    const ValueType type = container_value_type(header, container);
    decode_container(container, header, output_pixels(out, header, type), checksum);
    return out;
}

}  // namespace

py::object package_decode(py::handle data, py::handle out, py::handle max_pixels,
                          py::handle require_checksum) {
    const py::buffer_info view = container_argument(data, "data");
    ReadOptions options = package_read_options(max_pixels, require_checksum);
    if (out.is_none()) {
        const BufferBytes bytes(view);
        const Header header = validate_container(bytes.bytes(), options);
        return decode_to_typed_array(bytes.bytes(), header, options.checksum);
    }
    py::array target = output_argument(out);
    // The caller's array already holds the mask's memory: no pixel limit applies.
    options.max_pixels = std::nullopt;
    const BufferBytes bytes(view);
    const Header header = validate_container(bytes.bytes(), options);
    return decode_into(bytes.bytes(), header, target, options.checksum);
}

py::object package_read(py::handle filename, py::handle out, py::handle max_pixels,
                        py::handle require_checksum) {
    const FileName name = path_argument(filename, "filename");
    ReadOptions options = package_read_options(max_pixels, require_checksum);
    if (out.is_none()) {
        return with_container_file(
            name, options, [&](std::span<const std::uint8_t> container, const Header& header) {
                return py::object(decode_to_typed_array(container, header, options.checksum));
            });
    }
    // Before the file is opened: an unfit array is the call's fault, not the file's.
    py::array target = output_argument(out);
    options.max_pixels = std::nullopt;
    return with_container_file(
        name, options, [&](std::span<const std::uint8_t> container, const Header& header) {
            return py::object(decode_into(container, header, target, options.checksum));
        });
}

}  // namespace korvane
