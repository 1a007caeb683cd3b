// How a body is cut into blocks of rows, each decoded on a thread of its
// own, and when the blocks' results are trusted: for masks of any value
// width (mask_blocks.hpp, wide_blocks.hpp).
//
// The blocks are only trusted together: each must end where the index of
// the counts puts the next one's start, and none may fail. Otherwise the
// caller decodes the whole body on one thread, whose error, partial rows
// and result are the canonical ones.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <new>
#include <span>
#include <stdexcept>
#include <vector>

#include "codec/decode/decoder.hpp"
#include "codec/decode/row_index.hpp"
#include "codec/dispatch/kernel_namespace.hpp"
#include "codec/format/header.hpp"
#include "codec/format/word_reader.hpp"
#include "codec/parallel/run_blocks.hpp"

namespace korvane {
inline namespace KORVANE_KERNEL_NAMESPACE {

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

// Whether `plan` may split the mask at all: more than one thread, more than
// one row, and a body that could describe two blocks' work.
bool worth_splitting(std::span<const std::uint8_t> body, const Header& header,
                     const DecodeBlocks& plan) noexcept {
    return plan.threads >= 2 && header.mask_height >= 2 &&
           most_work(body, header) / 2 >= plan.min_block_work;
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

// Runs decode_block(from, to) for each block of `starts` (as cut_blocks
// gives them) on up to `threads` threads; decode_block returns the position
// after the block's fields. Whether the blocks decoded the body as the
// one-thread walk would: false when any failed or ended elsewhere than where
// the next one started.
template <class DecodeBlock>
bool blocks_agree(std::span<const RowStart> starts, unsigned threads, DecodeBlock&& decode_block) {
    const std::size_t blocks = starts.size() - 1;
    std::vector<std::uint64_t> ends(blocks);
    try {
        run_blocks(blocks, threads,
                   [&](std::size_t k) { ends[k] = decode_block(starts[k], starts[k + 1]); });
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

// A body decoded in blocks where `plan` allows and they agree, else by
// on_one_thread(), for masks of any value width whose palette entries take
// `palette_entry_bits` each: decode_block(index, from, to) decodes one
// block and returns the position after its fields. Returns the end of the
// fields in bytes, rounded up to whole words, and tells plan.blocks_used.
template <class OneThread, class DecodeBlock>
std::size_t decode_in_blocks(std::span<const std::uint8_t> body, const Header& header,
                             const DecodeBlocks& plan, unsigned palette_entry_bits,
                             OneThread&& on_one_thread, DecodeBlock&& decode_block) {
    auto one_thread = [&] {
        if (plan.blocks_used != nullptr) *plan.blocks_used = 1;
        return on_one_thread();
    };
    if (!worth_splitting(body, header, plan)) return one_thread();
    try {
        const RowIndex index(body, header, palette_entry_bits);
        const std::vector<RowStart> starts = cut_blocks(index, plan);
        auto decode = [&](const RowStart& from, const RowStart& to) {
            return decode_block(index, from, to);
        };
        if (starts.size() > 2 && blocks_agree(starts, plan.threads, decode)) {
            if (plan.blocks_used != nullptr) *plan.blocks_used = starts.size() - 1;
            return WordReader::offset_after(starts.back().position);
        }
    } catch (const std::invalid_argument&) {
        // A fault in the counts: the one-thread walk finds it and more.
    }
    return one_thread();
}

}  // namespace

}  // namespace KORVANE_KERNEL_NAMESPACE
}  // namespace korvane
