// The body grammar walked for palettes of wide values: the walk of
// run_walker.hpp with palette entries as wide as U, handing visitors
// palette indices, checked against the palette, instead of values.
//
// A visitor provides
//   void palette(std::span<const U> values);   once, before any run
//   void first_row_run(std::uint64_t column, std::uint64_t length, std::uint32_t index);
//   void changed_run(std::uint64_t row, std::uint64_t column, std::uint64_t length,
//                    std::uint32_t index);
//   void row_done(std::uint64_t row);
// with the meaning and the guarantees of run_walker.hpp: every run lies
// within its row, and row_done(0) comes only for a complete first row.
// Visitors of a WideBodyWalk's rows need no palette().
//
// Memory: the palette only. Time: bounded by the body's length and the
// mask's size, whatever the body holds.
//
// Compiled once per kernel set that includes it, in the set's namespace
// (kernel_namespace.hpp), so that a set's visitor inlines into its own copy
// of the walk.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <type_traits>
#include <vector>

#include "codec/decode/run_walker.hpp"
#include "codec/dispatch/kernel_namespace.hpp"
#include "codec/format/corrupt_data.hpp"
#include "codec/format/header.hpp"
#include "codec/format/word_reader.hpp"

namespace korvane {
inline namespace KORVANE_KERNEL_NAMESPACE {
namespace wide_walk {

template <class U>
std::vector<U> read_palette(WordReader& reader, std::uint32_t entries) {
    constexpr unsigned kEntryBits = 8 * sizeof(U);
    // Checked before allocating, so the palette never outgrows the body.
    if (std::uint64_t{entries} * kEntryBits > reader.bits_left()) throw_palette_past_body();
    std::vector<U> values(entries);
    for (U& value : values) value = static_cast<U>(reader.read(kEntryBits));
    return values;
}

// The palette at the start of `body`, after the checks the walk makes
// before it, so that a fault is reported as the walk would report it.
template <class U>
std::vector<U> read_body_palette(std::span<const std::uint8_t> body, const Header& header) {
    field_widths(header);
    WordReader reader(body);
    return read_palette<U>(reader, header.unique_symbols_count);
}

inline std::uint32_t checked_index(std::uint64_t index, std::size_t palette_size) {
    if (index >= palette_size) throw_palette_index(index, palette_size);
    return static_cast<std::uint32_t>(index);
}

// A walk of a body whose palette was read already (read_body_palette),
// which can hand the rows to different visitors in turn: the first row,
// then later rows in consecutive ranges. The palette is shared, not
// copied: blocks of a mask of many values would each read it again
// otherwise.
template <class U>
class WideBodyWalk : public WalkCursor {
public:
    // Stands at the first row's fields; `palette` outlives the walk.
    WideBodyWalk(std::span<const std::uint8_t> body, const Header& header,
                 std::span<const U> palette)
        : WalkCursor(body, header), palette_(palette) {
        reader_.skip(std::uint64_t{palette.size()} * 8 * sizeof(U));
    }

    std::span<const U> palette() const noexcept { return palette_; }

    template <class Visitor>
    void first_row(Visitor& visitor) {
        body_walk::walk_first_row(
            reader_, widths_, width_,
            [entries = palette_.size()](std::uint64_t index) {
                return checked_index(index, entries);
            },
            visitor);
    }

    // Rows [from, to), after those before `from` (from >= 1).
    template <class Visitor>
    void rows(std::uint64_t from, std::uint64_t to, Visitor& visitor) {
        // Up to 6 words: a wide region filler holds its palette as well.
        body_walk::walk_small_as_copy<6>(
            visitor, [&](auto& rows_visitor) { walk_rows(from, to, rows_visitor); });
    }

private:
    template <class Visitor>
    [[gnu::always_inline]] inline void walk_rows(std::uint64_t from, std::uint64_t to,
                                                 Visitor& visitor) {
        // Locals, kept in registers from run to run: members reached
        // through `this` would be reloaded after every store of a visitor.
        WordReader reader = reader_;
        const FieldWidths widths = widths_;
        const std::uint64_t width = width_;
        const std::size_t entries = palette_.size();
        const unsigned run_bits = widths.changed_run_bits;
        const body_walk::RunField index_field(widths.count, widths.symbol);
        const body_walk::RunField length_field(widths.first_row_run_bits, widths.count);
        for (std::uint64_t row = from; row < to; ++row) {
            const std::uint64_t runs = body_walk::read_run_count(reader, widths, width);
            std::uint64_t position = 0;
            std::uint64_t i = 0;
            if (run_bits != 0 && run_bits <= WordReader::kPeekBits) {
                // Whole runs with one load each while 8 bytes remain in the
                // body, as the 8-bit walk reads them (run_walker.hpp).
                WordReader::PeekCursor cursor = reader.peek_cursor();
                const std::uint64_t fast_runs = cursor.position + runs * run_bits <= cursor.peek_end
                                                    ? runs
                                                    : cursor.runs_left(run_bits);
                // Skip and length have at most kPeekBits / 2 bits each here
                // and the position is below 2^32, so the sum cannot wrap:
                // one comparison checks that the run ends within the row.
                const std::uint64_t fast_end = cursor.position + fast_runs * run_bits;
                i = fast_runs;
                while (cursor.position < fast_end) {
                    const std::uint64_t fields = cursor.fields();
                    cursor.position += run_bits;
                    const std::uint64_t column = position + (fields & widths.count_mask);
                    const std::uint64_t length = length_field(fields);
                    const std::uint32_t index = checked_index(index_field(fields), entries);
                    if (column + length > width) throw_changed_run_past_row();
                    visitor.changed_run(row, column, length, index);
                    position = column + length;
                }
                reader.seek(cursor);
            }
            for (; i < runs; ++i) {
                const body_walk::RunFields run = body_walk::read_changed_run(reader, widths);
                const std::uint32_t index = checked_index(run.index, entries);
                // Two comparisons, so that no sum can wrap whatever the widths.
                if (run.skip > width - position || run.length > width - position - run.skip) {
                    throw_changed_run_past_row();
                }
                visitor.changed_run(row, position + run.skip, run.length, index);
                position += run.skip + run.length;
            }
            visitor.row_done(row);
        }
        reader_ = reader;
    }

    std::span<const U> palette_;
};

// Walks `body` (a whole number of words, the container after its 28-byte
// header) for `header`. Returns the bytes the fields occupy, rounded up to
// whole words; nothing after that word is read. A header without pixels
// has no fields: nothing is read and 0 is returned. Throws
// std::invalid_argument ("Data is corrupt: ...") at the first field that is
// not consistent with the header.
//
// With `rows`, only the first `rows` rows are walked (at least the first):
// a region's walk stops at its last row.
template <class U, class Visitor>
std::size_t walk_wide_runs(std::span<const std::uint8_t> body, const Header& header,
                           Visitor& visitor, std::uint64_t rows = ~std::uint64_t{0}) {
    if (pixel_count(header) == 0) return 0;
    const std::vector<U> palette = read_body_palette<U>(body, header);
    visitor.palette(std::span<const U>(palette));
    WideBodyWalk<U> walk(body, header, palette);
    walk.first_row(visitor);
    walk.rows(1, std::min<std::uint64_t>(header.mask_height, rows), visitor);
    return walk.end_offset();
}

}  // namespace wide_walk
}  // namespace KORVANE_KERNEL_NAMESPACE
}  // namespace korvane

// The walk under the name code outside the kernel sets has used: a
// using-declaration, so that each translation unit names its own set's copy.
namespace korvane::wide {
using KORVANE_KERNEL_NAMESPACE::wide_walk::read_palette;
using KORVANE_KERNEL_NAMESPACE::wide_walk::walk_wide_runs;
}  // namespace korvane::wide
