// The encoder's first pass: every stored run of a mask as one 64-bit entry,
// with the totals that fix the palette and the three field widths.
//
// Entries as entry_layout.hpp lays them out, with the pixel value in 8
// bits, for masks narrower than kMaxTableWidth. The fields stand in the
// order of the body's run fields, so that where palette indices equal
// pixel values the packer can gather a run's fields from its entry with one
// bit extraction (run_packing.hpp). Rows without stored runs take no
// entry, so the table costs 8 bytes per stored run whatever the height. It
// is kept in fixed-size chunks, so growing it never copies it and never
// holds it twice.
#pragma once

#include <algorithm>
#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <span>
#include <vector>

#include "codec/dispatch/kernel_namespace.hpp"
#include "codec/encode/entry_layout.hpp"
#include "codec/encode/row_blocks.hpp"
#include "codec/encode/run_edges.hpp"
#include "codec/encode/run_entries.hpp"
#include "codec/format/limits.hpp"
#include "codec/page_memory.hpp"

namespace korvane {
inline namespace KORVANE_KERNEL_NAMESPACE {

// Masks at least this wide leave too few bits for the row step: they are
// encoded through the line model instead.
inline constexpr std::size_t kMaxTableWidth = std::size_t{1} << 24;

// The 8-bit table's entries: the value's 8 bits between skip and length.
struct ValueEntryLayout : EntryLayout {
    ValueEntryLayout(std::size_t width, std::uint64_t step_limit) noexcept
        : EntryLayout(width, step_limit, 8) {}

    run_entries::EntryShifts shifts() const noexcept { return {edge_bits, length_shift}; }

    std::uint64_t entry(std::uint64_t value, std::uint64_t skip,
                        std::uint64_t length) const noexcept {
        return skip | (value << edge_bits) | (length << length_shift);
    }
};

// Append-only storage of entries in chunks, so growing never copies the
// table or holds it twice. The first chunks come from the heap, each as
// large as the table before it; once the table fills half a huge page,
// every further chunk is one (page_memory.hpp), so that a large table costs
// one page fault per 2 MiB instead of one per 4 KiB. Faults were the
// largest single cost of encoding busy masks. A huge page costs about as
// much to fault in as 0.6 MiB of small pages, so it pays from there on.
class EntryChunks {
public:
    static constexpr std::size_t kFirstChunkEntries = std::size_t{1} << 15;
    static constexpr std::size_t kHugeChunkEntries = kHugePageBytes / sizeof(std::uint64_t);

    // Has `fill(out)` write `count` (>= 1) entries at the end of the table:
    // in place when the last chunk has room for them, else into `scratch`
    // (room for `count`), from where they are appended.
    template <class Fill>
    void emplace(std::size_t count, std::uint64_t* scratch, Fill&& fill) {
        if (chunks_.empty() || last_size_ == chunks_.back().capacity) add_chunk();
        Chunk& last = chunks_.back();
        if (count <= last.capacity - last_size_) {
            fill(last.entries + last_size_);
            last_size_ += count;
            return;
        }
        fill(scratch);
        append(std::span(scratch, count));
    }

    void append(std::span<const std::uint64_t> entries) {
        while (!entries.empty()) {
            if (chunks_.empty() || last_size_ == chunks_.back().capacity) add_chunk();
            Chunk& last = chunks_.back();
            const std::size_t take = std::min(entries.size(), last.capacity - last_size_);
            std::memcpy(last.entries + last_size_, entries.data(), take * sizeof(std::uint64_t));
            last_size_ += take;
            entries = entries.subspan(take);
        }
    }

    template <class Visit>
    void for_each_span(Visit&& visit) const {
        for (std::size_t i = 0; i < chunks_.size(); ++i) {
            const std::size_t size = i + 1 == chunks_.size() ? last_size_ : chunks_[i].capacity;
            visit(std::span<const std::uint64_t>(chunks_[i].entries, size));
        }
    }

private:
    struct Chunk {
        std::unique_ptr<std::uint64_t[]> heap;
        HugePageBuffer pages;
        std::uint64_t* entries;
        std::size_t capacity;
    };

    void add_chunk() {
        const std::size_t held = total_capacity_;
        Chunk chunk;
        if (held >= kHugeChunkEntries / 2) {
            chunk.pages = HugePageBuffer(kHugeChunkEntries * sizeof(std::uint64_t));
            chunk.entries = reinterpret_cast<std::uint64_t*>(chunk.pages.data());
            chunk.capacity = kHugeChunkEntries;
        } else {
            chunk.capacity = std::max(kFirstChunkEntries, held);
            chunk.heap = std::make_unique_for_overwrite<std::uint64_t[]>(chunk.capacity);
            chunk.entries = chunk.heap.get();
        }
        chunks_.push_back(std::move(chunk));
        total_capacity_ += chunks_.back().capacity;
        last_size_ = 0;
    }

    std::vector<Chunk> chunks_;
    std::size_t last_size_ = 0;
    std::size_t total_capacity_ = 0;
};

// What the first pass learns besides the entries.
struct RunTotals {
    std::array<std::uint8_t, kPixelValues> present{};  // 1 for every pixel value in the mask
    // ORs, not maxima: bit_width of an OR is bit_width of the maximum.
    std::uint64_t run_lengths = 0;  // every run length, unchanged runs included
    std::uint64_t row_runs = 0;     // every row's run count, unchanged runs included
    std::uint64_t first_row_runs = 0;
    std::uint64_t changed_runs = 0;

    // Adds the totals of the rows that follow: their values, lengths and
    // run counts, and their changed runs (they hold no first row).
    void add_following(const RunTotals& later) noexcept {
        for (std::size_t value = 0; value < present.size(); ++value) {
            present[value] |= later.present[value];
        }
        run_lengths |= later.run_lengths;
        row_runs |= later.row_runs;
        changed_runs += later.changed_runs;
    }
};

// Row 0 is scanned this many columns at a time, so that a mask of one long
// row holds scratch for a slice of it only, besides the table itself.
inline constexpr std::size_t kFirstRowSlice = std::size_t{1} << 16;

// Scratch of one row: "a few rows" of memory, reused for every row. Sized
// for `columns` columns at a time: a whole row where later rows follow, a
// slice of row 0 where none do.
struct RowScratch {
    std::vector<std::uint32_t> starts;
    std::vector<std::uint32_t> ends_after_zero;  // a 0, then the row's ends
    std::vector<std::uint64_t> entries;

    explicit RowScratch(std::size_t columns)
        : starts(columns + run_edges::kEdgeSlack),
          ends_after_zero(columns + run_edges::kEdgeSlack + 1),
          entries(columns + 1) {}

    std::uint32_t* ends() noexcept { return ends_after_zero.data() + 1; }
};

class RunTable {
public:
    // The runs of rows `rows` of the mask at `data`: row 0 as the first row,
    // any later row against the row above, also the first of the range, so
    // that the tables of consecutive ranges hold the runs of their union.
    // The row steps of a range from begin > 0 count from row begin - 1.
    // Requires 1 <= width < kMaxTableWidth, begin < end and step_limit >= 1.
    RunTable(const std::uint8_t* data, RowRange rows, std::size_t width,
             std::uint64_t step_limit = ~std::uint64_t{0})
        : layout_(width, step_limit),
          rows_(rows),
          width_(width),
          last_row_(rows.begin == 0 ? 0 : rows.begin - 1) {
        RowScratch scratch(rows.end > 1 ? width : std::min(width, kFirstRowSlice));
        if (rows.begin == 0) add_first_row(data, scratch);
        for (std::size_t r = std::max<std::size_t>(rows.begin, 1); r < rows.end; ++r) {
            add_changed_row(data + r * width, data + (r - 1) * width, r, scratch);
        }
    }

    // The whole mask of `height` (>= 1) rows.
    RunTable(const std::uint8_t* data, std::size_t height, std::size_t width,
             std::uint64_t step_limit = ~std::uint64_t{0})
        : RunTable(data, RowRange{0, height}, width, step_limit) {}

    const ValueEntryLayout& layout() const noexcept { return layout_; }
    const RunTotals& totals() const noexcept { return totals_; }
    const EntryChunks& entries() const noexcept { return entries_; }
    RowRange rows() const noexcept { return rows_; }

private:
    // A run of row 0 whose end is not known yet.
    struct OpenRun {
        std::size_t start;
        std::uint8_t value;
    };

    // Row 0 slice by slice. A run is stored once the next one starts, and
    // a run whose value equals the open one's joins it: across slices, and
    // within one where another thread rewrote pixels between the kernel's
    // loads and the read of the value. So every value is read once, and the
    // runs stay maximal.
    void add_first_row(const std::uint8_t* row, RowScratch& scratch) {
        OpenRun open{0, row[0]};
        std::size_t runs = 0;
        std::uint64_t lengths = 0;
        totals_.present[open.value] = 1;
        for (std::size_t from = 0; from < width_; from += kFirstRowSlice) {
            const std::size_t columns = std::min(kFirstRowSlice, width_ - from);
            const std::size_t found =
                run_edges::plain_run_starts(row + from, columns, scratch.starts.data());
            const std::uint32_t* starts = scratch.starts.data();
            std::uint64_t* entries = scratch.entries.data();
            std::uint8_t* present = totals_.present.data();
            const ValueEntryLayout layout = layout_;
            std::size_t stored = 0;
            // Run 0 of the first slice is the open run itself.
            for (std::size_t i = from == 0 ? 1 : 0; i < found; ++i) {
                const std::size_t start = from + starts[i];
                const std::uint8_t value = row[start];
                if (value == open.value) continue;
                present[value] = 1;
                const std::uint64_t length = start - open.start;
                lengths |= length;
                entries[stored++] = layout.entry(open.value, 0, length);
                open = {start, value};
            }
            entries_.append(std::span(scratch.entries).first(stored));
            runs += stored;
        }
        const std::uint64_t last_length = width_ - open.start;
        const std::uint64_t last = layout_.entry(open.value, 0, last_length);
        entries_.append(std::span(&last, 1));
        ++runs;
        totals_.run_lengths |= lengths | last_length;
        totals_.row_runs |= runs;
        totals_.first_row_runs = runs;
    }

    void add_changed_row(const std::uint8_t* row, const std::uint8_t* above, std::size_t r,
                         RowScratch& scratch) {
        const run_entries::RowEdges edges{
            scratch.starts.data(), scratch.ends(),
            run_edges::changed_run_edges(row, above, width_, scratch.starts.data(),
                                         scratch.ends())};
        if (edges.runs == 0) {
            // One unchanged run over the whole row.
            totals_.run_lengths |= width_;
            totals_.row_runs |= 1;
            return;
        }
        add_row_step(r);
        const std::uint64_t step = std::uint64_t{r - last_row_} << layout_.step_shift;
        last_row_ = r;
        // The vector kernel reads a few bytes before the row, which exist
        // from a few pixels into the mask on.
        const auto build_entries = r * width_ >= run_entries::kGatheredBytesBeforeRow
                                       ? run_entries::changed_row_entries
                                       : run_entries::entries_one_by_one;
        run_entries::RowRunSummary sums;
        entries_.emplace(edges.runs, scratch.entries.data(), [&](std::uint64_t* entries) {
            sums = build_entries(row, edges, layout_.shifts(), entries, totals_.present.data());
            entries[0] |= step;
        });
        const std::uint64_t tail = width_ - edges.ends[edges.runs - 1];
        totals_.run_lengths |= sums.or_of_lengths | tail;
        totals_.row_runs |= edges.runs + sums.unchanged_runs + (tail != 0 ? 1 : 0);
        totals_.changed_runs += edges.runs;
    }

    // Splits off steps too large for the row's first entry.
    void add_row_step(std::size_t r) {
        while (r - last_row_ > layout_.max_step) {
            const std::uint64_t step_only = layout_.max_step << layout_.step_shift;
            entries_.append(std::span(&step_only, 1));
            last_row_ += static_cast<std::size_t>(layout_.max_step);
        }
    }

    ValueEntryLayout layout_;
    RowRange rows_;
    std::size_t width_;
    RunTotals totals_;
    EntryChunks entries_;
    std::size_t last_row_;  // the row the next row step counts from
};

}  // namespace KORVANE_KERNEL_NAMESPACE
}  // namespace korvane
