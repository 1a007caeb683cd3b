// The encoder's fast path: a mask into a container through a table of its
// stored runs (run_table.hpp, run_packing.hpp), behind encode_mask
// (encoder.hpp).
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "codec/dispatch/kernel_namespace.hpp"
#include "codec/encode/block_heads.hpp"
#include "codec/encode/block_packing.hpp"
#include "codec/encode/encoder.hpp"
#include "codec/encode/palette.hpp"
#include "codec/encode/row_blocks.hpp"
#include "codec/encode/run_packing.hpp"
#include "codec/encode/run_table.hpp"
#include "codec/format/header.hpp"
#include "codec/parallel/run_blocks.hpp"

namespace korvane {
inline namespace KORVANE_KERNEL_NAMESPACE {

inline Header empty_header(const MaskShape& shape) noexcept {
    return header_for_shape(shape, kVersion);
}

// Fills the 20 bytes reserved at the front of the container.
inline void write_header(const Header& header, std::vector<std::uint8_t>& container) {
    serialize_header(header, std::span<std::uint8_t, kHeaderSize>(container.data(), kHeaderSize));
}

// A body's bytes, below 2^60 (table_body_bits), are taken as a size_t.
static_assert(sizeof(std::size_t) >= sizeof(std::uint64_t), "the codec is built for 64-bit sizes");

// The container from a table of the stored runs of each row block, without
// line objects: the runs are found and packed in two flat passes, each
// block's table built and then packed on a thread of its own
// (block_packing.hpp). Every block keeps to its own table: the widths and
// bit offsets come from the tables, so that the blocks fit together even
// where the mask changes meanwhile.
inline std::vector<std::uint8_t> encode_run_blocks(const std::uint8_t* data, const MaskShape& mask,
                                                   std::uint64_t step_limit, std::size_t blocks,
                                                   unsigned threads) {
    std::vector<std::optional<RunTable>> tables(blocks);
    run_blocks(blocks, threads, [&](std::size_t k) {
        tables[k].emplace(data, row_block(mask, blocks, k), mask.width, step_limit);
    });
    RunTotals totals = tables[0]->totals();
    for (std::size_t k = 1; k < blocks; ++k) totals.add_following(tables[k]->totals());
    Header header = empty_header(mask);
    const std::vector<std::uint32_t> palette = present_values(totals.present);
    set_field_widths(header, palette, totals.run_lengths, totals.row_runs);

    const std::vector<std::uint64_t> first_bits =
        block_first_bits(blocks, packed_body_bits(*tables[0], header),
                         [&](std::size_t k) { return table_body_bits(*tables[k], header); });
    const PaletteIndex index = index_palette(palette);
    const PackingPlan plan{tables[0]->layout(), index, palette_is_identity(palette), header};
    std::vector<std::uint8_t> container = pack_blocks(
        first_bits, kHeaderSize, threads,
        [&](std::uint8_t* body) {
            pack_first_block(*tables[0], palette, plan, body);
            tables[0].reset();
        },
        [&](std::size_t k, std::uint8_t* body) {
            HeadBytes head = pack_later_block(*tables[k], plan, body, first_bits[k]);
            tables[k].reset();
            return head;
        });
    write_header(header, container);
    return container;
}

// encode_mask's fast path, in row blocks on as many threads as `split`
// allows; masks too small for two blocks (row_blocks.hpp) stay on the
// calling thread. The container is the same however the rows are split.
inline std::vector<std::uint8_t> encode_runs(const std::uint8_t* data, const MaskShape& mask,
                                             std::uint64_t step_limit, BlockSplit split) {
    const std::size_t blocks = std::max<std::size_t>(row_block_count(mask, split), 1);
    return encode_run_blocks(data, mask, step_limit, blocks, split.threads);
}

}  // namespace KORVANE_KERNEL_NAMESPACE
}  // namespace korvane
