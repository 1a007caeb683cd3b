// The readers' shared path from container bytes to pixels.
#pragma once

#include <cstdint>
#include <span>

#include "codec/header.hpp"

namespace korvane {

// Length check, header checks and body-capacity check, in the readers'
// order; returns the validated header. Reads only the first 20 bytes.
Header validate_container(std::span<const std::uint8_t> container);

// Decodes the body of a validated container into `output` (exactly the
// header's pixel count), releasing the interpreter lock around the work
// when the mask is large enough for that to pay. Must be called with the
// lock held.
void decode_container(std::span<const std::uint8_t> container, const Header& header,
                      std::span<std::uint8_t> output);

}  // namespace korvane
