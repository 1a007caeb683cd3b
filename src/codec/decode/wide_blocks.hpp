// decode_wide_mask on several threads, as mask_blocks.hpp does for 8-bit
// masks: the rows cut into blocks of about equal work (block_cuts.hpp),
// each decoded on a thread of its own from the row above it, which it
// builds by walking back (row_above.hpp), in place in the output.
//
// The palette is read once and shared by the blocks. Every block walks its
// rows with every check of the one-thread walk and writes its own rows
// only, so memory stays safe whatever the body holds or becomes meanwhile;
// any fault or mismatch decodes the whole body again on one thread.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "codec/decode/block_cuts.hpp"
#include "codec/decode/decoder.hpp"
#include "codec/decode/row_above.hpp"
#include "codec/decode/row_index.hpp"
#include "codec/decode/run_walker.hpp"
#include "codec/decode/wide_filler.hpp"
#include "codec/dispatch/kernel_namespace.hpp"
#include "codec/format/header.hpp"
#include "codec/format/word_reader.hpp"

namespace korvane {
inline namespace KORVANE_KERNEL_NAMESPACE {
namespace wide_walk {

// Private to the file of each set and width that includes this header.
namespace {

// Rows [from, to) of `output` (from >= 1, the rows of a block from `from`
// on, the block's last row `to` - 1), through `walk` standing at row
// from's fields; row `from` already holds the row above it. Rows before
// `roomy_from` and the last are written exactly, the others by a roomy
// filler where the rows are wide enough (wide_filler.hpp).
template <class U>
void fill_later_rows(ValueWalk<U>& walk, std::span<U> output, std::size_t width, std::uint64_t from,
                     std::uint64_t to, std::uint64_t roomy_from) {
    auto row = [&](std::uint64_t r) { return output.data() + r * width; };
    const std::uint64_t begin = std::clamp(roomy_from, from, to);
    const std::uint64_t end = roomy_rows<U>(width) ? std::max(begin, to - 1) : begin;
    if (from < begin) {
        WideFiller<U, false> exact(row(from), width, to - 1);
        walk.rows(from, begin, exact);
    }
    if (begin < end) {
        WideFiller<U, true> roomy(row(begin), width, to - 1);
        walk.rows(begin, end, roomy);
    }
    if (end < to) {
        WideFiller<U, false> exact(row(end), width, to - 1);
        walk.rows(end, to, exact);
    }
}

// Decodes rows [from.row, to.row) of `output` (the whole mask) and returns
// the position after their fields.
template <class U>
std::uint64_t decode_wide_block(std::span<const std::uint8_t> body, const Header& header,
                                std::span<const U> palette, std::span<U> output,
                                const RowIndex& index, const RowStart& from, const RowStart& to) {
    ValueWalk<U> walk(body, header, palette);
    const std::size_t width = header.mask_width;
    if (from.row == 0) {
        WideFiller<U, false> first(output.data(), width, to.row - 1);
        walk.first_row(first);
        fill_later_rows(walk, output, width, 1, to.row, 1);
    } else {
        // The row above is built where the block's first row starts as its
        // copy.
        build_row(walk, index, from.row - 1, output.subspan(from.row * width, width));
        walk.jump_to(from.position);
        fill_later_rows(walk, output, width, from.row, to.row, from.row + 1);
    }
    return walk.position();
}

// Decodes `body` into `output` (exactly the header's pixel count of U, the
// mask's values as stored) on up to plan.threads threads, for a header with
// pixels whose widths and capacity passed the readers' checks. Returns the
// end of the fields in bytes, rounded up to whole words. The result, the
// output and the errors are one thread's whatever the plan; wide masks are
// always written in place (plan.rows is not looked at).
template <class U>
std::size_t fill_wide_mask(std::span<const std::uint8_t> body, const Header& header,
                           std::span<U> output, const DecodeBlocks& plan) {
    const std::vector<U> palette = body_walk::read_body_palette<U>(body, header);
    const std::span<const U> values(palette);
    return decode_in_blocks(
        body, header, plan, 8 * sizeof(U),
        [&] {
            ValueWalk<U> walk(body, header, values);
            WideFiller<U, false> first(output.data(), header.mask_width, header.mask_height - 1);
            walk.first_row(first);
            fill_later_rows(walk, output, header.mask_width, 1, header.mask_height, 1);
            return walk.end_offset();
        },
        [&](const RowIndex& index, const RowStart& from, const RowStart& to) {
            return decode_wide_block<U>(body, header, values, output, index, from, to);
        });
}

}  // namespace

}  // namespace wide_walk
}  // namespace KORVANE_KERNEL_NAMESPACE
}  // namespace korvane
