// The encoder's second pass: the run table's entries into body fields.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "codec/dispatch/kernel_namespace.hpp"
#include "codec/encode/bit_packer.hpp"
#include "codec/encode/palette.hpp"
#include "codec/encode/run_fields.hpp"
#include "codec/encode/run_table.hpp"
#include "codec/format/header.hpp"

namespace korvane {
inline namespace KORVANE_KERNEL_NAMESPACE {

// True when every palette index equals its pixel value.
inline bool palette_is_identity(const std::vector<std::uint32_t>& palette) noexcept {
    return !palette.empty() && palette.back() + 1 == palette.size();
}

// Number of body bits for the table's rows under the widths of `header`.
// Unchecked, as no sum of a table's bits can overflow: a table holds rows
// narrower than kMaxTableWidth (2^24), at most kMaxMaskHeight of them, so
// fewer than 2^56 runs of at most 8 + 2 * 24 bits (a palette index, then a
// skip and a length below 2^24 each) and at most 2^32 line counts of 24
// bits: below 2^62 + 2^37 bits, and 2^11 more for the palette. Blocks of
// rows (block_first_bits) split the same rows, so their sum shares the
// bound.
inline std::uint64_t table_body_bits(const RunTable& table, const Header& header) {
    const RunTotals& totals = table.totals();
    const std::uint64_t symbol = header.symbol_bit_width;
    const std::uint64_t count = header.count_bit_width;
    return std::uint64_t{table.rows().size()} * header.line_count_bit_width +
           totals.first_row_runs * (symbol + count) + totals.changed_runs * (2 * count + symbol);
}

inline std::uint64_t palette_bits(const Header& header) {
    return std::uint64_t{header.unique_symbols_count} * kPaletteEntryBits;
}

// Number of body bits for a table of the whole mask.
inline std::uint64_t packed_body_bits(const RunTable& table, const Header& header) {
    return palette_bits(header) + table_body_bits(table, header);
}

class RunPacker {
public:
    // `identity` tells that every palette index equals its pixel value.
    RunPacker(BitPacker& packer, const ValueEntryLayout& layout, const PaletteIndex& index,
              bool identity, const Header& header) noexcept
        : packer_(packer),
          layout_(layout),
          index_(index),
          identity_(identity),
          symbol_bits_(header.symbol_bit_width),
          count_bits_(header.count_bit_width),
          line_count_bits_(header.line_count_bit_width) {}

    // The table's rows, from its entries: row 0 (if it has it) and every
    // later row.
    void pack(const RunTable& table) {
        start(table);
        table.entries().for_each_span(
            [&](std::span<const std::uint64_t> entries) { pack_entries(entries); });
        finish(table);
    }

    // pack() in steps, for a caller that moves the packer to another buffer
    // on the way: start(), then pack_entries() for the table's entries in
    // order, in any pieces, then finish(). Between pieces, close_row()
    // completes every field so far; a piece that starts a row may then go
    // on in another buffer.
    void start(const RunTable& table) {
        first_row_left_ = table.totals().first_row_runs;
        if (table.rows().begin == 0) {
            packer_.put(first_row_left_, line_count_bits_);
        } else {
            rows_.row = table.rows().begin - 1;  // where the table's row steps count from
        }
    }

    void pack_entries(std::span<const std::uint64_t> entries) {
        const std::size_t first =
            static_cast<std::size_t>(std::min<std::uint64_t>(first_row_left_, entries.size()));
        pack_first_row_runs(entries.first(first));
        first_row_left_ -= first;
        pack_changed_runs(entries.subspan(first));
    }

    void close_row() noexcept { rows_.close(packer_); }

    void finish(const RunTable& table) {
        rows_.close(packer_);
        packer_.put_zeros(std::uint64_t{line_count_bits_} * (table.rows().end - 1 - rows_.row));
    }

private:
    // The loops below work on local copies of the packer and the widths:
    // the packer's byte stores may alias any member, which would otherwise
    // be reloaded from memory for every run.
    void pack_first_row_runs(std::span<const std::uint64_t> entries) {
        BitPacker packer = packer_;
        const ValueEntryLayout layout = layout_;
        const std::uint8_t* const index = index_.data();
        const unsigned symbol_bits = symbol_bits_;
        const unsigned run_bits = symbol_bits_ + count_bits_;  // at most 8 + 31
        if (identity_) {
            const run_fields::Gather gather(layout.edge_bits, 0, symbol_bits, count_bits_);
            for (const std::uint64_t entry : entries) {
                packer.put(run_fields::gather(entry, gather), run_bits);
            }
        } else {
            for (const std::uint64_t entry : entries) {
                const std::uint64_t run_length = (entry >> layout.length_shift) & layout.edge_mask;
                const std::uint64_t value = (entry >> layout.edge_bits) & 0xFF;
                packer.put(index[value] | (run_length << symbol_bits), run_bits);
            }
        }
        packer_ = packer;
    }

    // How the fields of a changed run are put.
    enum class RunPut {
        gathered,  // one put, fields gathered from the entry (identity palette)
        one,       // one put, index looked up
        two,       // fields too wide for one put
    };

    void pack_changed_runs(std::span<const std::uint64_t> entries) {
        const unsigned run_bits = 2 * count_bits_ + symbol_bits_;
        if (run_bits > BitPacker::kMaxPutBits) {
            pack_changed_runs<RunPut::two, 1>(entries);
        } else if (identity_) {
            pack_changed_runs<RunPut::gathered>(entries, run_bits);
        } else {
            pack_changed_runs<RunPut::one>(entries, run_bits);
        }
    }

    // Runs whose fields fit one put several times over go in groups: the
    // packer's bit position is one long chain of dependent instructions,
    // which a group crosses once.
    template <RunPut kPut>
    void pack_changed_runs(std::span<const std::uint64_t> entries, unsigned run_bits) {
        switch (std::min(BitPacker::kMaxPutBits / run_bits, kMaxGroup)) {
            case 1:
                return pack_changed_runs<kPut, 1>(entries);
            case 2:
                return pack_changed_runs<kPut, 2>(entries);
            case 3:
                return pack_changed_runs<kPut, 3>(entries);
            default:
                return pack_changed_runs<kPut, 4>(entries);
        }
    }
    static constexpr unsigned kMaxGroup = 4;

    // Rows go by in a few runs each on most masks, so nothing is set up per
    // row: the packer, the row's bookkeeping and the field layout stay in
    // locals for the whole span (the packer's byte stores may alias any
    // member, which would otherwise be reloaded for every run).
    template <RunPut kPut, unsigned kGroup>
    void pack_changed_runs(std::span<const std::uint64_t> entries) {
        BitPacker packer = packer_;
        RowCursor rows = rows_;
        const ChangedRunFields<kPut> fields(layout_, index_.data(), symbol_bits_, count_bits_);
        const unsigned step_shift = layout_.step_shift;
        const std::uint64_t length_bits = layout_.edge_mask << layout_.length_shift;
        const unsigned line_count_bits = line_count_bits_;
        const std::uint64_t* next = entries.data();
        const std::uint64_t* const end = next + entries.size();
        while (next != end) {
            const std::uint64_t step = *next >> step_shift;
            if (step != 0) rows.start(packer, step, line_count_bits);
            if ((*next & length_bits) == 0) {
                ++next;  // a row step only: that row has no runs of its own
                continue;
            }
            const std::uint64_t* const row_end =
                pack_row_runs<kPut, kGroup>(packer, fields, step_shift, next, end);
            rows.runs += static_cast<std::uint64_t>(row_end - next);
            next = row_end;
        }
        packer_ = packer;
        rows_ = rows;
    }

    // The body fields of one changed run, from its entry.
    template <RunPut kPut>
    struct ChangedRunFields {
        ChangedRunFields(const ValueEntryLayout& layout, const std::uint8_t* palette_index,
                         unsigned symbol_bits, unsigned count_width) noexcept
            : index(palette_index),
              edge_bits(layout.edge_bits),
              entry_length_shift(layout.length_shift),
              edge_mask(layout.edge_mask),
              count_bits(count_width),
              length_shift(count_width + symbol_bits),
              run_bits(length_shift + count_width),
              gather(layout.edge_bits, count_width, symbol_bits, count_width) {}

        // Skip and symbol, the run's low `length_shift` bits.
        std::uint64_t head(std::uint64_t e) const noexcept {
            return (e & edge_mask) | (std::uint64_t{index[(e >> edge_bits) & 0xFF]} << count_bits);
        }
        std::uint64_t length(std::uint64_t e) const noexcept {
            return (e >> entry_length_shift) & edge_mask;
        }
        // All of the run's `run_bits` bits (not for RunPut::two).
        std::uint64_t all(std::uint64_t e) const noexcept {
            if constexpr (kPut == RunPut::gathered) {
                return run_fields::gather(e, gather);
            } else {
                return head(e) | (length(e) << length_shift);
            }
        }

        const std::uint8_t* index;
        unsigned edge_bits;
        unsigned entry_length_shift;
        std::uint64_t edge_mask;
        unsigned count_bits;
        unsigned length_shift;
        unsigned run_bits;
        run_fields::Gather gather;
    };

    // Packs the runs from `next` (the first may carry a row step) up to the
    // next entry that does, and returns where it stopped.
    template <RunPut kPut, unsigned kGroup>
    static const std::uint64_t* pack_row_runs(BitPacker& packer,
                                              const ChangedRunFields<kPut>& fields,
                                              unsigned step_shift, const std::uint64_t* next,
                                              const std::uint64_t* end) noexcept {
        const auto put_one = [&](std::uint64_t e) {
            if constexpr (kPut == RunPut::two) {
                packer.put(fields.head(e), fields.length_shift);
                packer.put(fields.length(e), fields.count_bits);
            } else {
                packer.put(fields.all(e), fields.run_bits);
            }
        };
        const std::uint64_t* entry = next;
        put_one(*entry++);
        if constexpr (kGroup > 1) {
            // Whole groups while the row goes on past them.
            for (auto groups = (end - entry) / kGroup; groups > 0; --groups) {
                std::uint64_t steps = 0;
                for (unsigned j = 0; j < kGroup; ++j) steps |= entry[j];
                if ((steps >> step_shift) != 0) break;
                // Last run first, each shifted up by one run's bits: one
                // shift amount for all, where a register is short.
                std::uint64_t group = fields.all(entry[kGroup - 1]);
                for (unsigned j = kGroup - 1; j-- > 0;) {
                    group = (group << fields.run_bits) | fields.all(entry[j]);
                }
                packer.put(group, kGroup * fields.run_bits);
                entry += kGroup;
            }
        }
        while (entry != end && (*entry >> step_shift) == 0) put_one(*entry++);
        return entry;
    }

    // The later row receiving runs, and where its run count goes.
    struct RowCursor {
        std::uint64_t row = 0;
        std::uint64_t runs = 0;  // packed for it so far (rows >= 1)
        std::uint64_t count_position = 0;

        // Ends the current row, writes the run counts (0) of the rows
        // without entries, and leaves room for the count of row + step.
        // Inlined: it runs once per row, and a call costs about as much.
        [[gnu::always_inline]] void start(BitPacker& packer, std::uint64_t step,
                                          unsigned line_count_bits) noexcept {
            close(packer);
            packer.put_zeros(std::uint64_t{line_count_bits} * (step - 1));
            row += step;
            count_position = packer.position();
            packer.put_zeros(line_count_bits);
        }

        void close(BitPacker& packer) noexcept {
            if (row > 0 && runs > 0) packer.patch(count_position, runs);
            runs = 0;
        }
    };

    BitPacker& packer_;
    const ValueEntryLayout& layout_;
    const PaletteIndex& index_;
    bool identity_;
    unsigned symbol_bits_;
    unsigned count_bits_;
    unsigned line_count_bits_;
    std::uint64_t first_row_left_ = 0;  // row 0's runs still to pack
    RowCursor rows_;
};

}  // namespace KORVANE_KERNEL_NAMESPACE
}  // namespace korvane
