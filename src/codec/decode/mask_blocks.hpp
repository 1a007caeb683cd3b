// decode_mask on several threads: the rows cut into blocks of about equal
// work, each decoded on a thread of its own from the row above it, behind
// decode_mask_in_blocks (decoder.hpp).
//
// Every block reads the palette, builds its row above (row_above.hpp) and
// walks its rows with every check of the one-thread walk, and writes its
// own rows only, so memory stays safe whatever the body holds or becomes
// meanwhile. Blocks are cut and trusted as block_cuts.hpp says.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "codec/decode/block_cuts.hpp"
#include "codec/decode/decoder.hpp"
#include "codec/decode/mask_filler.hpp"
#include "codec/decode/row_above.hpp"
#include "codec/decode/row_index.hpp"
#include "codec/decode/run_walker.hpp"
#include "codec/dispatch/kernel_namespace.hpp"
#include "codec/format/header.hpp"

namespace korvane {
inline namespace KORVANE_KERNEL_NAMESPACE {

namespace {

// Decodes rows [from.row, to.row) and returns the position after their
// fields.
std::uint64_t decode_block(std::span<const std::uint8_t> body, const Header& header,
                           std::span<std::uint8_t> output, bool streamed, const RowIndex& index,
                           const RowStart& from, const RowStart& to) {
    BodyWalk walk(body, header);
    const std::size_t width = header.mask_width;
    if (streamed) {
        std::vector<std::uint8_t> row(width);
        if (from.row > 0) build_row(walk, index, from.row - 1, std::span(row));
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
    return decode_in_blocks(
        body, header, plan, kPaletteEntryBits,
        [&] {
            return streamed ? decode_streamed(body, header, output)
                            : fill_in_place(body, header, output);
        },
        [&](const RowIndex& index, const RowStart& from, const RowStart& to) {
            return decode_block(body, header, output, streamed, index, from, to);
        });
}

}  // namespace KORVANE_KERNEL_NAMESPACE
}  // namespace korvane
