// The body's grammar in one place: walks a container body run by run, row
// by row, checking every field, without materialising the mask.
//
// One walk for palettes of every entry width: what it hands a visitor for
// a run is its Entry's (PaletteValues: the value itself, of the palette's
// type; PaletteIndices: the palette index, checked). The decoders are
// visitors of this walk; structure checks, queries and verification are
// others. A visitor provides
//   void first_row_run(std::uint64_t column, std::uint64_t length, Field field);
//       for each run of row 0, left to right;
//   void changed_run(std::uint64_t row, std::uint64_t column, std::uint64_t length,
//                    Field field);
//       for each changed run of a row >= 1, left to right; `column` is the
//       run's start, the end of the previous changed run plus the skip;
//   void row_done(std::uint64_t row);
//       after the last run of each row, row 0 included.
// and may provide
//   void unchanged(std::uint64_t row, std::uint64_t from, std::uint64_t to);
//       for each stretch [from, to) of a row >= 1 that keeps the row above:
//       before each changed run (for the pixels its skip passes over, so
//       possibly empty) and once after the last one (for the rest of the
//       row, also possibly empty). Together with the changed runs these
//       calls cover the row from left to right without a gap.
// Every run handed to a visitor lies within its row (column + length <=
// mask_width); runs of length 0 are passed on as they are. The first row's
// runs are handed over before the check that they cover the row, so a
// visitor sees row_done(0) only for a complete first row.
//
// Memory: the palette only. Time: bounded by the body's length and the
// mask's size, whatever the body holds.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <type_traits>
#include <vector>

#include "codec/format/body_capacity.hpp"
#include "codec/format/corrupt_data.hpp"
#include "codec/format/field_widths.hpp"
#include "codec/format/header.hpp"
#include "codec/format/palette_entries.hpp"
#include "codec/format/word_reader.hpp"
#include "codec/interface/decode_blocks.hpp"
#include "codec/platform/kernel_namespace.hpp"

#include KORVANE_KERNEL_HEADER(walk_field.hpp)

