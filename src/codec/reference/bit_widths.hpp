// The field widths the line model derives from its lines: the widths a
// header stores for a palette, the longest run and the most runs in a row.
#pragma once

#include <cstdint>
#include <vector>

#include "codec/reference/rle_line.hpp"

namespace korvane {

// Number of significant bits of v: 0 for 0, else highest set bit + 1.
std::int32_t get_bit_width(std::uint32_t v) noexcept;

// Distinct non-marker symbols of all lines, ascending: the palette.
std::vector<std::uint32_t> get_unique_symbols(const LineList& lines);

// Bits per palette index: 0 for a one-entry palette.
std::int32_t estimate_symbol_bit_width(const std::vector<std::uint32_t>& palette);

// Bits for the longest run of any line, marker runs included.
std::int32_t estimate_count_bit_width(const LineList& lines);

// Bits for the largest number of runs in one line, marker runs included.
std::int32_t estimate_line_count_bit_width(const LineList& lines);

}  // namespace korvane
