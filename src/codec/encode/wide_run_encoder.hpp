// The wide encoder's algorithm, compiled in each kernel set for each value
// width (kernels/wide_instance.cpp.in): the rows split into blocks
// (row_blocks.hpp), each block's run table built on a thread of its own
// (wide_run_table.hpp), one palette gathered from the run starts of all
// (wide_palette.hpp), and the blocks packed into the body at once
// (wide_run_packing.hpp). Every block keeps to its own table: the widths
// and bit offsets come from the tables, so that the blocks fit together
// even where the mask changes meanwhile. Only the largest palettes have
// runs' values read twice; where the two reads disagree, a copy of the mask
// is encoded instead.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <stdexcept>
#include <vector>

#include "codec/dispatch/kernel_namespace.hpp"
#include "codec/encode/encoder.hpp"
#include "codec/encode/row_blocks.hpp"
#include "codec/encode/wide_encoder.hpp"
#include "codec/encode/wide_kernels.hpp"
#include "codec/encode/wide_palette.hpp"
#include "codec/encode/wide_run_packing.hpp"
#include "codec/encode/wide_run_table.hpp"
#include "codec/format/checked_math.hpp"
#include "codec/format/header.hpp"
#include "codec/format/value_order.hpp"
#include "codec/format/value_type.hpp"
#include "codec/parallel/run_blocks.hpp"

namespace korvane {
inline namespace KORVANE_KERNEL_NAMESPACE {
namespace wide_encode {

inline std::uint8_t bit_width_of(std::uint64_t value) noexcept {
    return static_cast<std::uint8_t>(std::bit_width(value));
}

template <class U>
Header wide_header(const MaskShape& mask, const WideRunTotals& totals, std::size_t palette_size) {
    Header header = header_for_shape(mask, kWideVersion);
    header.symbol_bit_width = palette_size == 1 ? 0 : bit_width_of(palette_size - 1);
    header.count_bit_width = bit_width_of(totals.run_lengths);
    header.line_count_bit_width = bit_width_of(totals.most_row_runs);
    header.unique_symbols_count = static_cast<std::uint32_t>(palette_size);  // checked
    return header;
}

// The container from the tables of the mask's row blocks, the blocks packed
// on up to `threads` threads.
template <class U>
std::vector<std::uint8_t> pack_container(BlockTables<U> tables, const std::uint8_t* pixels,
                                         const MaskShape& mask, ValueType type, U flip,
                                         PaletteGathering gathering, unsigned threads) {
    WideRunTotals totals = tables[0]->totals();
    for (std::size_t k = 1; k < tables.size(); ++k) totals.add_following(tables[k]->totals());
    const IndexedPalette<U> palette = index_values(tables, flip, gathering);
    const Header header = wide_header<U>(mask, totals, palette.keys.size());
    const FieldWidths widths = field_widths(header);

    const std::vector<std::uint64_t> first_bits =
        block_first_bits(tables.size(),
                         checked_sum(checked_bits(palette.keys.size(), 8 * sizeof(U)),
                                     table_body_bits(*tables[0], widths)),
                         [&](std::size_t k) { return table_body_bits(*tables[k], widths); });
    const MaskPixels pixel_rows{pixels, mask.width};
    std::vector<std::uint8_t> container = pack_blocks(
        first_bits, kWideHeaderSize, threads,
        [&](std::uint8_t* body) {
            pack_first_block<U>(*tables[0], palette, pixel_rows, widths, body);
            tables[0].reset();
        },
        [&](std::size_t k, std::uint8_t* body) {
            HeadBytes head =
                pack_later_block(*tables[k], palette, pixel_rows, widths, body, first_bits[k]);
            tables[k].reset();
            return head;
        });
    const auto head = std::span(container).template first<kWideHeaderSize>();
    serialize_header(header, head.template first<kHeaderSize>());
    write_value_type_word(type, head.template last<kValueTypeWordSize>());
    return container;
}

template <class U>
std::vector<std::uint8_t> encode_blocks(std::span<const std::uint8_t> pixels, const MaskShape& mask,
                                        ValueType type, WideTuning tuning, BlockSplit split) {
    const U flip = order_flip<U>(type);
    const std::size_t blocks = std::max<std::size_t>(row_block_count(mask, split), 1);
    std::vector<std::optional<WideRunTable<U>>> tables(blocks);
    run_blocks(blocks, split.threads, [&](std::size_t k) {
        tables[k].emplace(pixels.data(), mask.width, row_block(mask, blocks, k), tuning.step_limit,
                          flip);
    });
    return pack_container<U>(tables, pixels.data(), mask, type, flip, tuning.palette,
                             split.threads);
}

template <class U>
std::vector<std::uint8_t> encode_wide_runs(std::span<const std::uint8_t> pixels,
                                           const MaskShape& mask, ValueType type, WideTuning tuning,
                                           BlockSplit split) {
    try {
        return encode_blocks<U>(pixels, mask, type, tuning, split);
    } catch (const MaskChanged&) {
        // The largest palettes read each run's value twice, and another
        // thread wrote the mask in between: encode a copy of it, which
        // nothing else can write.
        const std::vector<std::uint8_t> still(pixels.begin(), pixels.end());
        return encode_blocks<U>(still, mask, type, tuning, split);
    }
}

}  // namespace wide_encode
}  // namespace KORVANE_KERNEL_NAMESPACE
}  // namespace korvane
