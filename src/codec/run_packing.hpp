// The encoder's second pass: the run table's entries into body fields.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "codec/bit_packer.hpp"
#include "codec/header.hpp"
#include "codec/run_table.hpp"

namespace korvane {

// Palette position of each pixel value present in the mask.
using PaletteIndex = std::array<std::uint8_t, 256>;

// Number of body bits for the table's runs under the widths of `header`.
inline std::uint64_t packed_body_bits(const RunTable& table, const Header& header) {
    const RunTotals& totals = table.totals();
    const std::uint64_t symbol = header.symbol_bit_width;
    const std::uint64_t count = header.count_bit_width;
    return std::uint64_t{header.unique_symbols_count} * kPaletteEntryBits +
           std::uint64_t{table.height()} * header.line_count_bit_width +
           totals.first_row_runs * (symbol + count) + totals.changed_runs * (2 * count + symbol);
}

class RunPacker {
public:
    RunPacker(BitPacker& packer, const EntryLayout& layout, const PaletteIndex& index,
              const Header& header) noexcept
        : packer_(packer),
          layout_(layout),
          index_(index),
          symbol_bits_(header.symbol_bit_width),
          count_bits_(header.count_bit_width),
          line_count_bits_(header.line_count_bit_width) {}

    // Row 0 and then every later row, from the table's entries.
    void pack(const RunTable& table) {
        std::uint64_t first_row_left = table.totals().first_row_runs;
        packer_.put(first_row_left, line_count_bits_);
        table.entries().for_each_span([&](std::span<const std::uint64_t> entries) {
            const std::size_t first = static_cast<std::size_t>(std::min<std::uint64_t>(first_row_left, entries.size()));
            pack_first_row_runs(entries.first(first));
            first_row_left -= first;
            pack_changed_runs(entries.subspan(first));
        });
        close_row();
        packer_.put_zeros(std::uint64_t{line_count_bits_} * (table.height() - 1 - row_));
    }

private:
    std::uint64_t value_index(std::uint64_t entry) const noexcept { return index_[entry & 0xFF]; }
    std::uint64_t skip(std::uint64_t entry) const noexcept {
        return (entry >> 8) & layout_.edge_mask;
    }
    std::uint64_t length(std::uint64_t entry) const noexcept {
        return (entry >> layout_.length_shift) & layout_.edge_mask;
    }

    // The loops below work on local copies of the packer and the widths:
    // the packer's byte stores may alias any member, which would otherwise
    // be reloaded from memory for every run.
    void pack_first_row_runs(std::span<const std::uint64_t> entries) {
        BitPacker packer = packer_;
        const EntryLayout layout = layout_;
        const std::uint8_t* const index = index_.data();
        const unsigned symbol_bits = symbol_bits_;
        const unsigned run_bits = symbol_bits_ + count_bits_;  // at most 8 + 31
        for (const std::uint64_t entry : entries) {
            const std::uint64_t run_length = (entry >> layout.length_shift) & layout.edge_mask;
            packer.put(index[entry & 0xFF] | (run_length << symbol_bits), run_bits);
        }
        packer_ = packer;
    }

    void pack_changed_runs(std::span<const std::uint64_t> entries) {
        if (2 * count_bits_ + symbol_bits_ <= BitPacker::kMaxPutBits) {
            pack_changed_runs<true>(entries);
        } else {
            pack_changed_runs<false>(entries);
        }
    }

    template <bool kOnePut>
    void pack_changed_runs(std::span<const std::uint64_t> entries) {
        const std::uint64_t* next = entries.data();
        const std::uint64_t* const end = next + entries.size();
        while (next != end) {
            const std::uint64_t step = *next >> layout_.step_shift;
            if (step != 0) start_row(step);
            if (((*next >> layout_.length_shift) & layout_.edge_mask) == 0) {
                ++next;  // a row step only: that row has no runs of its own
                continue;
            }
            const std::uint64_t* const row_end = pack_row_runs<kOnePut>(next, end);
            row_runs_ += static_cast<std::uint64_t>(row_end - next);
            next = row_end;
        }
    }

    // Packs the runs from `next` (the first may carry a row step) up to the
    // next entry that does, and returns where it stopped. Works on local copies of the
    // packer and the widths: the packer's byte stores may alias any member,
    // which would otherwise be reloaded for every run.
    template <bool kOnePut>
    const std::uint64_t* pack_row_runs(const std::uint64_t* next, const std::uint64_t* end) {
        BitPacker packer = packer_;
        const std::uint8_t* const index = index_.data();
        const unsigned step_shift = layout_.step_shift;
        const unsigned entry_length_shift = layout_.length_shift;
        const std::uint64_t edge_mask = layout_.edge_mask;
        const unsigned count_bits = count_bits_;
        const unsigned length_shift = count_bits + symbol_bits_;
        const unsigned run_bits = length_shift + count_bits;
        const std::uint64_t* entry = next;
        do {
            const std::uint64_t e = *entry;
            const std::uint64_t run_length = (e >> entry_length_shift) & edge_mask;
            const std::uint64_t head =
                ((e >> 8) & edge_mask) | (std::uint64_t{index[e & 0xFF]} << count_bits);
            if constexpr (kOnePut) {
                packer.put(head | (run_length << length_shift), run_bits);
            } else {
                packer.put(head, length_shift);
                packer.put(run_length, count_bits);
            }
            ++entry;
        } while (entry != end && (*entry >> step_shift) == 0);
        packer_ = packer;
        return entry;
    }

    // Ends the current row, writes the run counts (0) of the rows without
    // entries, and leaves room for the count of row row_ + step.
    void start_row(std::uint64_t step) {
        close_row();
        packer_.put_zeros(std::uint64_t{line_count_bits_} * (step - 1));
        row_ += step;
        count_position_ = packer_.position();
        packer_.put_zeros(line_count_bits_);
    }

    void close_row() {
        if (row_ > 0 && row_runs_ > 0) packer_.patch(count_position_, row_runs_);
        row_runs_ = 0;
    }

    BitPacker& packer_;
    const EntryLayout& layout_;
    const PaletteIndex& index_;
    unsigned symbol_bits_;
    unsigned count_bits_;
    unsigned line_count_bits_;
    std::uint64_t row_ = 0;             // row receiving runs
    std::uint64_t row_runs_ = 0;        // runs packed for it so far (rows >= 1)
    std::uint64_t count_position_ = 0;  // where its run count goes
};

}  // namespace korvane
