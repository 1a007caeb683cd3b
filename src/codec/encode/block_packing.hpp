// The run tables of consecutive row blocks packed into one body at once,
// each block on its own thread, at the bit offset the blocks before it end
// at.
//
// Neighbouring blocks share the byte where one ends and the next begins,
// and the packer stores 8 bytes at a time past its position, so a block
// must not store near its start while the block before it may still store
// near its end. Each later block therefore packs its head, the fields up to
// the first row start at least kHeadBits into the block, into a buffer of
// its own, and only the rest in place: from there on its stores stay
// clear of everything its neighbour writes. The heads are ORed in once all
// blocks are done.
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

// How far into a block the packing goes in place: the block before stores
// at most 8 bytes from the byte its last field ends in, and a head of this
// many bits keeps every in-place store past those.
inline constexpr std::uint64_t kHeadBits = 64;

// What every block is packed with.
struct PackingPlan {
    EntryLayout layout;
    const PaletteIndex& index;
    bool identity;  // palette indices equal pixel values
    const Header& header;
};

// Where a block's head ends.
struct BlockHead {
    std::size_t entries;  // entries packed into the head
    std::uint64_t bits;   // bits packed into the head
    bool whole_block;     // the block is all head: it never reaches kHeadBits at a row start
};

// The head of a table without row 0, found from the field widths: the
// first row start at least kHeadBits bits into its fields.
inline BlockHead find_block_head(const RunTable& table, const Header& header) noexcept {
    const EntryLayout& layout = table.layout();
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
    const auto phase = static_cast<unsigned>(first_bit % 8);
    const auto head_bytes = static_cast<std::size_t>((phase + head.bits + 7) / 8);
    HeadBytes out{static_cast<std::size_t>(first_bit / 8),
                  std::vector<std::uint8_t>(head_bytes + BitPacker::kStoreRoom)};
    BitPacker packer(out.bytes.data(), phase);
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
        // The rest goes straight into the body.
        packer.move_to(body + out.at + packer.complete_bytes());
        runs.pack_entries(entries.subspan(head_left));
        head_left = ~std::size_t{0};
    });
    runs.finish(table);
    packer.flush();
    out.bytes.resize(head.whole_block ? head_bytes
                                      : static_cast<std::size_t>(head.bits + phase) / 8);
    return out;
}

}  // namespace KORVANE_KERNEL_NAMESPACE
}  // namespace korvane
