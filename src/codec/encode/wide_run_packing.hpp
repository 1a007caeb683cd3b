// The wide encoder's second pass: each row block's run table into body
// fields, each run's palette index found from its index key or, for the
// largest palettes, from its value read again (wide_palette.hpp).
//
// Blocks are packed at once, each on its own thread, at the bit offset the
// blocks before it end at, as the 8-bit encoder packs (block_packing.hpp):
// the packer stores 8 bytes at a time past its position, so a later block
// packs its head, its fields up to the first row start at least kHeadBits
// into the block, into a buffer of its own, ORed into the body once every
// block is done, and the rest in place, clear of every byte its neighbour
// stores to.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <span>
#include <stdexcept>
#include <vector>

#include "codec/dispatch/kernel_namespace.hpp"
#include "codec/encode/bit_packer.hpp"
#include "codec/encode/block_heads.hpp"
#include "codec/encode/wide_palette.hpp"
#include "codec/encode/wide_run_table.hpp"
#include "codec/format/field_widths.hpp"
#include "codec/format/header.hpp"

namespace korvane {
inline namespace KORVANE_KERNEL_NAMESPACE {
namespace wide_encode {

// Thrown where a run's value, read again from the mask, is not in the
// palette: another thread wrote the mask since the run tables were made.
struct MaskChanged : std::exception {
    const char* what() const noexcept override { return "Mask changed while being encoded"; }
};

// The mask's pixels, for runs whose values are read again.
struct MaskPixels {
    const std::uint8_t* pixels;
    std::size_t width;
};

// Body bits of a table's rows: its line counts and runs, without the
// palette.
template <class U>
std::uint64_t table_body_bits(const WideRunTable<U>& table, const FieldWidths& widths) {
    const WideRunTotals& totals = table.totals();
    return checked_sum(checked_sum(checked_bits(table.rows().size(), widths.line_count),
                                   checked_bits(totals.first_row_runs, widths.first_row_run_bits)),
                       checked_bits(totals.changed_runs, widths.changed_run_bits));
}

template <class U>
class WideRunPacker {
public:
    WideRunPacker(BitPacker& packer, const WideRunTable<U>& table, const IndexedPalette<U>& palette,
                  MaskPixels mask, const FieldWidths& widths) noexcept
        : packer_(packer),
          table_(table),
          layout_(table.layout()),
          fields_(layout_, palette, mask, widths),
          widths_(widths) {}

    // The table's rows: row 0's if it has it, then every later row.
    // `at_row_start(i, packer)` is called before each later row with
    // entries (and the rows without any before it) with the index of its
    // first entry and the packer, which it may move to another buffer.
    //
    // A row's line count is put as zeros and filled in once its runs are
    // packed, so that the entries are read once, in order, chunk by chunk.
    // The loop keeps the packer, the layout and the row's bookkeeping in
    // locals: the packer's byte stores may alias any member, which would
    // otherwise be reloaded for every run.
    template <class AtRowStart>
    void pack(AtRowStart&& at_row_start) {
        BitPacker packer = packer_;
        const RowRange rows = table_.rows();
        const std::size_t first = rows.begin == 0 ? pack_first_row(packer) : 0;
        const RunFields fields = fields_;
        const unsigned step_shift = layout_.step_shift;
        const unsigned line_bits = widths_.line_count;
        std::uint64_t row = rows.begin == 0 ? 0 : rows.begin - 1;  // of the open row
        std::uint64_t rows_ahead = 0;     // rows stepped past `row` by the entries since
        std::uint64_t row_runs = 0;       // runs put in the open row
        std::uint64_t line_count_at = 0;  // where the open row's line count goes
        bool after_step_only = false;     // the entry before carries a row step only
        std::uint64_t column = 0;         // where the open row's last run ends, if searched

        const ChunkedArray<std::uint64_t>& entries = table_.entries();
        const ChunkedArray<IndexKey<U>>& keys = table_.index_keys();
        constexpr std::size_t kChunk = ChunkedArray<U>::kChunkItems;
        for (std::size_t k = first / kChunk; k < entries.chunk_count(); ++k) {
            const std::span<const std::uint64_t> chunk = entries.chunk(k);
            const std::span<const IndexKey<U>> chunk_keys =
                fields.searched() ? std::span<const IndexKey<U>>() : keys.chunk(k);
            for (std::size_t j = k == first / kChunk ? first % kChunk : 0; j < chunk.size(); ++j) {
                const std::uint64_t entry = chunk[j];
                const std::uint64_t step = entry >> step_shift;
                if (step != 0) {
                    // The first of the entries that step to the next row with runs.
                    if (!after_step_only) {
                        if (row_runs != 0) packer.patch(line_count_at, row_runs);
                        at_row_start(k * kChunk + j, packer);
                    }
                    rows_ahead += step;
                    after_step_only = fields.length(entry) == 0;
                    if (after_step_only) continue;
                    // The rows without runs before this one, and its line count, as zeros.
                    packer.put_zeros(rows_ahead * line_bits);  // fits: counted in table_body_bits
                    line_count_at = packer.position() - line_bits;
                    row += rows_ahead;
                    rows_ahead = 0;
                    row_runs = 0;
                    column = 0;
                }
                std::uint64_t index;
                if (fields.searched()) [[unlikely]] {
                    const std::uint64_t start = column + fields.skip(entry);
                    index = fields.searched_index(row, start);
                    column = start + fields.length(entry);
                } else {
                    index = fields.index_of(chunk_keys[j]);
                }
                fields.put_changed_run(packer, entry, index);
                ++row_runs;
            }
        }
        if (row_runs != 0) packer.patch(line_count_at, row_runs);
        packer.put_zeros((rows.end - 1 - row) * line_bits);
        packer_ = packer;
    }

private:
    // The body fields of a run from its entry and palette index, and the
    // index from the run's index key or value.
    struct RunFields {
        RunFields(const EntryLayout& layout, const IndexedPalette<U>& palette, MaskPixels pixels,
                  const FieldWidths& widths) noexcept
            : rank(palette.ranks.searched() ? nullptr : palette.ranks.ranks.data()),
              flip(palette.ranks.flip),
              least(palette.ranks.least),
              palette_keys(&palette.keys),
              value_flip(palette.flip),
              mask(pixels),
              length_shift(layout.length_shift),
              edge_mask(layout.edge_mask),
              symbol_bits(widths.symbol),
              count_bits(widths.count),
              joined(widths.changed_run_bits <= BitPacker::kMaxPutBits) {}

        std::uint64_t skip(std::uint64_t entry) const noexcept { return entry & edge_mask; }
        std::uint64_t length(std::uint64_t entry) const noexcept {
            return (entry >> length_shift) & edge_mask;
        }

        bool searched() const noexcept { return rank == nullptr; }

        std::uint64_t index_of(IndexKey<U> key) const noexcept {
            return rank[static_cast<IndexKey<U>>((key ^ flip) - least)];
        }

        // The index of the value at `column` of `row`, read again from the
        // mask, in the palette's keys.
        std::uint64_t searched_index(std::uint64_t row, std::uint64_t column) const {
            // Fits: within the mask's bytes.
            const std::uint8_t* at = mask.pixels + (row * mask.width + column) * sizeof(U);
            const U key = static_cast<U>(load_value<U>(at) ^ value_flip);
            const std::size_t index = palette_keys->lower_bound(key);
            if (index == palette_keys->size() || (*palette_keys)[index] != key) throw MaskChanged{};
            return index;
        }

        void put_changed_run(BitPacker& packer, std::uint64_t entry,
                             std::uint64_t index) const noexcept {
            const std::uint64_t skip = entry & edge_mask;
            if (joined) {
                packer.put(
                    skip | (index << count_bits) | (length(entry) << (count_bits + symbol_bits)),
                    symbol_bits + 2 * count_bits);
            } else {
                packer.put(skip, count_bits);
                packer.put(index, symbol_bits);
                packer.put(length(entry), count_bits);
            }
        }

        const std::uint32_t* rank;  // null where the palette is searched
        IndexKey<U> flip;
        IndexKey<U> least;
        const ChunkedArray<U>* palette_keys;
        U value_flip;
        MaskPixels mask;
        unsigned length_shift;
        std::uint64_t edge_mask;
        unsigned symbol_bits;
        unsigned count_bits;
        bool joined;
    };

    // Row 0: its run count is known. Returns the entries it took.
    std::size_t pack_first_row(BitPacker& packer) {
        const std::uint64_t runs = table_.totals().first_row_runs;
        packer.put(runs, widths_.line_count);
        typename ChunkedArray<std::uint64_t>::Cursor entry(table_.entries());
        if (fields_.searched()) {
            std::uint64_t column = 0;
            for (std::uint64_t i = 0; i < runs; ++i, entry.advance()) {
                const std::uint64_t length = layout_.length(*entry);
                put_first_row_run(packer, fields_.searched_index(0, column), length);
                column += length;
            }
        } else {
            typename ChunkedArray<IndexKey<U>>::Cursor key(table_.index_keys());
            for (std::uint64_t i = 0; i < runs; ++i, entry.advance(), key.advance()) {
                put_first_row_run(packer, fields_.index_of(*key), layout_.length(*entry));
            }
        }
        return static_cast<std::size_t>(runs);
    }

    void put_first_row_run(BitPacker& packer, std::uint64_t index,
                           std::uint64_t length) const noexcept {
        if (widths_.first_row_run_bits <= BitPacker::kMaxPutBits) {
            packer.put(index | (length << widths_.symbol), widths_.symbol + widths_.count);
        } else {
            packer.put(index, widths_.symbol);
            packer.put(length, widths_.count);
        }
    }

    BitPacker& packer_;
    const WideRunTable<U>& table_;
    const EntryLayout& layout_;
    RunFields fields_;
    FieldWidths widths_;
};

// Puts a palette value of U's width: 64-bit values in two halves, since a
// put takes at most BitPacker::kMaxPutBits.
template <class U>
void put_palette_value(BitPacker& packer, U value) noexcept {
    if constexpr (sizeof(U) == 8) {
        packer.put(value & 0xFFFFFFFFu, 32);
        packer.put(value >> 32, 32);
    } else {
        packer.put(value, 8 * sizeof(U));
    }
}

// Packs the palette (its keys unflipped) and the first block's table into
// `body` from bit 0 on.
template <class U>
void pack_first_block(const WideRunTable<U>& table, const IndexedPalette<U>& palette,
                      MaskPixels mask, const FieldWidths& widths, std::uint8_t* body) {
    BitPacker packer(body);
    for (const U key : palette.keys) put_palette_value(packer, static_cast<U>(key ^ palette.flip));
    WideRunPacker<U>(packer, table, palette, mask, widths).pack([](std::size_t, BitPacker&) {});
    packer.flush();
}

template <class U>
BlockHead find_block_head(const WideRunTable<U>& table, const FieldWidths& widths) {
    const EntryLayout& layout = table.layout();
    BlockHead head{0, 0, true};
    typename ChunkedArray<std::uint64_t>::Cursor entry(table.entries());
    bool after_step_only = false;  // the entry before carries a row step only
    for (const std::size_t entries = table.entries().size(); head.entries < entries;
         ++head.entries, entry.advance()) {
        const std::uint64_t step = layout.step(*entry);
        // Rows start where the packer calls at_row_start: at the first of
        // the entries that step to a row, never between them.
        if (step != 0 && !after_step_only && head.bits >= kHeadBits) {
            head.whole_block = false;
            return head;
        }
        head.bits += widths.line_count * step;  // fits: steps add up to the block's rows
        const bool stores_run = layout.length(*entry) != 0;
        if (stores_run) head.bits += widths.changed_run_bits;
        after_step_only = !stores_run;
    }
    head.bits = table_body_bits(table, widths);
    return head;
}

// Packs a later block's table into `body` from bit `first_bit` on, its head
// into the bytes returned, which belong at the body's byte `at`.
template <class U>
HeadBytes pack_later_block(const WideRunTable<U>& table, const IndexedPalette<U>& palette,
                           MaskPixels mask, const FieldWidths& widths, std::uint8_t* body,
                           std::uint64_t first_bit) {
    const BlockHead head = find_block_head(table, widths);
    return pack_later_block_at(body, first_bit, head, [&](BitPacker& packer, auto&& into_body) {
        WideRunPacker<U>(packer, table, palette, mask, widths)
            .pack([&](std::size_t entry, BitPacker& at) {
                if (!head.whole_block && entry == head.entries) into_body(at);
            });
    });
}

}  // namespace wide_encode
}  // namespace KORVANE_KERNEL_NAMESPACE
}  // namespace korvane
