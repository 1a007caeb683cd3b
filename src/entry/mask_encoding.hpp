// A Python buffer holding a 2-D mask into a container.
#pragma once

#include <pybind11/pybind11.h>

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "codec/format/value_type.hpp"
#include "entry/thread_request.hpp"

namespace korvane {

// How the package's writers store a mask.
struct WriteChoice {
    bool compact = false;
    bool checksum = false;
    ThreadRequest threads = kCallerThreadOnly;
    // The content of a metadata section; none without.
    std::optional<std::span<const std::uint8_t>> metadata = std::nullopt;
};

// Encodes the mask of `type` values behind an already requested view. The
// shape is checked before any pixel is read ("Mask must be 2D" first); the
// mask is read in place unless its layout is not C-contiguous. Releases
// the interpreter lock around the encoder for masks large enough.
// `choice.threads` and the mask's size decide how many threads encode it
// (thread_budget); the container is the same whatever they are.
std::vector<std::uint8_t> encode_view(const pybind11::buffer_info& view, ValueType type,
                                      const WriteChoice& choice);

// The fixed module's encoder: masks of 1-byte items into version 1, on the
// caller's thread.
std::vector<std::uint8_t> encode_byte_view(const pybind11::buffer_info& view);

}  // namespace korvane
