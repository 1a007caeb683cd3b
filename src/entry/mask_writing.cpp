// write(filename, mask) and encode(mask): a 2-D buffer of bytes into a
// container, stored in a file or returned as bytes.
#include <string>
#include <vector>

#include "codec/encoder.hpp"
#include "entry/buffer_bytes.hpp"
#include "entry/file_io.hpp"
#include "entry/lock_policy.hpp"
#include "entry/registrations.hpp"

namespace py = pybind11;

namespace korvane {

namespace {

void require_byte_items(const py::buffer_info& view) {
    if (view.itemsize != 1) {
        throw std::invalid_argument(
            "Mask must hold 1-byte items (uint8, int8 or bool), got items of " +
            std::to_string(view.itemsize) + " bytes");
    }
}

// The whole encode, from the Python object to the container. Shape and item
// size are checked before any pixel is read; the mask is read in place
// unless its layout is not C-contiguous.
std::vector<std::uint8_t> encode_buffer(const py::buffer& mask) {
    const py::buffer_info view = mask.request();
    const std::vector<std::int64_t> shape(view.shape.begin(), view.shape.end());
    const MaskShape checked = validate_mask_shape(shape);
    require_byte_items(view);
    const BufferBytes bytes(view);
    if (std::uint64_t{checked.height} * checked.width < kReleaseLockPixels) {
        return encode_mask(bytes.bytes().data(), shape);
    }
    // The view stays held, so the memory stays valid while unlocked.
    py::gil_scoped_release unlocked;
    return encode_mask(bytes.bytes().data(), shape);
}

}  // namespace

void write_mask_to_file(const FileName& filename, const py::buffer& mask) {
    // Encoding first: a refused mask never touches the file.
    const std::vector<std::uint8_t> container = encode_buffer(mask);
    write_whole_file(filename, container);
}

py::bytes write_mask_to_bytes(const py::buffer& mask) {
    const std::vector<std::uint8_t> container = encode_buffer(mask);
    return py::bytes(reinterpret_cast<const char*>(container.data()), container.size());
}

void register_mask_writing(py::module_& module) {
    module.def("write", &write_mask_to_file, "Write mask to file", py::arg("filename"),
               py::arg("mask"));
    module.def("encode", &write_mask_to_bytes, "Encodes mask into bytes object", py::arg("mask"));
}

}  // namespace korvane
