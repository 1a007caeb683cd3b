// The mask encoder: a 2-D mask of bytes in, one complete container out.
//
// Two paths give the same bytes. The run table (run_encoder.hpp, through
// the kernel set in use) finds every stored run in one pass and packs them
// in a second; the line model (reference/rle_line.hpp) builds a line object
// per row, and serves masks too wide for the table and as the reference.
// Either way the palette and the three field widths are taken from the
// runs themselves (palette.hpp), so every field fits its width by
// construction.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "codec/format/header.hpp"
#include "codec/format/limits.hpp"
#include "codec/reference/rle_line.hpp"

namespace korvane {

struct MaskShape {
    std::size_t height;
    std::size_t width;
};

// Checks that `shape` describes a mask the format can hold: exactly two
// entries ("Mask must be 2D" otherwise, before anything else), neither
// negative, height within 32 bits, width below 2^31, and a pixel count
// that fits in memory. Throws std::invalid_argument otherwise.
MaskShape validate_mask_shape(std::span<const std::int64_t> shape);

// The header of a mask of `shape` in container `version`: magic, version
// and shape, its palette count and widths still 0. Out of line, so that
// every kernel set calls the one baseline copy.
Header header_for_shape(const MaskShape& shape, std::uint8_t version) noexcept;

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

// Encodes the mask of shape[0] rows by shape[1] columns stored row-major at
// `data`. Reads exactly shape[0] * shape[1] bytes from `data` and nothing
// else. Throws std::invalid_argument "Mask must be 2D" unless `shape` has
// two entries (before touching `data`), and for shapes beyond the format.
// A mask with no pixels becomes a bare 20-byte header.
//
// `threads` (>= 1, thread_budget) is the most threads the call may use;
// the container is the same byte for byte whatever it is.
//
// The runs are found and packed in two flat passes over a table of 8 bytes
// per stored run, without building line objects; the output is the one
// encode_mask_with_lines gives, byte for byte.
std::vector<std::uint8_t> encode_mask(const std::uint8_t* data, std::span<const std::int64_t> shape,
                                      unsigned threads = 1);

// encode_mask for a shape that passed validate_mask_shape: the container
// layer checks a mask's shape once, before it picks the encoder.
std::vector<std::uint8_t> encode_checked_mask(const std::uint8_t* data, const MaskShape& mask,
                                              unsigned threads = 1);

// encode_mask through the line model step by step: a PlainRLELine for row 0
// and a DiffRLELine for every later row, each encoding itself. The
// reference the fast path is held to; also the path for masks too wide for
// the run table.
std::vector<std::uint8_t> encode_mask_with_lines(const std::uint8_t* data,
                                                 std::span<const std::int64_t> shape);

}  // namespace korvane