namespace korvane {
inline namespace KORVANE_KERNEL_NAMESPACE {

namespace body_walk {

// The palette at the start of `body`, after the checks the walk makes
// before it, so that a fault is reported as the walk would report it.
template <class T>
std::vector<T> read_body_palette(std::span<const std::uint8_t> body, const Header& header) {
    field_widths(header);
    WordReader reader(body);
    return read_palette_entries<T>(reader, header.unique_symbols_count);
}

// What a walk hands its visitors for a run, from the run's palette index,
// which it checks first (check, then at; the call does both): the
// palette's value, of the palette's type, for the decoders ...
template <class T>
struct PaletteValues {
    std::span<const T> values;

    void check(std::uint64_t index) const {
        if (index >= values.size()) throw_palette_index(index, values.size());
    }
    T at(std::uint64_t index) const noexcept { return values[static_cast<std::size_t>(index)]; }
    T operator()(std::uint64_t index) const {
        check(index);
        return at(index);
    }
};

// ... or the index itself, for visitors that keep something per entry.
struct PaletteIndices {
    std::size_t entries;

    void check(std::uint64_t index) const {
        if (index >= entries) throw_palette_index(index, entries);
    }
    static std::uint32_t at(std::uint64_t index) noexcept {
        return static_cast<std::uint32_t>(index);
    }
    std::uint32_t operator()(std::uint64_t index) const {
        check(index);
        return at(index);
    }
};

inline std::uint64_t read_run_count(WordReader& reader, const FieldWidths& widths,
                                    std::uint64_t width) {
    const std::uint64_t runs = reader.read(widths.line_count);
    if (runs > width) throw_too_many_runs(runs, width);
    return runs;
}

struct RunFields {
    std::uint64_t skip;  // 0 in the first row, which has no skips
    std::uint64_t index;
    std::uint64_t length;
};

// Palette index, then run length.
inline RunFields read_first_row_run(WordReader& reader, const FieldWidths& widths) {
    if (widths.first_row_run_bits <= WordReader::kPeekBits && reader.can_peek()) {
        const std::uint64_t fields = reader.peek();
        reader.advance(widths.first_row_run_bits);
        return {0, fields & widths.symbol_mask, (fields >> widths.symbol) & widths.count_mask};
    }
    const std::uint64_t index = reader.read(widths.symbol);
    return {0, index, reader.read(widths.count)};
}

// Skip, palette index, then run length.
inline RunFields read_changed_run(WordReader& reader, const FieldWidths& widths) {
    if (widths.changed_run_bits <= WordReader::kPeekBits && reader.can_peek()) {
        const std::uint64_t fields = reader.peek();
        reader.advance(widths.changed_run_bits);
        return {fields & widths.count_mask, (fields >> widths.count) & widths.symbol_mask,
                (fields >> widths.first_row_run_bits) & widths.count_mask};
    }
    const std::uint64_t skip = reader.read(widths.count);
    const std::uint64_t index = reader.read(widths.symbol);
    return {skip, index, reader.read(widths.count)};
}

// Calls walk(visitor), on a local copy where the visitor is plain bytes of
// at most `kWords` words. A local copy whose address never escapes: the
// compiler keeps its members in registers although the visitor's stores
// could alias the original.
template <std::size_t kWords, class Visitor, class Walk>
[[gnu::always_inline]] inline void walk_small_as_copy(Visitor& visitor, Walk&& walk) {
    if constexpr (std::is_trivially_copyable_v<Visitor> &&
                  sizeof(Visitor) <= kWords * sizeof(std::uint64_t)) {
        Visitor local = visitor;
        walk(local);
        visitor = local;
    } else {
        walk(visitor);
    }
}

// Whether a visitor takes the unchanged stretches of later rows.
template <class Visitor>
inline constexpr bool kSeesUnchanged = requires(Visitor& v, std::uint64_t n) {
    v.unchanged(n, n, n);
};

// Row 0: `entry(index)` checks a run's palette index and gives what the
// visitor takes for it.
template <class Visitor, class Entry>
void walk_first_row(WordReader& reader, const FieldWidths& widths, std::uint64_t width, Entry entry,
                    Visitor& visitor) {
    const std::uint64_t runs = read_run_count(reader, widths, width);
    std::uint64_t filled = 0;
    for (std::uint64_t i = 0; i < runs; ++i) {
        const RunFields run = read_first_row_run(reader, widths);
        const auto value = entry(run.index);
        if (run.length > width - filled) throw_first_row_run_past_row();
        visitor.first_row_run(filled, run.length, value);
        filled += run.length;
    }
    if (filled != width) throw_first_row_cover(filled, width);
    visitor.row_done(0);
}

// Takes the reader and the widths by value: a visitor's byte stores may
// alias anything reached through a reference, which the loop would then
// reload for every run. Always inlined into the row loop: called a row at
// a time, a wide filler's members went through memory (wide decode 0.77
// times as fast).
template <class Visitor, class Entry>
[[gnu::always_inline]] inline WordReader walk_changed_row(WordReader reader,
                                                          const FieldWidths widths,
                                                          const Entry entry, std::uint64_t width,
                                                          std::uint64_t row, Visitor& visitor) {
    const std::uint64_t runs = read_run_count(reader, widths, width);
    std::uint64_t position = 0;
    auto visit = [&](std::uint64_t skip, std::uint64_t index, std::uint64_t length) {
        entry.check(index);
        // Two comparisons, so that no sum can wrap whatever the widths.
        if (skip > width - position || length > width - position - skip) {
            throw_changed_run_past_row();
        }
        const std::uint64_t column = position + skip;
        if constexpr (kSeesUnchanged<Visitor>) visitor.unchanged(row, position, column);
        visitor.changed_run(row, column, length, entry.at(index));
        position = column + length;
    };
    std::uint64_t i = 0;
    const unsigned run_bits = widths.changed_run_bits;
    if (run_bits != 0 && run_bits <= WordReader::kPeekBits) {
        // Whole runs with one load each while 8 bytes remain in the body.
        WordReader::PeekCursor cursor = reader.peek_cursor();
        const std::uint64_t fast_runs = cursor.position + runs * run_bits <= cursor.peek_end
                                            ? runs
                                            : cursor.runs_left(run_bits);
        // Skip and length have at most kPeekBits / 2 bits each here and the
        // position is below 2^32, so the sum cannot wrap: one comparison
        // checks that the run ends within the row.
        const std::uint64_t fast_end = cursor.position + fast_runs * run_bits;
        i = fast_runs;
        const RunField index_field(widths.count, widths.symbol);
        const RunField length_field(widths.first_row_run_bits, widths.count);
        while (cursor.position < fast_end) {
            const std::uint64_t fields = cursor.fields();
            cursor.position += run_bits;
            const std::uint64_t skip = fields & widths.count_mask;
            const std::uint64_t index = index_field(fields);
            const std::uint64_t length = length_field(fields);
            entry.check(index);
            const std::uint64_t column = position + skip;
            if (column + length > width) throw_changed_run_past_row();
            if constexpr (kSeesUnchanged<Visitor>) visitor.unchanged(row, position, column);
            visitor.changed_run(row, column, length, entry.at(index));
            position = column + length;
        }
        reader.seek(cursor);
    }
    for (; i < runs; ++i) {
        const RunFields run = read_changed_run(reader, widths);
        visit(run.skip, run.index, run.length);
    }
    if constexpr (kSeesUnchanged<Visitor>) visitor.unchanged(row, position, width);
    visitor.row_done(row);
    return reader;
}

}  // namespace body_walk

// Where a walk of a body stands: the reader, and the widths and row width
// its run loops read. A walk that starts elsewhere (a block of rows on a
// thread of its own) jumps to the offset of its first row's fields.
class WalkCursor {
public:
    WalkCursor(std::span<const std::uint8_t> body, const Header& header)
        : widths_(field_widths(header)), body_(body), reader_(body), width_(header.mask_width) {}

    // The body bytes the fields read so far occupy, in whole words: what a
    // walk returns once every row was walked.
    std::size_t end_offset() const noexcept { return reader_.end_offset(); }

    // The offset in bits of the next field to read.
    std::uint64_t position() const noexcept { return reader_.position(); }

    // Goes on from bit `position` of the body (thrown at as a field past
    // the body when beyond it), with the palette already read.
    void jump_to(std::uint64_t position) {
        reader_ = WordReader(body_);
        reader_.skip(position);
    }

protected:
    FieldWidths widths_;
    std::span<const std::uint8_t> body_;
    WordReader reader_;
    std::uint64_t width_;
};

// A walk of a body whose palette was read already, which can hand the rows
// to different visitors in turn: the first row, then later rows in
// consecutive ranges, each to any visitor. `Entry` says what the visitors
// take for a run; it is copied into the walk's loop, so that a palette it
// refers to is shared, not copied (blocks of a mask of many values would
// each read it again otherwise).
template <class Entry>
class RunWalk : public WalkCursor {
public:
    // Stands at the first row's fields, after a palette of `palette_bits`.
    RunWalk(std::span<const std::uint8_t> body, const Header& header, Entry entry,
            std::uint64_t palette_bits)
        : WalkCursor(body, header), entry_(entry) {
        reader_.skip(palette_bits);
    }

    template <class Visitor>
    void first_row(Visitor& visitor) {
        body_walk::walk_first_row(reader_, widths_, width_, entry_, visitor);
    }

    // Rows [from, to), after those before `from` (from >= 1).
    template <class Visitor>
    void rows(std::uint64_t from, std::uint64_t to, Visitor& visitor) {
        auto walk = [&](auto& rows_visitor) {
            // Locals, kept in registers from row to row: a walk reached
            // through a reference would be stored and reloaded for each.
            WordReader reader = reader_;
            const FieldWidths widths = widths_;
            const Entry entry = entry_;
            const std::uint64_t width = width_;
            for (std::uint64_t row = from; row < to; ++row) {
                reader =
                    body_walk::walk_changed_row(reader, widths, entry, width, row, rows_visitor);
            }
            reader_ = reader;
        };
        // Up to 6 words: a region filler of wide values holds 5.
        body_walk::walk_small_as_copy<4>(visitor, walk);
    }

private:
    Entry entry_;
};

// A walk that hands visitors the values of a palette of T it shares.
template <class T>
class ValueWalk : public RunWalk<body_walk::PaletteValues<T>> {
public:
    // Stands at the first row's fields; `palette` outlives the walk.
    ValueWalk(std::span<const std::uint8_t> body, const Header& header, std::span<const T> palette)
        : RunWalk<body_walk::PaletteValues<T>>(body, header, {palette},
                                               std::uint64_t{palette.size()} * 8 * sizeof(T)) {}
};

namespace body_walk {

// The palette a walk owns, a base so that it is read before the walk stands
// after it.
struct OwnedPalette {
    std::vector<std::uint8_t> values;
};

}  // namespace body_walk

// The walk of an 8-bit body, which reads its own palette on construction;
// requires a header with pixels. Not copied: the walk refers to its own
// palette.
class BodyWalk : private body_walk::OwnedPalette, public ValueWalk<std::uint8_t> {
public:
    BodyWalk(std::span<const std::uint8_t> body, const Header& header)
        : OwnedPalette{body_walk::read_body_palette<std::uint8_t>(body, header)},
          ValueWalk(body, header, OwnedPalette::values) {}

    BodyWalk(const BodyWalk&) = delete;
    BodyWalk& operator=(const BodyWalk&) = delete;
};

// Walks `body` (a whole number of words, read in place) for `header`, which
// passed validate_header and validate_body_capacity. Calls the visitor for
// every run and row as described above, and returns the number of body
// bytes the fields occupy, rounded up to whole words: the offset of the
// first word after the one holding the last field. Words after it are not
// read. A header with no pixels describes no fields: nothing is read and 0
// is returned. Throws std::invalid_argument ("Data is corrupt: ...") at the
// first field that is not consistent with the header, after visiting the
// runs before it.
template <class Visitor>
std::size_t walk_runs(std::span<const std::uint8_t> body, const Header& header, Visitor& visitor) {
    if (pixel_count(header) == 0) return 0;
    BodyWalk walk(body, header);
    walk.first_row(visitor);
    walk.rows(1, header.mask_height, visitor);
    return walk.end_offset();
}

namespace body_walk {

// A visitor of any walk that keeps nothing.
struct NoVisitor {
    template <class T>
    void palette(std::span<const T>) noexcept {}
    template <class Field>
    void first_row_run(std::uint64_t, std::uint64_t, Field) noexcept {}
    template <class Field>
    void changed_run(std::uint64_t, std::uint64_t, std::uint64_t, Field) noexcept {}
    void row_done(std::uint64_t) noexcept {}
};

}  // namespace body_walk

// The walk with no visitor, behind validate_body (decoder.hpp).
inline std::size_t walk_without_visitor(std::span<const std::uint8_t> body, const Header& header) {
    body_walk::NoVisitor visitor;
    return walk_runs(body, header, visitor);
}

}  // namespace KORVANE_KERNEL_NAMESPACE
}  // namespace korvane
