/*
 * Presents a Python buffer as one flat C-order byte span, borrowing the buffer's own memory when
 * it is contiguous and owning a gathered copy otherwise.
 */
#include "entry/buffer_bytes.hpp"

#include <stdexcept>

namespace py = pybind11;

namespace korvane {

namespace {

// Bytes that the view's shape and item size describe, or -1 when that
// number overflows.
Py_ssize_t described_length(const Py_buffer& raw) noexcept {
    Py_ssize_t length = raw.itemsize;
    for (int axis = 0; axis < raw.ndim && raw.shape != nullptr; ++axis) {
        if (raw.shape[axis] < 0 || __builtin_mul_overflow(length, raw.shape[axis], &length)) {
            return -1;
        }
    }
    return length;
}

}  // namespace

BufferBytes::BufferBytes(const py::buffer_info& view) {
    Py_buffer* raw = view.view();
    // The sign test is needed because a len of -1 would match the -1 that described_length returns
    // for overflow.
    if (raw->len < 0 || described_length(*raw) != raw->len) {
        throw std::invalid_argument("Buffer length does not match its shape and item size");
    }
    const auto length = static_cast<std::size_t>(raw->len);  // bytes, not items
    if (PyBuffer_IsContiguous(raw, 'C') != 0) {
        bytes_ = std::span(static_cast<const std::uint8_t*>(raw->buf), length);
        return;
    }
    // Sized before the span is taken, since a later resize could move the bytes.
    copy_.resize(length);
    if (PyBuffer_ToContiguous(copy_.data(), raw, raw->len, 'C') != 0) {
        throw py::error_already_set();
    }
    bytes_ = copy_;
}

}  // namespace korvane
