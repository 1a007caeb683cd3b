// How a decode divides a mask into blocks of rows, one thread each: the
// options the entry points pass down and the kernel sets' decoders take.
#pragma once

#include <cstddef>
#include <cstdint>

namespace korvane {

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

}  // namespace korvane
