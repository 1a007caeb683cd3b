// The format's limits, each with its reason, in one place.
#pragma once

#include <cstddef>
#include <cstdint>

namespace korvane {

// An 8-bit mask's pixel is one of this many values, 0 to 255: the size of
// every table indexed by such a value.
inline constexpr std::size_t kPixelValues = 256;

// The header stores the height in 32 bits, and the line model keeps run
// lengths as signed 32-bit numbers (RunStore), so a row must be shorter
// than 2^31.
inline constexpr std::uint64_t kMaxMaskHeight = 0xFFFFFFFFu;
inline constexpr std::uint64_t kMaxMaskWidth = 0x7FFFFFFFu;

// The palette count field holds at most this many entries.
inline constexpr std::uint64_t kMaxPaletteEntries = 0xFFFFFFFFu;

// Masks at least this wide leave too few bits for the row step of the
// fast encoder's run table (generic/encode/run_table.hpp):
// they are encoded through the line model instead.
inline constexpr std::size_t kMaxTableWidth = std::size_t{1} << 24;

}  // namespace korvane
