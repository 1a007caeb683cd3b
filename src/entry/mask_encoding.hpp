// A Python buffer holding a 2-D mask of bytes into a container.
#pragma once

#include <pybind11/pybind11.h>

#include <cstdint>
#include <vector>

#include "codec/format/value_type.hpp"

namespace korvane {

// Encodes the mask behind an already requested view. Shape and item size
// are checked before any pixel is read ("Mask must be 2D" first); the mask
// is read in place unless its layout is not C-contiguous. Releases the
// interpreter lock around the encoder for masks large enough.
std::vector<std::uint8_t> encode_view(const pybind11::buffer_info& view);

// encode_view for masks of `type` (not u8) values, as a version-2 container.
std::vector<std::uint8_t> encode_wide_view(const pybind11::buffer_info& view, ValueType type);

}  // namespace korvane
