// The encoder's fast path: a mask into a container through a table of its
// stored runs (run_table.hpp, run_packing.hpp), behind encode_mask
// (encoder.hpp).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "codec/dispatch/kernel_namespace.hpp"
#include "codec/encode/bit_packer.hpp"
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

// The same container from a table of the stored runs, without line objects:
// the runs are found and packed in two flat passes.
inline std::vector<std::uint8_t> encode_runs_on_one_thread(const std::uint8_t* data,
                                                           const MaskShape& mask,
                                                           std::uint64_t step_limit) {
    const RunTable table(data, mask.height, mask.width, step_limit);
    const RunTotals& totals = table.totals();
    Header header = empty_header(mask);
    const std::vector<std::uint32_t> palette = present_values(totals.present);
    set_field_widths(header, palette, totals.run_lengths, totals.row_runs);

    const std::uint64_t body_bytes = (packed_body_bits(table, header) + 63) / 64 * kBodyWordBytes;
    std::vector<std::uint8_t> container(kHeaderSize + static_cast<std::size_t>(body_bytes) +
                                        BitPacker::kStoreRoom);
    BitPacker packer(container.data() + kHeaderSize);
    for (const std::uint32_t value : palette) packer.put(value, kPaletteEntryBits);
    RunPacker(packer, table.layout(), index_palette(palette), palette_is_identity(palette), header)
        .pack(table);
    packer.flush();
    container.resize(kHeaderSize + static_cast<std::size_t>(body_bytes));
    write_header(header, container);
    return container;
}

// A body's bytes, below 2^60 (table_body_bits), are taken as a size_t.
static_assert(sizeof(std::size_t) >= sizeof(std::uint64_t), "the codec is built for 64-bit sizes");

// Where each block's fields start in the body, and last, where the body's
// bits end: block k starts where block k - 1 ends. The sums cannot overflow
// (table_body_bits says why).
inline std::vector<std::uint64_t> block_first_bits(std::span<const std::optional<RunTable>> tables,
                                                   const Header& header) {
    std::vector<std::uint64_t> first_bits(tables.size() + 1);
    first_bits[1] = packed_body_bits(*tables[0], header);
    for (std::size_t k = 1; k < tables.size(); ++k) {
        first_bits[k + 1] = first_bits[k] + table_body_bits(*tables[k], header);
    }
    return first_bits;
}

// The same container from row blocks, each block's run table built and
// packed on a thread of its own (block_packing.hpp). Every block keeps to
// its own table: the widths and bit offsets come from the tables, so that
// the blocks fit together even where the mask changes meanwhile.
inline std::vector<std::uint8_t> encode_runs_in_blocks(const std::uint8_t* data,
                                                       const MaskShape& mask,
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

    const std::vector<std::uint64_t> first_bits = block_first_bits(tables, header);
    const std::uint64_t body_bytes = (first_bits[blocks] + 63) / 64 * kBodyWordBytes;
    std::vector<std::uint8_t> container(kHeaderSize + static_cast<std::size_t>(body_bytes) +
                                        BitPacker::kStoreRoom);
    std::uint8_t* const body = container.data() + kHeaderSize;
    const PaletteIndex index = index_palette(palette);
    const PackingPlan plan{tables[0]->layout(), index, palette_is_identity(palette), header};
    std::vector<HeadBytes> heads(blocks);
    run_blocks(blocks, threads, [&](std::size_t k) {
        if (k == 0) {
            pack_first_block(*tables[0], palette, plan, body);
        } else {
            heads[k] = pack_later_block(*tables[k], plan, body, first_bits[k]);
        }
        tables[k].reset();
    });
    for (std::size_t k = 1; k < blocks; ++k) add_head(heads[k], body);
    container.resize(kHeaderSize + static_cast<std::size_t>(body_bytes));
    write_header(header, container);
    return container;
}

// encode_mask's fast path, in row blocks on as many threads as `split`
// allows; masks too small for two blocks (row_blocks.hpp) stay on the
// calling thread. The container is the same however the rows are split.
inline std::vector<std::uint8_t> encode_runs(const std::uint8_t* data, const MaskShape& mask,
                                             std::uint64_t step_limit, BlockSplit split) {
    const std::size_t blocks = row_block_count(mask, split);
    if (blocks < 2) return encode_runs_on_one_thread(data, mask, step_limit);
    return encode_runs_in_blocks(data, mask, step_limit, blocks, split.threads);
}

}  // namespace KORVANE_KERNEL_NAMESPACE
}  // namespace korvane
