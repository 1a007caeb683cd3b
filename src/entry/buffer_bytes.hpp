// Read access to the bytes of a Python buffer in C order, whatever the
// exporter's layout: C-contiguous views are used in place, any other view
// is first copied into a contiguous array of its logical contents. Only the
// exported memory is ever read.
#pragma once

#include <pybind11/pybind11.h>

#include <cstdint>
#include <span>
#include <vector>

namespace korvane {

class BufferBytes {
public:
    // Takes the bytes of an already requested view, which must outlive this.
    // Throws std::invalid_argument when the view's length in bytes is not
    // what its shape and item size make: such an exporter would send the
    // reader past its memory.
    explicit BufferBytes(const pybind11::buffer_info& view);

    std::span<const std::uint8_t> bytes() const noexcept { return bytes_; }

private:
    std::vector<std::uint8_t> copy_;
    std::span<const std::uint8_t> bytes_;
};

}  // namespace korvane
