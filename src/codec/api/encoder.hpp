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
#include "codec/interface/mask_shape.hpp"
#include "codec/reference/bit_widths.hpp"
#include "codec/reference/rle_line.hpp"

namespace korvane {

// Checks that `shape` describes a mask the format can hold: exactly two
// entries ("Mask must be 2D" otherwise, before anything else), neither
// negative, height within 32 bits, width below 2^31, and a pixel count
// that fits in memory. Throws std::invalid_argument otherwise.
MaskShape validate_mask_shape(std::span<const std::int64_t> shape);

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
