// The 8-bit run tables of consecutive row blocks packed into one body at
// once, each block on its own thread, at the bit offset the blocks before it
// end at, their heads aside as block_heads.hpp says.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "codec/dispatch/kernel_namespace.hpp"
#include "codec/encode/bit_packer.hpp"
#include "codec/encode/block_heads.hpp"
#include "codec/encode/palette.hpp"
#include "codec/encode/run_packing.hpp"
#include "codec/encode/run_table.hpp"
#include "codec/format/header.hpp"

namespace korvane {
inline namespace KORVANE_KERNEL_NAMESPACE {

// What every block is packed with.
struct PackingPlan {
    ValueEntryLayout layout;
    const PaletteIndex& index;
    bool identity;  // palette indices equal pixel values
    const Header& header;
};

// The head of a table without row 0, found from the field widths: the
// first row start at least kHeadBits bits into its fields.
inline BlockHead find_block_head(const RunTable& table, const Header& header) noexcept {
    const ValueEntryLayout& layout = table.layout();
    const std::uint64_t length_bits = layout.edge_mask << layout.length_shift;
    const std::uint64_t line_count_bits = header.line_count_bit_width;
    const std::uint64_t run_bits = 2u * header.count_bit_width + header.symbol_bit_width;
    BlockHead head{0, 0, true};
    table.entries().for_each_span([&](std::span<const std::uint64_t> entries) {
        if (!head.whole_block) return;
        for (const std::uint64_t entry : entries) {
            const std::uint64_t step = entry >> layout.step_shift;
            if (step != 0) {
                if (head.bits >= kHeadBits) {
                    head.whole_block = false;
                    return;
                }
                head.bits += line_count_bits * step;
            }
            if ((entry & length_bits) != 0) head.bits += run_bits;
            ++head.entries;
        }
    });
    if (head.whole_block) head.bits = table_body_bits(table, header);
    return head;
}

// Packs row 0's table, after the palette, into `body` from bit 0 on.
inline void pack_first_block(const RunTable& table, const std::vector<std::uint32_t>& palette,
                             const PackingPlan& plan, std::uint8_t* body) {
    BitPacker packer(body);
    for (const std::uint32_t value : palette) packer.put(value, kPaletteEntryBits);
    RunPacker(packer, plan.layout, plan.index, plan.identity, plan.header).pack(table);
    packer.flush();
}

// Packs a later block's table into `body` from bit `first_bit` on, its head
// into the bytes returned, which belong at the body's byte `at`.
inline HeadBytes pack_later_block(const RunTable& table, const PackingPlan& plan,
                                  std::uint8_t* body, std::uint64_t first_bit) {
    const BlockHead head = find_block_head(table, plan.header);
    return pack_later_block_at(body, first_bit, head, [&](BitPacker& packer, auto&& into_body) {
        RunPacker runs(packer, plan.layout, plan.index, plan.identity, plan.header);
        runs.start(table);
        std::size_t head_left = head.whole_block ? ~std::size_t{0} : head.entries;
        table.entries().for_each_span([&](std::span<const std::uint64_t> entries) {
            if (head_left >= entries.size()) {
                runs.pack_entries(entries);
                head_left -= entries.size();
                return;
            }
            runs.pack_entries(entries.first(head_left));
            runs.close_row();
            into_body(packer);
            runs.pack_entries(entries.subspan(head_left));
            head_left = ~std::size_t{0};
        });
        runs.finish(table);
    });
}

}  // namespace KORVANE_KERNEL_NAMESPACE
}  // namespace korvane
