// pykorvane._native: what the public package needs beyond the fixed surface
// of _pykorvane -- decoding into a caller's array, and reading a header from
// a buffer without decoding -- built from the same codec and entry code.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <optional>
#include <string>

#include "codec/decoder.hpp"
#include "entry/buffer_bytes.hpp"
#include "entry/container_view.hpp"
#include "entry/mask_file.hpp"

namespace py = pybind11;

namespace korvane {

namespace {

std::string shape_text(std::uint64_t height, std::uint64_t width) {
    return "(" + std::to_string(height) + ", " + std::to_string(width) + ")";
}

// Refuses anything the decoder could not fill in place: the caller asked
// for no copy, so a silent conversion would defeat the purpose.
std::span<std::uint8_t> writable_output(py::array& out, const Header& header) {
    const bool is_uint8 = out.dtype().is(py::dtype::of<std::uint8_t>());
    const bool c_contiguous = (out.flags() & py::array::c_style) != 0;
    if (!is_uint8 || !c_contiguous || !out.writeable()) {
        throw std::invalid_argument(
            "out must be a writable C-contiguous numpy.uint8 array");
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
    return {static_cast<std::uint8_t*>(out.mutable_data()), static_cast<std::size_t>(out.size())};
}

void decode_into(const py::buffer& data, py::array& out) {
    const py::buffer_info view = data.request();
    const BufferBytes bytes(view);
    const Header header = validate_container(bytes.bytes());
    decode_container(bytes.bytes(), header, writable_output(out, header));
}

py::object to_object_or_none(std::optional<MaskArray> result) {
    if (!result) return py::none();
    return std::move(*result);
}

// decode() with a pixel limit checked from the header before the result is
// allocated: returns None, decoding nothing, when the mask is larger.
py::object decode_limited(const py::buffer& data, std::optional<std::uint64_t> max_pixels) {
    const py::buffer_info view = data.request();
    const BufferBytes bytes(view);
    return to_object_or_none(decode_to_new_array(bytes.bytes(), max_pixels));
}

// read() with the pixel limit of decode_limited.
py::object read_limited(const FileName& filename, std::optional<std::uint64_t> max_pixels) {
    return to_object_or_none(read_mask_file(filename, max_pixels));
}

py::tuple header_of(const py::buffer& data) {
    const py::buffer_info view = data.request();
    const BufferBytes bytes(view);
    const Header header = validate_container_header(bytes.bytes());
    return py::make_tuple(header.symbol_bit_width, header.count_bit_width,
                          header.line_count_bit_width, header.unique_symbols_count,
                          header.mask_height, header.mask_width);
}

}  // namespace

}  // namespace korvane

PYBIND11_MODULE(_native, module) {
    module.doc() = "Compiled helpers of the pykorvane package";
    module.def("decode_into", &korvane::decode_into,
               "Decode a container into out, a writable C-contiguous uint8 array of its shape",
               py::arg("data"), py::arg("out"));
    module.def("decode", &korvane::decode_limited,
               "Decode a container into a new array, or return None without decoding when it "
               "has more than max_pixels pixels (None: no limit)",
               py::arg("data"), py::arg("max_pixels"));
    module.def("read", &korvane::read_limited,
               "Read and decode a container file, or return None without decoding when it has "
               "more than max_pixels pixels (None: no limit)",
               py::arg("filename"), py::arg("max_pixels"));
    module.def("header", &korvane::header_of,
               "Validated header fields of a container: (symbol_bit_width, count_bit_width, "
               "line_count_bit_width, unique_symbols_count, mask_height, mask_width)",
               py::arg("data"));
}
