// The wide encoder's second pass: each row block's run table, its values
// already palette indices (wide_palette.hpp), into body fields.
//
// Blocks are packed at once, each on its own thread, at the bit offset the
// blocks before it end at, as the 8-bit encoder packs (block_packing.hpp):
// the packer stores 8 bytes at a time past its position, so a later block
// packs its head, its fields up to the first row start at least kHeadBits
// into the block, into a buffer of its own, ORed into the body once every
// block is done, and the rest in place, clear of every byte its neighbour
// stores to.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <stdexcept>
#include <vector>

#include "codec/dispatch/kernel_namespace.hpp"
#include "codec/encode/bit_packer.hpp"
#include "codec/encode/wide_run_table.hpp"
#include "codec/format/header.hpp"

namespace korvane::inline KORVANE_KERNEL_NAMESPACE::wide_encode {

// How far into a block the packing goes in place: the block before stores
// at most 8 bytes from the byte its last field ends in.
inline constexpr std::uint64_t kWideHeadBits = 64;

// The widths of the body's fields, from the header.
struct FieldWidths {
    unsigned symbol;
    unsigned count;
    unsigned line_count;

    explicit FieldWidths(const Header& header) noexcept
        : symbol(header.symbol_bit_width),
          count(header.count_bit_width),
          line_count(header.line_count_bit_width) {}

    std::uint64_t first_row_run() const noexcept { return std::uint64_t{symbol} + count; }
    std::uint64_t changed_run() const noexcept { return std::uint64_t{symbol} + 2 * count; }
};

inline std::uint64_t checked_bits(std::uint64_t items, std::uint64_t bits_each) {
    std::uint64_t bits = 0;
    if (__builtin_mul_overflow(items, bits_each, &bits)) {
        throw std::length_error("Mask body outgrows 64-bit offsets");
    }
    return bits;
}

inline std::uint64_t checked_sum(std::uint64_t a, std::uint64_t b) {
    std::uint64_t sum = 0;
    if (__builtin_add_overflow(a, b, &sum)) {
        throw std::length_error("Mask body outgrows 64-bit offsets");
    }
    return sum;
}

// Body bits of a table's rows: its line counts and runs, without the
// palette.
template <class U>
std::uint64_t table_body_bits(const RunTable<U>& table, const FieldWidths& widths) {
    const RunTotals& totals = table.totals();
    return checked_sum(checked_sum(checked_bits(table.rows().size(), widths.line_count),
                                   checked_bits(totals.first_row_runs, widths.first_row_run())),
                       checked_bits(totals.changed_runs, widths.changed_run()));
}

template <class U>
class WideRunPacker {
public:
    WideRunPacker(BitPacker& packer, const RunTable<U>& table, const FieldWidths& widths) noexcept
        : packer_(packer),
          table_(table),
          layout_(table.layout()),
          widths_(widths),
          joined_first_(widths.first_row_run() <= BitPacker::kMaxPutBits),
          joined_changed_(widths.changed_run() <= BitPacker::kMaxPutBits) {}

    // The table's rows: row 0's if it has it, then every later row.
    // `at_row_start(i)` is called before each later row with entries (and
    // the rows without any before it) with the index of its first entry.
    template <class AtRowStart>
    void pack(AtRowStart&& at_row_start) {
        using EntryCursor = typename ChunkedArray<std::uint64_t>::Cursor;
        using IndexCursor = typename ChunkedArray<U>::Cursor;
        const std::size_t entries = table_.entries().size();
        EntryCursor entry(table_.entries());
        IndexCursor index(table_.values());
        std::size_t i = 0;
        // The last row packed, or the row before the table's.
        std::uint64_t row = table_.rows().begin == 0 ? 0 : table_.rows().begin - 1;
        if (table_.rows().begin == 0) {
            const std::uint64_t runs = table_.totals().first_row_runs;
            packer_.put(runs, widths_.line_count);
            for (; i < runs; ++i, entry.advance(), index.advance()) {
                put_first_row_run(*index, layout_.length(*entry));
            }
        }
        while (i < entries) {
            at_row_start(i);
            std::uint64_t target = row;
            // Step-only entries, then the first run of the next row with runs.
            while (layout_.length(*entry) == 0) {
                target += layout_.step(*entry);
                ++i, entry.advance(), index.advance();
            }
            target += layout_.step(*entry);
            put_empty_rows(target - row - 1);
            EntryCursor ahead = entry;
            std::size_t end = i + 1;
            for (ahead.advance(); end < entries && layout_.step(*ahead) == 0; ahead.advance()) {
                ++end;
            }
            packer_.put(end - i, widths_.line_count);
            for (; i < end; ++i, entry.advance(), index.advance()) {
                put_changed_run(layout_.skip(*entry), *index, layout_.length(*entry));
            }
            row = target;
        }
        put_empty_rows(table_.rows().end - 1 - row);
    }

private:
    void put_first_row_run(std::uint64_t index, std::uint64_t length) noexcept {
        if (joined_first_) {
            packer_.put(index | (length << widths_.symbol), widths_.symbol + widths_.count);
        } else {
            packer_.put(index, widths_.symbol);
            packer_.put(length, widths_.count);
        }
    }

