// The palette of a mask and the header fields chosen from it and the runs,
// the same for the run table (run_encoder.hpp) and the line model
// (encoder.cpp).
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "codec/format/header.hpp"
#include "codec/format/limits.hpp"

namespace korvane {

// Palette position of each pixel value present in the mask.
using PaletteIndex = std::array<std::uint8_t, kPixelValues>;

// The values marked 1 in `present`, ascending: the palette.
std::vector<std::uint32_t> present_values(std::span<const std::uint8_t, kPixelValues> present);

// Each palette value's position in `palette`.
PaletteIndex index_palette(const std::vector<std::uint32_t>& palette);

// Sets the palette size and the three field widths of `header`: bits for a
// palette index, for `longest_run` (or any number of that bit width, such
// as the OR of every run length) and for `most_runs` in one row.
void set_field_widths(Header& header, const std::vector<std::uint32_t>& palette,
                      std::uint64_t longest_run, std::uint64_t most_runs);

}  // namespace korvane
