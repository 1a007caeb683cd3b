// The mask decoder: the body of a validated container back into pixels.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "codec/format/header.hpp"
#include "codec/interface/mask_region.hpp"

namespace korvane {

// Cheap checks run before the output is allocated: throws
// std::invalid_argument ("Data is corrupt: ...") when no body of
// `body_size` bytes can be consistent with `header`, so that a small
// corrupt container never makes a reader allocate a huge output first.
// A header with no pixels always passes; nothing of it is decoded. For
// version 2 the body counts from byte 20, the value type's header word
// included, and palette entries are counted at their narrowest.
void validate_body_capacity(const Header& header, std::uint64_t body_size);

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

// A block of rows is only worth a thread of its own from this much work on,
// counted in pixels with each run weighing kRunWork pixels. Besides waking
// a thread, a block builds the row above it by walking back, which on calm
// masks reaches far up at a few hundred instructions a row, and a calm
// mask whose output stays in the last-level cache decodes on one thread at
// the cache's speed. On a 15-core AMD EPYC with 32 MiB of L3, calm 8-bit
// masks of 16.8 and 21.2 Mpixels took 1.9 and 1.6 times one thread's time
// in two blocks of 2^23, and gained from 33.5 Mpixels on, where the output
// outgrows the cache (1.9 times faster on two threads); 4-value noise
// gains from 4.2 Mpixels on in blocks of 2^24 (bench/threads.py). The
// crossing moves with the cache's size.
inline constexpr std::uint64_t kMinBlockWork = std::uint64_t{1} << 24;

// A run costs about as much to decode as this many pixels of a row that
// only repeats the row above: what balances the blocks of busy and calm
// stretches of a mask. Measured on one core: a run about 1.9 ns, a pixel
// 0.07 ns into an output decoded into again and 0.44 ns into a new one,
// whose pages are mapped as they are written (26 and 4 pixels a run).
inline constexpr std::uint64_t kRunWork = 16;

// How decode_mask divides a mask into blocks and writes its rows; masks of
// wider values (decode_wide_mask_in_blocks) are divided alike and always
// written in place. Tests and fuzzers lower min_block_work so that small
// masks take the block-wise paths, and choose the rows' way.
struct DecodeBlocks {
    enum class Rows { automatic, in_place, streamed };

    unsigned threads = 1;  // the most blocks, one thread each
    std::uint64_t min_block_work = kMinBlockWork;
    Rows rows = Rows::automatic;
    // When set, receives the number of blocks the mask was decoded in: 1
    // when on one thread, also after a fault sent it back there.
    std::size_t* blocks_used = nullptr;
};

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
