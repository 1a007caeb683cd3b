// The readers' shared path from container bytes to pixels.
#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include <pybind11/numpy.h>

#include "codec/header.hpp"

namespace korvane {

// Length check and header checks, in the readers' order; returns the
// validated header. Reads only the first 20 bytes.
Header validate_container_header(std::span<const std::uint8_t> container);

// validate_container_header, then the check that the body can fill the mask.
Header validate_container(std::span<const std::uint8_t> container);

// Decodes the body of a validated container into `output` (exactly the
// header's pixel count), releasing the interpreter lock around the work
// when the mask is large enough for that to pay. Must be called with the
// lock held.
void decode_container(std::span<const std::uint8_t> container, const Header& header,
                      std::span<std::uint8_t> output);

using MaskArray = pybind11::array_t<unsigned char>;

// A new C-ordered uint8 array of the header's shape, its memory not yet
// written. Needs the lock.
MaskArray new_mask_array(const Header& header);

// The readers' whole path: checks `container` (length, header, then the
// body's capacity) and decodes it into a new array. With `max_pixels`, a
// header that asks for more pixels gives nullopt once the header is
// checked, before the mask is allocated or decoded. Needs the lock.
std::optional<MaskArray> decode_to_new_array(std::span<const std::uint8_t> container,
                                             std::optional<std::uint64_t> max_pixels);

}  // namespace korvane