    void put_changed_run(std::uint64_t skip, std::uint64_t index, std::uint64_t length) noexcept {
        if (joined_changed_) {
            packer_.put(
                skip | (index << widths_.count) | (length << (widths_.count + widths_.symbol)),
                widths_.symbol + 2 * widths_.count);
        } else {
            packer_.put(skip, widths_.count);
            packer_.put(index, widths_.symbol);
            packer_.put(length, widths_.count);
        }
    }

    // Rows without changed runs: a line count of 0 each, which the zeroed
    // buffer already holds.
    void put_empty_rows(std::uint64_t rows) noexcept {
        packer_.put_zeros(rows * widths_.line_count);  // fits: counted in table_body_bits
    }

    BitPacker& packer_;
    const RunTable<U>& table_;
    const EntryLayout& layout_;
    FieldWidths widths_;
    bool joined_first_;
    bool joined_changed_;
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

// Packs the palette (its keys unflipped by `flip`) and the first block's
// table into `body` from bit 0 on.
template <class U>
void pack_first_block(const RunTable<U>& table, std::span<const U> palette, U flip,
                      const FieldWidths& widths, std::uint8_t* body) {
    BitPacker packer(body);
    for (const U key : palette) put_palette_value(packer, static_cast<U>(key ^ flip));
    WideRunPacker<U>(packer, table, widths).pack([](std::size_t) {});
    packer.flush();
}

// Where a later block's head ends.
struct WideBlockHead {
    std::size_t entries;  // entries packed into the head
    std::uint64_t bits;   // bits packed into the head
    bool whole_block;     // the block is all head: it never reaches kWideHeadBits at a row start
};

template <class U>
WideBlockHead find_block_head(const RunTable<U>& table, const FieldWidths& widths) {
    const EntryLayout& layout = table.layout();
    WideBlockHead head{0, 0, true};
    typename ChunkedArray<std::uint64_t>::Cursor entry(table.entries());
    bool after_step_only = false;  // the entry before carries a row step only
    for (const std::size_t entries = table.entries().size(); head.entries < entries;
         ++head.entries, entry.advance()) {
        const std::uint64_t step = layout.step(*entry);
        // Rows start where the packer calls at_row_start: at the first of
        // the entries that step to a row, never between them.
        if (step != 0 && !after_step_only && head.bits >= kWideHeadBits) {
            head.whole_block = false;
            return head;
        }
        head.bits += widths.line_count * step;  // fits: steps add up to the block's rows
        const bool stores_run = layout.length(*entry) != 0;
        if (stores_run) head.bits += widths.changed_run();
        after_step_only = !stores_run;
    }
    head.bits = table_body_bits(table, widths);
    return head;
}

// A later block's head: bytes to OR into the body from byte `at` on.
struct WideHeadBytes {
    std::size_t at = 0;
    std::vector<std::uint8_t> bytes;
};

// Packs a later block's table into `body` from bit `first_bit` on, its head
// into the bytes returned, which belong at the body's byte `at`.
template <class U>
WideHeadBytes pack_later_block(const RunTable<U>& table, const FieldWidths& widths,
                               std::uint8_t* body, std::uint64_t first_bit) {
    const WideBlockHead head = find_block_head(table, widths);
    const auto phase = static_cast<unsigned>(first_bit % 8);
    const auto head_bytes = static_cast<std::size_t>((phase + head.bits + 7) / 8);
    WideHeadBytes out{static_cast<std::size_t>(first_bit / 8),
                      std::vector<std::uint8_t>(head_bytes + BitPacker::kStoreRoom)};
    BitPacker packer(out.bytes.data(), phase);
    WideRunPacker<U>(packer, table, widths).pack([&](std::size_t entry) {
        // The rest goes straight into the body.
        if (!head.whole_block && entry == head.entries) {
            packer.move_to(body + out.at + packer.complete_bytes());
        }
    });
    packer.flush();
    out.bytes.resize(head.whole_block ? head_bytes
                                      : static_cast<std::size_t>(head.bits + phase) / 8);
    return out;
}

// ORs a later block's head into the body.
inline void add_head(const WideHeadBytes& head, std::uint8_t* body) noexcept {
    std::uint8_t* const at = body + head.at;
    for (std::size_t i = 0; i < head.bytes.size(); ++i) at[i] |= head.bytes[i];
}

}  // namespace korvane::inline KORVANE_KERNEL_NAMESPACE::wide_encode
