// write(filename, mask) and encode(mask): a 2-D buffer of bytes into a
// container, stored in a file or returned as bytes.
#include <vector>

#include "entry/mask_encoding.hpp"
#include "module/filename_caster.hpp"
#include "module/plain_write.hpp"
#include "module/registrations.hpp"

namespace py = pybind11;

namespace korvane {

void write_mask_to_file(const FileName& filename, const py::buffer& mask) {
    // Encoding first: a refused mask never touches the file.
    const std::vector<std::uint8_t> container = encode_byte_view(mask.request());
    write_whole_file(filename, container);
}

py::bytes write_mask_to_bytes(const py::buffer& mask) {
    const std::vector<std::uint8_t> container = encode_byte_view(mask.request());
    return py::bytes(reinterpret_cast<const char*>(container.data()), container.size());
}

void register_mask_writing(py::module_& module) {
    module.def("write", &write_mask_to_file, "Write mask to file", py::arg("filename"),
               py::arg("mask"));
    module.def("encode", &write_mask_to_bytes, "Encodes mask into bytes object", py::arg("mask"));
}

}  // namespace korvane
