// One row of a mask built without the rows around it, for a block of rows
// decoded on a thread of its own, which starts from the row above it.
//
// A column holds the value of the latest changed run that covered it, so
// the row is built by walking the rows backwards from it: each run sets the
// columns no later run has set, and the walk stops once every column is
// set. On busy masks that takes a row or a few; on calm ones it may go back
// far, but calm rows have few runs to walk. The first row covers every
// column, so the walk never passes it. Masks of any value width build their
// rows so.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <vector>

#include "codec/decode/row_index.hpp"
#include "codec/decode/run_walker.hpp"
#include "codec/dispatch/kernel_namespace.hpp"

namespace korvane {
inline namespace KORVANE_KERNEL_NAMESPACE {

namespace {

// The visitor of the backward walk: the stretches of columns no run has set
// yet, left to right, and the row being built, of values T. Runs are
// clipped to them.
template <class T>
class UnsetColumns {
public:
    // `row` is a row of the mask, at most 2^32 - 1 columns wide.
    explicit UnsetColumns(std::span<T> row) : row_(row.data()) {
        if (!row.empty()) unset_.push_back({0, static_cast<std::uint32_t>(row.size())});
    }

    bool all_set() const noexcept { return unset_.empty(); }

    void first_row_run(std::uint64_t column, std::uint64_t length, T value) {
        set(column, column + length, value);
    }

    void changed_run(std::uint64_t, std::uint64_t column, std::uint64_t length, T value) {
        set(column, column + length, value);
    }

    // The stretches still unset in this row are what the next row up sees.
    void row_done(std::uint64_t) {
        if (next_ == 0 && left_.empty()) return;  // no run reached an unset column
        left_.insert(left_.end(), unset_.begin() + static_cast<std::ptrdiff_t>(next_),
                     unset_.end());
        unset_.swap(left_);
        left_.clear();
        next_ = 0;
    }

private:
    // Columns [from, to); 32 bits, all a header's width needs, so that the
    // stretches of a busy row take at most four bytes a column.
    struct Stretch {
        std::uint32_t from;
        std::uint32_t to;
    };

    // Runs come left to right within a row, so one pass over the stretches
    // serves the whole row: those before the run stay unset, those under it
    // are set where it covers them. A library call per piece: this is far
    // from the decoder's hot loop, whose inlined fill_run it leaves alone.
    void set(std::uint64_t run_from, std::uint64_t run_to, T value) {
        if (run_from == run_to) return;
        // Within the row, so within 32 bits.
        const auto from = static_cast<std::uint32_t>(run_from);
        const auto to = static_cast<std::uint32_t>(run_to);
        while (next_ < unset_.size() && unset_[next_].to <= from) left_.push_back(unset_[next_++]);
        while (next_ < unset_.size() && unset_[next_].from < to) {
            Stretch& stretch = unset_[next_];
            if (stretch.from < from) left_.push_back({stretch.from, from});
            const std::uint32_t start = std::max(stretch.from, from);
            const std::uint32_t end = std::min(stretch.to, to);
            if constexpr (sizeof(T) == 1) {
                std::memset(row_ + start, value, static_cast<std::size_t>(end - start));
            } else {
                std::fill_n(row_ + start, static_cast<std::size_t>(end - start), value);
            }
            if (stretch.to > to) {
                stretch.from = to;
                return;
            }
            ++next_;
        }
    }

    T* row_;
    std::vector<Stretch> unset_;  // before this row's runs
    std::vector<Stretch> left_;   // after the runs of this row so far
    std::size_t next_ = 0;        // first stretch of unset_ this row's runs may reach
};

// Writes row `row` of the mask into `out` (a row of values T), walking
// back from it with `walk`, which it leaves anywhere. Throws as the
// decoding walk does for the rows it walks.
template <class T>
void build_row(ValueWalk<T>& walk, const RowIndex& index, std::uint64_t row, std::span<T> out) {
    UnsetColumns<T> columns(out);
    std::vector<std::uint64_t> positions;
    positions.reserve(kRowsPerMark);
    // The rows [begin, end) down to a kept row, walked from the last.
    for (std::uint64_t end = row + 1; end > 0 && !columns.all_set();) {
        const std::uint64_t begin = (end - 1) / kRowsPerMark * kRowsPerMark;
        positions.clear();
        index.for_rows(begin, end, [&](std::uint64_t, std::uint64_t position) {
            positions.push_back(position);
        });
        for (std::uint64_t r = end; r-- > begin && !columns.all_set();) {
            walk.jump_to(positions[static_cast<std::size_t>(r - begin)]);
            if (r == 0) {
                walk.first_row(columns);
            } else {
                walk.rows(r, r + 1, columns);
            }
        }
        end = begin;
    }
}

}  // namespace

}  // namespace KORVANE_KERNEL_NAMESPACE
}  // namespace korvane
