// read(filename) and decode(buffer): a container into a new NumPy array.
//
// Both check the length, the header and the body's capacity before the
// result array exists, create the array with the interpreter lock held and
// then let the decoder write straight into its memory.
#include <pybind11/numpy.h>

#include <memory>

#include "codec/decoder.hpp"
#include "entry/buffer_bytes.hpp"
#include "entry/file_io.hpp"
#include "entry/filename_errors.hpp"
#include "entry/container_view.hpp"
#include "entry/registrations.hpp"

namespace py = pybind11;

namespace korvane {


MaskArray read_mask_from_file(const FileName& filename) {
    const InputFile file(filename);
    const std::uint64_t length = file.length();
    with_filename(filename.path, [&] { validate_buffer_size(length); });
    const auto size = static_cast<std::size_t>(length);
    const auto contents = std::make_unique_for_overwrite<std::uint8_t[]>(size);
    const std::span container(contents.get(), size);
    if (file.read_at(0, container) != size) {
        with_filename(filename.path, [] {
            throw std::invalid_argument("The file shrank while it was being read.");
        });
    }
    const Header header =
        with_filename(filename.path, [&] { return validate_container(container); });
    MaskArray result = new_mask_array(header);
    with_filename(filename.path, [&] { decode_into_array(container, header, result); });
    return result;
}

MaskArray read_mask_from_buffer(const py::buffer& buffer) {
    const py::buffer_info view = buffer.request();
    const BufferBytes bytes(view);
    const Header header = validate_container(bytes.bytes());
    MaskArray result = new_mask_array(header);
    decode_into_array(bytes.bytes(), header, result);
    return result;
}

void register_mask_reading(py::module_& module) {
    module.def("read", &read_mask_from_file, "Read mask from file", py::arg("filename"));
    module.def("decode", &read_mask_from_buffer, "Decodes mask from buffer", py::arg("buffer"));
}

}  // namespace korvane
