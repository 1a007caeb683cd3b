// The body's grammar in one place: walks a container body run by run, row
// by row, checking every field, without materialising the mask.
//
// The decoder is one visitor of this walk; structure checks, queries and
// verification are others. A visitor provides
//   void first_row_run(std::uint64_t column, std::uint64_t length, std::uint8_t value);
//       for each run of row 0, left to right;
//   void changed_run(std::uint64_t row, std::uint64_t column, std::uint64_t length,
//                    std::uint8_t value);
//       for each changed run of a row >= 1, left to right; `column` is the
//       run's start, the end of the previous changed run plus the skip;
//   void row_done(std::uint64_t row);
//       after the last run of each row, row 0 included.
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
#include <vector>

#include "codec/corrupt_data.hpp"
#include "codec/header.hpp"
#include "codec/word_reader.hpp"

namespace korvane {

namespace body_walk {

struct FieldWidths {
    unsigned symbol;
    unsigned count;
    unsigned line_count;
};

// Throws for a width the word reader cannot take.
inline FieldWidths field_widths(const Header& header) {
    const FieldWidths widths{header.symbol_bit_width, header.count_bit_width,
                             header.line_count_bit_width};
    if (widths.symbol > kMaxFieldBits || widths.count > kMaxFieldBits ||
        widths.line_count > kMaxFieldBits) {
        throw_width_above_64();
    }
    return widths;
}

// The palette as stored at the start of the body; a lookup checks the index.
class Palette {
public:
    Palette(WordReader& reader, std::uint32_t entries) {
        // Checked before allocating, so the table never outgrows the body.
        if (std::uint64_t{entries} * kPaletteEntryBits > reader.bits_left()) {
            throw_palette_past_body();
        }
        values_.resize(entries);
        for (auto& entry : values_) {
            entry = static_cast<std::uint8_t>(reader.read(kPaletteEntryBits));
        }
    }

    std::uint8_t value(std::uint64_t index) const {
        if (index >= values_.size()) throw_palette_index(index, values_.size());
        return values_[static_cast<std::size_t>(index)];
    }

private:
    std::vector<std::uint8_t> values_;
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
    const unsigned run_bits = widths.symbol + widths.count;
    if (run_bits <= WordReader::kPeekBits && reader.can_peek()) {
        const std::uint64_t fields = reader.peek();
        reader.advance(run_bits);
        return {0, fields & field_mask(widths.symbol),
                (fields >> widths.symbol) & field_mask(widths.count)};
    }
    const std::uint64_t index = reader.read(widths.symbol);
    return {0, index, reader.read(widths.count)};
}

// Skip, palette index, then run length.
inline RunFields read_changed_run(WordReader& reader, const FieldWidths& widths) {
    const unsigned run_bits = 2 * widths.count + widths.symbol;
    if (run_bits <= WordReader::kPeekBits && reader.can_peek()) {
        const std::uint64_t fields = reader.peek();
        reader.advance(run_bits);
        return {fields & field_mask(widths.count),
                (fields >> widths.count) & field_mask(widths.symbol),
                (fields >> (widths.count + widths.symbol)) & field_mask(widths.count)};
    }
    const std::uint64_t skip = reader.read(widths.count);
    const std::uint64_t index = reader.read(widths.symbol);
    return {skip, index, reader.read(widths.count)};
}

template <class Visitor>
void walk_first_row(WordReader& reader, const FieldWidths& widths, const Palette& palette,
                    std::uint64_t width, Visitor& visitor) {
    const std::uint64_t runs = read_run_count(reader, widths, width);
    std::uint64_t filled = 0;
    for (std::uint64_t i = 0; i < runs; ++i) {
        const RunFields run = read_first_row_run(reader, widths);
        const std::uint8_t value = palette.value(run.index);
        if (run.length > width - filled) throw_first_row_run_past_row();
        visitor.first_row_run(filled, run.length, value);
        filled += run.length;
    }
    if (filled != width) throw_first_row_cover(filled, width);
    visitor.row_done(0);
}

template <class Visitor>
void walk_changed_row(WordReader& reader, const FieldWidths& widths, const Palette& palette,
                      std::uint64_t width, std::uint64_t row, Visitor& visitor) {
    const std::uint64_t runs = read_run_count(reader, widths, width);
    std::uint64_t position = 0;
    for (std::uint64_t i = 0; i < runs; ++i) {
        const RunFields run = read_changed_run(reader, widths);
        const std::uint8_t value = palette.value(run.index);
        // Two comparisons, so that no sum can wrap whatever the widths.
        if (run.skip > width - position || run.length > width - position - run.skip) {
            throw_changed_run_past_row();
        }
        const std::uint64_t column = position + run.skip;
        visitor.changed_run(row, column, run.length, value);
        position = column + run.length;
    }
    visitor.row_done(row);
}

}  // namespace body_walk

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
    const body_walk::FieldWidths widths = body_walk::field_widths(header);
    WordReader reader(body);
    const body_walk::Palette palette(reader, header.unique_symbols_count);
    const std::uint64_t width = header.mask_width;
    body_walk::walk_first_row(reader, widths, palette, width, visitor);
    for (std::uint64_t row = 1; row < header.mask_height; ++row) {
        body_walk::walk_changed_row(reader, widths, palette, width, row, visitor);
    }
    return reader.end_offset();
}

// The walk with no visitor: checks the body's structure against `header`
// without any pixel memory, and returns the same end offset as walk_runs.
std::size_t validate_body(std::span<const std::uint8_t> body, const Header& header);

}  // namespace korvane
