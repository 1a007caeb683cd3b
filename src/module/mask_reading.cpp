// read(filename) and decode(buffer): a container into a new NumPy array.
//
// Both check the length, the header and the body's capacity before the
// result array exists, create the array with the interpreter lock held and
// then let the decoder write straight into its memory.
#include <pybind11/numpy.h>

#include "entry/buffer_bytes.hpp"
#include "entry/container_file.hpp"
#include "entry/container_view.hpp"
#include "module/filename_caster.hpp"
#include "module/registrations.hpp"

namespace py = pybind11;

namespace korvane {

// The fixed module checks no checksum: its readers ignore the trailer.
constexpr ReadOptions kModuleOptions{};

MaskArray read_mask_from_file(const FileName& filename) {
    return with_container_file(
        filename, kModuleOptions,
        [](std::span<const std::uint8_t> container, const ContainerHead& head) {
            return decode_to_new_array(container, head, kModuleOptions.checksum);
        });
}

MaskArray read_mask_from_buffer(const py::buffer& buffer) {
    const py::buffer_info view = buffer.request();
    const BufferBytes bytes(view);
    const ContainerHead head = validate_container(bytes.bytes(), kModuleOptions);
    return decode_to_new_array(bytes.bytes(), head, kModuleOptions.checksum);
}

void register_mask_reading(py::module_& module) {
    module.def("read", &read_mask_from_file, "Read mask from file", py::arg("filename"));
    module.def("decode", &read_mask_from_buffer, "Decodes mask from buffer", py::arg("buffer"));
}

}  // namespace korvane
