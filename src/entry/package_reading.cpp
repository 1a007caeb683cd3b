/*
 * Decodes containers for the package, from a buffer or a file, into a new array or one the caller
 * supplies. A supplied array can be checked for shape only once the header is validated; the
 * decoder then writes straight into its memory.
 */
#include <pybind11/numpy.h>

#include <string>

#include "codec/decode/decoder.hpp"
#include "entry/buffer_bytes.hpp"
#include "entry/container_file.hpp"
#include "entry/container_view.hpp"
#include "entry/filename_errors.hpp"
#include "entry/package_arguments.hpp"
#include "entry/package_entry.hpp"

namespace py = pybind11;

namespace korvane {

namespace {

// Laid out like Python's tuple repr, to match the actual shape beside it in the message.
std::string shape_text(std::uint64_t height, std::uint64_t width) {
    return "(" + std::to_string(height) + ", " + std::to_string(width) + ")";
}

// Refuses anything the decoder could not fill in place: the caller asked
// for no copy, so a silent conversion would defeat the purpose.
std::span<std::uint8_t> writable_output(py::array& out, const Header& header) {
    // Compares dtype objects by identity, so int8 and bool arrays are refused although their items
    // are one byte too.
    const bool is_uint8 = out.dtype().is(py::dtype::of<std::uint8_t>());
    const bool c_contiguous = (out.flags() & py::array::c_style) != 0;
    if (!is_uint8 || !c_contiguous || !out.writeable()) {
        throw std::invalid_argument("out must be a writable C-contiguous numpy.uint8 array");
    }
    // The dimension count is tested first, because shape(1) throws on an array with fewer than two
    // dimensions.
    const bool shape_matches = out.ndim() == 2 &&
                               static_cast<std::uint64_t>(out.shape(0)) == header.mask_height &&
                               static_cast<std::uint64_t>(out.shape(1)) == header.mask_width;
    if (!shape_matches) {
        const std::string got = py::repr(out.attr("shape"));
        throw std::invalid_argument("out must have the shape " +
                                    shape_text(header.mask_height, header.mask_width) +
                                    " of the mask, got " + got);
    }
    // Items are one byte here, so size() is also the length in bytes.
    return {static_cast<std::uint8_t*>(out.mutable_data()), static_cast<std::size_t>(out.size())};
}

// Demands an existing array: converting a list, say, would decode into a temporary the caller
// never sees.
py::array output_argument(py::handle out) {
    if (!py::isinstance<py::array>(out)) {
        throw py::type_error(std::string("out must be a numpy.ndarray of dtype uint8, got ") +
                             Py_TYPE(out.ptr())->tp_name);
    }
    // Borrowing adds a reference to the caller's own array, which package_decode later returns.
    return py::reinterpret_borrow<py::array>(out);
}

}  // namespace

py::object package_decode(py::handle data, py::handle out, py::handle max_pixels,
                          py::handle require_checksum) {
    const py::buffer_info view = container_argument(data, "data");
    ReadOptions options = package_read_options(max_pixels, require_checksum);
    if (out.is_none()) {
        const BufferBytes bytes(view);
        return decode_to_new_array(bytes.bytes(), options);
    }
    // The caller already owns out's memory, so no pixel limit applies.
    options.max_pixels = std::nullopt;
    py::array target = output_argument(out);
    const BufferBytes bytes(view);
    const Header header = validate_container(bytes.bytes(), options);
    // The output checks run while the arguments are evaluated, so an unsuitable array is refused
    // before any pixel is written.
    decode_container(bytes.bytes(), header, writable_output(target, header), options.checksum);
    return target;
}

py::object package_read(py::handle filename, py::handle max_pixels, py::handle require_checksum) {
    const FileName name = path_argument(filename, "filename");
    const ReadOptions options = package_read_options(max_pixels, require_checksum);
    const ContainerFile file = read_container_file(name, options);
    // The decoder is not given the file name, so its validation failures and pixel limit refusals
    // get it added here.
    return with_filename(name.path, [&] { return decode_to_new_array(file.bytes, options); });
}

}  // namespace korvane
