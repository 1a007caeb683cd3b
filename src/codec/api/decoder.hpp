// The mask decoder: the body of a validated container back into pixels.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "codec/format/body_capacity.hpp"
#include "codec/format/header.hpp"
#include "codec/interface/decode_blocks.hpp"
#include "codec/interface/mask_region.hpp"

namespace korvane {

// Decodes `body` (a whole number of words, read in place) into `output`
// (exactly pixel_count(header) bytes, row-major). Reads nothing outside
// `body`, writes nothing outside `output`, and takes time bounded by the
// body and the output sizes. Throws std::invalid_argument when the body is
// not consistent with the header; `output` then holds partial results.
// Does nothing for a header with no pixels. Returns the end of the body's
// fields in bytes, rounded up to whole words, as walk_runs does.
//
// Large outputs whose memory is already mapped in (outputs decoded into
// again) are written with streaming stores that bypass the cache, row by
// row from a buffer; all others in place. Both ways give the same bytes.
//
// `threads` (>= 1, thread_budget) is the most threads the call may use;
// the output, the result and the errors are the same whatever it is. Each
// thread decodes a block of consecutive rows, starting from the row above
// its block, which it builds from the rows above that. A body found corrupt
// (or changing under the call) is decoded again on one thread, for the
// error and the rows before the fault that one thread gives; the rows
// below the fault may then hold what the blocks wrote.
std::size_t decode_mask(std::span<const std::uint8_t> body, const Header& header,
                        std::span<std::uint8_t> output, unsigned threads = 1);

// decode_mask as `blocks` says.
std::size_t decode_mask_in_blocks(std::span<const std::uint8_t> body, const Header& header,
                                  std::span<std::uint8_t> output, const DecodeBlocks& blocks);

// decode_mask with the rows always streamed, whatever the output's size:
// lets tests and fuzzers hold the streamed path to the in-place one.
std::size_t decode_mask_streamed(std::span<const std::uint8_t> body, const Header& header,
                                 std::span<std::uint8_t> output);

// Decodes the rectangle `region` of the mask into `output` (exactly
// region_pixel_count(region) bytes, row-major), reading the body only down
// to the region's last row: rows above the region cost their runs, not
// their pixels, and memory is the output alone. Throws
// std::invalid_argument for a region validate_region refuses, an output of
// another size, or a body not consistent with the header down to that row
// (`output` then holds partial results). Since the walk stops early it
// finds neither the end of the fields nor faults below the region.
void decode_region(std::span<const std::uint8_t> body, const Header& header,
                   const MaskRegion& region, std::span<std::uint8_t> output);

// The walk of decode_mask with nothing written: checks the body's structure
// against `header` without any pixel memory, and returns the same end offset
// (run_walker.hpp describes the walk).
std::size_t validate_body(std::span<const std::uint8_t> body, const Header& header);

}  // namespace korvane
