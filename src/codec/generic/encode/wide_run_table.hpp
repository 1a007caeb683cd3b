// The wide encoder's one pass over the pixels: every stored run as a 64-bit
// entry and a value, with the totals that fix the three field widths.
//
// Entries as entry_layout.hpp lays them out, without the value, which is
// kept beside them: the table costs 8 bytes and a value per stored run
// whatever the height (a step that outgrows its bits, possible only for
// rows of 2^28 pixels and more, takes extra entries).
//
// Once the palette is known, the packer finds each run's palette index from
// its index key (IndexKey): the stored value itself where it is at most 32
// bits wide. A 64-bit value gives way to a 32-bit key (wide_palette.hpp),
// so that a table costs at most 12 bytes a run from then on.
//
// Each pixel's changed flag comes from one load (wide_edges.hpp) and a
// run's value from one more: another thread writing the mask meanwhile
// changes which runs are found and what they hold, never their consistency.
//
// A table covers one block of rows (row_blocks.hpp): a block after the first
// compares its first row with the row above it, and counts its row steps
// from that row on, so that blocks are built on threads of their own and
// written one after another give the body one table over all rows gives.
//
// Compiled in each kernel set, over that set's row comparisons.
#pragma once

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <span>
#include <type_traits>

#include "codec/generic/encode/entry_layout.hpp"
#include "codec/generic/encode/wide_edges.hpp"
#include "codec/interface/row_blocks.hpp"
#include "codec/platform/kernel_namespace.hpp"
#include "codec/storage/chunked_array.hpp"

