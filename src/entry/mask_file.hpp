// Reading a container file into a new NumPy array.
#pragma once

#include <cstdint>
#include <optional>

#include "entry/container_view.hpp"
#include "entry/filename.hpp"

namespace korvane {

// Reads the whole file, checks it as the readers do (each validation
// failure prefixed with the file name) and decodes it into a new array.
// With `max_pixels`, a header that asks for more pixels gives nullopt once
// the header is checked, before the mask is allocated or decoded.
std::optional<MaskArray> read_mask_file(const FileName& filename,
                                        std::optional<std::uint64_t> max_pixels);

}  // namespace korvane
