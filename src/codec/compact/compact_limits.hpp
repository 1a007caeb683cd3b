// The compact body's limits and model sizes, each with its reason, in one
// place.
#pragma once

#include <cstddef>
#include <cstdint>

namespace korvane::compact {

// Probabilities are counted out of 2^kScaleBits. 11 bits keep a decode
// table per context at 8 KiB (4-byte entries) and the tables' own bytes
// small (a 2-Mpixel semantic mask's body shrank 1.4% from 12 bits), while
// the floor of a near-certain symbol's cost stays at 0.0007 bits.
inline constexpr unsigned kScaleBits = 11;
inline constexpr std::uint32_t kScale = std::uint32_t{1} << kScaleBits;

// The coder's state lies in [kStateLow, 2^32) and is refilled 16 bits at a
// time, so one refill at most follows each symbol.
inline constexpr std::uint32_t kStateLow = std::uint32_t{1} << 16;
// Interleaved states: two independent multiply chains per stream, the
// decoder's two swapped after each symbol so both stay in registers.
inline constexpr std::size_t kStates = 2;

// An edge above carried into the row moves by -kMaxShift..kMaxShift
// columns; a border moving faster than 8 columns a row is rare enough that
// coding it as ended + new costs less than a wider alphabet.
inline constexpr int kMaxShift = 8;
// How far a shift is told apart when it becomes the context of the edge
// below it: -3..3, wider shifts clipped.
inline constexpr int kHistoryShift = 3;

// Rows are coded in blocks of about this many pixels, each block on its
// own (threads take blocks, a region read starts at one). The blocks'
// first rows are coded without the row above: a 4096² semantic scene's
// body took 11,720 bytes in blocks of 2^20 pixels, 11,456 in blocks of
// 2^21 and 11,320 in blocks of 2^22; 2^21 keeps two blocks for two threads
// in a 2048² mask.
inline constexpr std::uint64_t kBlockPixels = std::uint64_t{1} << 21;

// Values of the candidate list a run's value is coded against.
inline constexpr std::size_t kCandidates = 6;

// A palette this small codes escaped values as their index directly; one
// symbol value is kept free as the marker of an unused table.
inline constexpr std::uint64_t kDirectEscapeLimit = 255;

// Palette indices are 32-bit numbers, and 2^32 - 1 is kept free as the
// model's marker of no value.
inline constexpr std::uint64_t kMaxPaletteSize = UINT32_MAX;

// A varint takes at most 10 bytes for 64 bits.
inline constexpr std::size_t kMaxVarintBytes = 10;

// A gamma code's prefix is at most 32 zeros: every value coded that way
// fits in 32 bits.
inline constexpr unsigned kMaxGammaBits = 32;

}  // namespace korvane::compact
