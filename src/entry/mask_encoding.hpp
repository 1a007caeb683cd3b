// A Python buffer holding a 2-D mask of bytes into a container.
#pragma once

#include <pybind11/pybind11.h>

#include <cstdint>
#include <vector>

#include "codec/format/value_type.hpp"
#include "entry/thread_request.hpp"

namespace korvane {

// Encodes the mask behind an already requested view. Shape and item size
// are checked before any pixel is read ("Mask must be 2D" first); the mask
// is read in place unless its layout is not C-contiguous. Releases the
// interpreter lock around the encoder for masks large enough. `threads`
// and the mask's size decide how many threads encode it (thread_budget);
// the container is the same whatever they are.
std::vector<std::uint8_t> encode_view(const pybind11::buffer_info& view,
                                      ThreadRequest threads = kCallerThreadOnly);

// encode_view for masks of `type` (not u8) values, as a version-2 container.
std::vector<std::uint8_t> encode_wide_view(const pybind11::buffer_info& view, ValueType type,
                                           ThreadRequest threads = kCallerThreadOnly);

}  // namespace korvane