namespace korvane {
inline namespace KORVANE_KERNEL_NAMESPACE {
namespace wide_encode {

using wide::ChunkedArray;

template <class U>
using IndexKey = std::conditional_t<(sizeof(U) > 4), std::uint32_t, U>;

struct WideRunTotals {
    std::uint64_t first_row_runs = 0;
    std::uint64_t changed_runs = 0;
    // Every run's length ORed, unchanged stretches of later rows included:
    // its bit width is the longest run's, all the count field needs.
    std::uint64_t run_lengths = 0;
    std::uint64_t most_row_runs = 0;  // unchanged stretches included

    // Adds the totals of the rows that follow these.
    void add_following(const WideRunTotals& later) noexcept {
        changed_runs += later.changed_runs;
        run_lengths |= later.run_lengths;
        most_row_runs = std::max(most_row_runs, later.most_row_runs);
    }
};

template <class U>
inline U load_value(const std::uint8_t* at) noexcept {
    U value;
    std::memcpy(&value, at, sizeof value);
    return value;
}

template <class U>
class WideRunTable {
public:
    // `flip` is XORed into values to give the keys whose least and most
    // are kept (the palette's order).
    // The table of `rows` of the mask at `pixels` (all rows, of `width`
    // values each).
    WideRunTable(const std::uint8_t* pixels, std::size_t width, RowRange rows,
                 std::uint64_t step_limit, U flip)
        : layout_(width, step_limit, 0),
          width_(width),
          rows_(rows),
          last_row_(rows.begin == 0 ? 0 : rows.begin - 1),
          flip_(flip) {
        std::size_t r = rows.begin;
        if (r == 0 && r < rows.end) {
            scan_first_row(pixels);
            ++r;
        }
        for (; r < rows.end; ++r) {
            const std::uint8_t* row = pixels + r * width * sizeof(U);  // fits: the mask's bytes
            scan_changed_row(row, row - width * sizeof(U), r);
        }
    }

    // The rows the table covers; its first entry's step counts from the row
    // before them (from row 0 for the first block).
    RowRange rows() const noexcept { return rows_; }

    const EntryLayout& layout() const noexcept { return layout_; }
    // The least and the most key of the stored runs' values.
    U least_key() const noexcept { return least_key_; }
    U most_key() const noexcept { return most_key_; }
    const WideRunTotals& totals() const noexcept { return totals_; }
    ChunkedArray<std::uint64_t>& entries() noexcept { return entries_; }
    const ChunkedArray<std::uint64_t>& entries() const noexcept { return entries_; }
    // One per entry; step-only entries hold 0.
    ChunkedArray<U>& values() noexcept { return values_; }
    const ChunkedArray<U>& values() const noexcept { return values_; }
    // One per entry as well once filled: the values themselves where they
    // serve as keys, otherwise an array of their own.
    ChunkedArray<IndexKey<U>>& index_keys() noexcept {
        if constexpr (std::is_same_v<IndexKey<U>, U>) {
            return values_;
        } else {
            return keys_;
        }
    }
    const ChunkedArray<IndexKey<U>>& index_keys() const noexcept {
        return const_cast<WideRunTable&>(*this).index_keys();
    }

private:
    // Appends an entry; the caller notes the value's key.
    [[gnu::always_inline]] void add(const EntryLayout& layout, std::uint64_t step,
                                    std::uint64_t skip, std::uint64_t length, U value) {
        if (step > layout.max_step) [[unlikely]]
            step = add_step_entries(step);
        entries_.push_back(skip | (length << layout.length_shift) | (step << layout.step_shift));
        values_.push_back(value);
    }

    void note_key(U value) noexcept {
        const auto key = static_cast<U>(value ^ flip_);
        least_key_ = std::min(least_key_, key);
        most_key_ = std::max(most_key_, key);
    }

    // Step-only entries for all but the last max_step rows of `step`; returns
    // the rows left for the entry that follows.
    [[gnu::noinline]] std::uint64_t add_step_entries(std::uint64_t step) {
        while (step > layout_.max_step) {
            entries_.push_back(layout_.max_step << layout_.step_shift);
            values_.push_back(U{0});
            step -= layout_.max_step;
        }
        return step;
    }

    void note_row(std::uint64_t runs) noexcept {
        totals_.most_row_runs = std::max(totals_.most_row_runs, runs);
    }
    void note_length(std::uint64_t length) noexcept { totals_.run_lengths |= length; }

    static U at(const std::uint8_t* row, std::size_t c) noexcept {
        return load_value<U>(row + c * sizeof(U));
    }

    // The first row's pixels compared a block at a time where it holds still:
    // 32 bytes, two vector compares on any x86-64.
    static constexpr std::size_t kBlockBytes = 32;
    static constexpr std::size_t kBlockValues = kBlockBytes / sizeof(U);

    void scan_first_row(const std::uint8_t* row) {
        std::size_t c = 0;
        while (c < width_) {
            const U value = at(row, c);
            const std::size_t start = c++;
            // A block equal to itself one pixel on holds `value` throughout.
            while (c + kBlockValues <= width_ &&
                   std::memcmp(row + (c - 1) * sizeof(U), row + c * sizeof(U), kBlockBytes) == 0) {
                c += kBlockValues;
            }
            while (c < width_ && at(row, c) == value) ++c;
            add_first_row_run(c - start, value);
        }
        note_row(totals_.first_row_runs);
    }

    void add_first_row_run(std::uint64_t length, U value) {
        add(layout_, 0, 0, length, value);
        note_key(value);
        note_length(length);
        ++totals_.first_row_runs;
    }

    // What a row's scan gathers, kept apart from the table's members until
    // the row ends, so that it stays in registers while entries are stored.
    struct RowScan {
        EntryLayout layout;
        U flip;
        std::uint64_t step;  // of the row's first entry
        std::uint64_t all_runs = 0;
        std::uint64_t changed_runs = 0;
        std::uint64_t lengths = 0;   // ORed, as WideRunTotals::run_lengths
        std::size_t stored_end = 0;  // end of the last changed run
        U least_key = std::numeric_limits<U>::max();
        U most_key = 0;
    };

    // Changed runs: maximal runs of pixels that differ from the pixel above
    // and share one value. Unchanged stretches count as runs for the widths.
    // The row's whole blocks are compared with the row above a segment at a
    // time without a branch, and only the blocks that differ, or follow a
    // run still open, are read again for their flags: a branch per block on
    // whether it changed is mispredicted at every stretch's ends, and label
    // maps change a third to four fifths of their blocks. A block left out
    // is unchanged as its comparison saw it; a scanned block's flags alone
    // decide whether the block after it is scanned too. The flags' run
    // starts and ends are listed first and turned into entries a slice at a
    // time: a loop over each block's few events would leave its exit to the
    // branch predictor once per block.
    void scan_changed_row(const std::uint8_t* row, const std::uint8_t* above, std::size_t r) {
        const std::size_t width = width_;  // a local: the table's stores may alias members
        RowScan scan{layout_, flip_, r - last_row_};
        RowEdges edges{edges_->starts, edges_->ends};
        const std::size_t whole = width / kWideBlock;
        for (std::size_t first = 0; first < whole; first += kSegmentBlocks) {
            const std::size_t blocks = std::min(kSegmentBlocks, whole - first);
            scan_segment(scan, row, above, first * kWideBlock, blocks, edges);
        }
        const std::size_t tail = whole * kWideBlock;
        if (tail < width) {
            add_block_edges(scan, row,
                            wide_edges::partial_block_flags<U>(row, above, tail, width - tail),
                            tail, width - tail, edges);
        }
        if (edges.open) edges.ends[edges.listed_ends++] = static_cast<std::uint32_t>(width);
        add_runs(scan, row, edges.listed_ends);
        if (width > scan.stored_end) {
            ++scan.all_runs;
            scan.lengths |= width - scan.stored_end;
        }
        finish_row(scan, r);
    }

    static constexpr std::size_t kWideBlock = wide_edges::kWideBlock;
    // Blocks compared before any is scanned: one bit each in a 64-bit word.
    static constexpr std::size_t kSegmentBlocks = 64;

    // The edges listed so far in the row, and whether the column before the
    // next block is changed, in a run still open.
    struct RowEdges {
        std::uint32_t* starts;
        std::uint32_t* ends;
        std::size_t listed_starts = 0;
        std::size_t listed_ends = 0;
        bool open = false;
    };

    // The `blocks` whole blocks from column `from` on.
    void scan_segment(RowScan& scan, const std::uint8_t* row, const std::uint8_t* above,
                      std::size_t from, std::size_t blocks, RowEdges& edges) {
        std::uint64_t differ = 0;
        for (std::size_t b = 0; b < blocks; ++b) {
            const std::size_t at = (from + b * kWideBlock) * sizeof(U);
            differ |= std::uint64_t{wide_edges::block_differs<U>(row + at, above + at)} << b;
        }
        std::uint64_t to_scan = differ | std::uint64_t{edges.open};
        std::size_t next = 0;  // the block after the last one scanned
        while (to_scan != 0) {
            const auto b = static_cast<std::size_t>(std::countr_zero(to_scan));
            to_scan &= to_scan - 1;
            // Blocks skipped since the last scan end unchanged.
            if (b != next) edges.open = false;
            const std::size_t c = from + b * kWideBlock;
            const std::size_t at = c * sizeof(U);
            add_block_edges(scan, row, wide_edges::block_flags<U>(row + at, above + at), c,
                            kWideBlock, edges);
            next = b + 1;
            // A run open at the block's end closes in a block after it.
            if (edges.open && next < blocks) to_scan |= std::uint64_t{1} << next;
        }
        if (next != blocks) edges.open = false;
    }

    // Lists the run edges of the `columns` columns from `c` with `flags`,
    // turning a slice of them into entries once it is full.
    [[gnu::always_inline]] void add_block_edges(RowScan& scan, const std::uint8_t* row,
                                                wide_edges::BlockFlags flags, std::size_t c,
                                                std::size_t columns, RowEdges& edges) {
        const std::uint32_t wanted = ~std::uint32_t{0} >> (kWideBlock - columns);
        const std::uint32_t changed = flags.changed & wanted;
        const std::uint32_t changed_before = (changed << 1) | std::uint32_t{edges.open};
        // A changed pixel starts a run after an unchanged one or a new
        // value; a run ends where an unchanged pixel or a new value
        // follows it.
        edges.listed_starts = list_edges(edges.starts, edges.listed_starts,
                                         changed & (~changed_before | flags.new_value), c);
        edges.listed_ends = list_edges(edges.ends, edges.listed_ends,
                                       changed_before & (~changed | flags.new_value) & wanted, c);
        edges.open = ((changed >> (columns - 1)) & 1) != 0;
        if (edges.listed_ends >= kRunSlice) [[unlikely]] {
            add_runs(scan, row, edges.listed_ends);
            // The run still open, if any, moves to the front.
            edges.starts[0] = edges.starts[edges.listed_ends];
            edges.listed_starts -= edges.listed_ends;
            edges.listed_ends = 0;
        }
    }

    // Runs listed before their entries are made: a slice of a row at most,
    // so that the lists stay small however wide the rows.
    static constexpr std::size_t kRunSlice = 1024;
    // Edges list_edges writes whatever the block holds.
    static constexpr std::size_t kEdgesWritten = 4;

    struct EdgeLists {
        // A slice, the edges of one more block, and what list_edges writes
        // past those.
        static constexpr std::size_t kRoom = kRunSlice + kWideBlock + kEdgesWritten;
        std::uint32_t starts[kRoom];
        std::uint32_t ends[kRoom];
        // The listed runs' entries and values, appended to the table at once.
        std::uint64_t entries[kRoom];
        U values[kRoom];
    };

    // Appends the columns of `bits`' set bits, counted from `column`, to
    // out[listed ...]; returns the new count. The first kEdgesWritten are
    // written whether set or not, so that blocks of a few edges, most of
    // them, take no branch on how many.
    static std::size_t list_edges(std::uint32_t* out, std::size_t listed, std::uint32_t bits,
                                  std::size_t column) noexcept {
        const auto count = static_cast<std::size_t>(std::popcount(bits));
        const auto base = static_cast<std::uint32_t>(column);  // fits: widths stay below 2^31
        std::uint32_t* at = out + listed;
        for (std::size_t k = 0; k < kEdgesWritten; ++k) {
            // Bit 32 set: never zero, so no branch for the empty case.
            const std::uint64_t guarded = std::uint64_t{bits} | (std::uint64_t{1} << 32);
            at[k] = base + static_cast<std::uint32_t>(std::countr_zero(guarded));
            bits &= bits - 1;
        }
        for (at += kEdgesWritten; bits != 0; bits &= bits - 1) {
            *at++ = base + static_cast<std::uint32_t>(std::countr_zero(bits));
        }
        return listed + count;
    }

    // Entries for the first `runs` listed runs of the row, made in the
    // lists' own room and appended at once: a run pushed at a time kept
    // the row's bookkeeping in memory, about 70% of a superpixel map's
    // encode time in this loop.
    void add_runs(RowScan& scan, const std::uint8_t* row, std::size_t runs) {
        if (runs == 0) return;
        if (scan.step > scan.layout.max_step) [[unlikely]]
            scan.step = add_step_entries(scan.step);
        const std::uint32_t* const starts = edges_->starts;
        const std::uint32_t* const ends = edges_->ends;
        std::uint64_t* const entries = edges_->entries;
        U* const values = edges_->values;
        const unsigned length_shift = scan.layout.length_shift;
        std::size_t stored_end = scan.stored_end;
        std::uint64_t stretches = 0;  // unchanged stretches before the runs
        std::uint64_t lengths = 0;
        for (std::size_t k = 0; k < runs; ++k) {
            const std::size_t start = starts[k];
            const std::size_t end = ends[k];
            stretches += static_cast<std::uint64_t>(start > stored_end);
            lengths |= (start - stored_end) | (end - start);
            entries[k] = (start - stored_end) | (std::uint64_t{end - start} << length_shift);
            values[k] = at(row, start);
            stored_end = end;
        }
        // The row's step on its first entry; later entries of the row stay on it.
        entries[0] |= scan.step << scan.layout.step_shift;
        scan.step = 0;
        U least = scan.least_key;
        U most = scan.most_key;
        for (std::size_t k = 0; k < runs; ++k) {
            const auto key = static_cast<U>(values[k] ^ scan.flip);
            least = std::min(least, key);
            most = std::max(most, key);
        }
        scan.least_key = least;
        scan.most_key = most;
        scan.stored_end = stored_end;
        scan.all_runs += runs + stretches;
        scan.lengths |= lengths;
        scan.changed_runs += runs;
        entries_.append(std::span<const std::uint64_t>(entries, runs));
        values_.append(std::span<const U>(values, runs));
    }

    void finish_row(const RowScan& scan, std::size_t r) noexcept {
        if (scan.changed_runs != 0) last_row_ = r;
        totals_.changed_runs += scan.changed_runs;
        totals_.run_lengths |= scan.lengths;
        least_key_ = std::min(least_key_, scan.least_key);
        most_key_ = std::max(most_key_, scan.most_key);
        note_row(scan.all_runs);
    }

    EntryLayout layout_;
    std::size_t width_;
    std::unique_ptr<EdgeLists> edges_ = std::make_unique<EdgeLists>();
    RowRange rows_;
    ChunkedArray<std::uint64_t> entries_;
    ChunkedArray<U> values_;
    ChunkedArray<IndexKey<U>> keys_;  // used where IndexKey<U> is not U
    WideRunTotals totals_;
    std::size_t last_row_;  // the last row with entries, or the row before the block's
    U flip_;
    U least_key_ = std::numeric_limits<U>::max();
    U most_key_ = 0;
};

}  // namespace wide_encode
}  // namespace KORVANE_KERNEL_NAMESPACE
}  // namespace korvane
