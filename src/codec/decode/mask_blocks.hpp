// decode_mask on several threads: the rows cut into blocks of about equal
// work, each decoded on a thread of its own from the row above it, behind
// decode_mask_in_blocks (decoder.hpp).
//
// Every block reads the palette, builds its row above (row_above.hpp) and
// walks its rows with every check of the one-thread walk, and writes its
// own rows only, so memory stays safe whatever the body holds or becomes
// meanwhile. The blocks are only trusted together: each must end where the
// index of the counts puts the next one's start. Any fault or mismatch
// sends the whole body through the one-thread decode, whose error, partial
// rows and result are the canonical ones.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <new>
#include <span>
#include <stdexcept>
#include <vector>

#include "codec/decode/decoder.hpp"
#include "codec/decode/mask_filler.hpp"
#include "codec/decode/row_above.hpp"
#include "codec/decode/row_index.hpp"
#include "codec/decode/run_walker.hpp"
#include "codec/dispatch/kernel_namespace.hpp"
#include "codec/format/header.hpp"
#include "codec/parallel/run_blocks.hpp"

namespace korvane::inline KORVANE_KERNEL_NAMESPACE {

namespace {

// The most work the body can describe: its every bit spent on runs of the
// narrowest kind. Masks that cannot reach two blocks by it are decoded on
// one thread without indexing their rows first.
std::uint64_t most_work(std::span<const std::uint8_t> body, const Header& header) noexcept {
    const std::uint64_t narrowest_run = std::max<std::uint64_t>(
        1, std::min<std::uint64_t>(
               std::uint64_t{header.symbol_bit_width} + header.count_bit_width,
               2 * std::uint64_t{header.count_bit_width} + header.symbol_bit_width));
    const std::uint64_t most_runs = std::uint64_t{body.size()} * 8 / narrowest_run;
    const std::uint64_t run_work =
        most_runs > ~std::uint64_t{0} / kRunWork ? ~std::uint64_t{0} : most_runs * kRunWork;
    const std::uint64_t pixels = pixel_count(header);
    return run_work > ~pixels ? ~std::uint64_t{0} : pixels + run_work;
}

// Where each block starts, and past the last one, the end of the fields.
// Blocks get about equal work and at least one row and min_block_work each.
std::vector<RowStart> cut_blocks(const RowIndex& index, const DecodeBlocks& plan) {
    const RowStart& end = index.end();
    // One block per thread: each block builds the row above it by walking
    // back, which on calm masks reaches far up, so more blocks measured
    // slower.
    const std::uint64_t most = std::min<std::uint64_t>(
        {plan.threads, end.row, end.work / std::max<std::uint64_t>(plan.min_block_work, 1)});
    std::vector<RowStart> starts{index.row_at_work(0)};
    for (std::uint64_t k = 1; k < most; ++k) {
        // k * work / most without forming k * work, which could wrap.
        const RowStart start = index.row_at_work(end.work / most * k + end.work % most * k / most);
        if (start.row > starts.back().row && start.row < end.row) starts.push_back(start);
    }
    starts.push_back(end);
    return starts;
}

// Decodes rows [from.row, to.row) and returns the position after their
// fields.
std::uint64_t decode_block(std::span<const std::uint8_t> body, const Header& header,
                           std::span<std::uint8_t> output, bool streamed, const RowIndex& index,
                           const RowStart& from, const RowStart& to) {
    BodyWalk walk(body, header);
    const std::size_t width = header.mask_width;
    if (streamed) {
        std::vector<std::uint8_t> row(width);
        if (from.row > 0) build_row(walk, index, from.row - 1, row);
        walk.jump_to(from.position);
        stream_rows(walk, header, output, row, from.row, to.row);
    } else {
        // The row above is built where the block's first row starts as
        // its copy.
        if (from.row > 0)
            build_row(walk, index, from.row - 1, output.subspan(from.row * width, width));
        walk.jump_to(from.position);
        fill_rows_in_place(walk, header, output, from.row, to.row);
    }
    return walk.position();
}

// Whether the blocks decoded the body as the one-thread walk would: false
// when any failed or ended elsewhere than where the next one started.
bool decode_blocks(std::span<const std::uint8_t> body, const Header& header,
                   std::span<std::uint8_t> output, bool streamed, const RowIndex& index,
                   std::span<const RowStart> starts, unsigned threads) {
    const std::size_t blocks = starts.size() - 1;
    std::vector<std::uint64_t> ends(blocks);
    try {
        run_blocks(blocks, threads, [&](std::size_t k) {
            ends[k] = decode_block(body, header, output, streamed, index, starts[k], starts[k + 1]);
        });
    } catch (const std::invalid_argument&) {
        return false;
    } catch (const std::bad_alloc&) {
        // One thread needs less scratch.
        return false;
    }
    for (std::size_t k = 0; k < blocks; ++k) {
        if (ends[k] != starts[k + 1].position) return false;
    }
    return true;
}

}  // namespace

// decode_mask_in_blocks for a header that passed validate_header and
// validate_body_capacity.
inline std::size_t fill_mask(std::span<const std::uint8_t> body, const Header& header,
                             std::span<std::uint8_t> output, const DecodeBlocks& plan) {
    if (pixel_count(header) == 0) return 0;
    check_output_size(header, output);
    const bool streamed = plan.rows == DecodeBlocks::Rows::automatic
                              ? worth_streaming(output)
                              : plan.rows == DecodeBlocks::Rows::streamed;
    auto on_one_thread = [&] {
        if (plan.blocks_used != nullptr) *plan.blocks_used = 1;
        return streamed ? decode_streamed(body, header, output)
                        : fill_in_place(body, header, output);
    };
    if (plan.threads < 2 || header.mask_height < 2 ||
        most_work(body, header) / 2 < plan.min_block_work) {
        return on_one_thread();
    }
    try {
        const RowIndex index(body, header);
        const std::vector<RowStart> starts = cut_blocks(index, plan);
        if (starts.size() > 2 &&
            decode_blocks(body, header, output, streamed, index, starts, plan.threads)) {
            if (plan.blocks_used != nullptr) *plan.blocks_used = starts.size() - 1;
            return WordReader::offset_after(starts.back().position);
        }
    } catch (const std::invalid_argument&) {
        // A fault in the counts: the one-thread walk finds it and more.
    }
    return on_one_thread();
}

}  // namespace korvane::inline KORVANE_KERNEL_NAMESPACE
