#include "entry/buffer_bytes.hpp"

namespace py = pybind11;

namespace korvane {

BufferBytes::BufferBytes(const py::buffer_info& view) {
    Py_buffer* raw = view.view();
    const auto length = static_cast<std::size_t>(raw->len);  // bytes, not items
    if (PyBuffer_IsContiguous(raw, 'C') != 0) {
        bytes_ = std::span(static_cast<const std::uint8_t*>(raw->buf), length);
        return;
    }
    copy_.resize(length);
    if (PyBuffer_ToContiguous(copy_.data(), raw, raw->len, 'C') != 0) {
        throw py::error_already_set();
    }
    bytes_ = copy_;
}

}  // namespace korvane
