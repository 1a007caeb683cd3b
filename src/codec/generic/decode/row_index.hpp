// Where each row's fields start in a body, found without decoding a run.
//
// Once a row's run count is read, its fields have fixed widths: the next
// row starts that many runs further on. One walk of the counts therefore
// finds every row's offset, and the work of decoding the rows before it, at
// the cost of one field per row. The index keeps them for every
// kRowsPerMark-th row only and finds the rows between again from there.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "codec/format/header.hpp"
#include "codec/format/word_reader.hpp"
#include "codec/generic/decode/run_walker.hpp"
#include "codec/interface/decode_blocks.hpp"
#include "codec/platform/kernel_namespace.hpp"

namespace korvane {
inline namespace KORVANE_KERNEL_NAMESPACE {

namespace {

// Rows between two kept offsets: the index holds 24 bytes per this many
// rows (a fraction of a row of any mask worth splitting), and finding a row
// again reads at most this many counts.
inline constexpr std::uint64_t kRowsPerMark = 256;

// A row's first field and the work of decoding every row above it.
struct RowStart {
    std::uint64_t row;
    std::uint64_t position;  // in bits from the start of the body
    std::uint64_t work;
};

class RowIndex {
public:
    // Walks every row's count, checked as the decoding walk checks it, and
    // throws as that walk would where a count or the fields it implies do
    // not fit the header or the body. For a header with pixels, whose
    // palette entries take `palette_entry_bits` each (wider for masks of
    // wider values; the fields after the palette are the same).
    RowIndex(std::span<const std::uint8_t> body, const Header& header,
             unsigned palette_entry_bits = kPaletteEntryBits)
        : body_(body),
          widths_(field_widths(header)),
          width_(header.mask_width),
          height_(header.mask_height) {
        WordReader reader(body);
        reader.skip(std::uint64_t{palette_entry_bits} * header.unique_symbols_count);
        marks_.reserve(static_cast<std::size_t>((height_ - 1) / kRowsPerMark + 1));
        std::uint64_t work = 0;
        for (std::uint64_t row = 0; row < height_; ++row) {
            if (row % kRowsPerMark == 0) marks_.push_back({row, reader.position(), work});
            work += skip_row(reader, row);
        }
        end_ = {height_, reader.position(), work};
    }

    // Past the last row: where the fields end, and the work of them all.
    const RowStart& end() const noexcept { return end_; }

    // Calls visit(row, position) for the rows [from, to) (to <= height) in
    // order, reading their counts again from the closest kept row above:
    // the body may have changed since, so these are checked again too.
    template <class Visit>
    void for_rows(std::uint64_t from, std::uint64_t to, Visit&& visit) const {
        const RowStart& mark = marks_[static_cast<std::size_t>(from / kRowsPerMark)];
        WordReader reader = reader_at(mark.position);
        for (std::uint64_t row = mark.row; row < to; ++row) {
            if (row >= from) visit(row, reader.position());
            skip_row(reader, row);
        }
    }

    // The first row at which the work of the rows above reaches `work`
    // (at most end().work), with its offset.
    RowStart row_at_work(std::uint64_t work) const {
        const auto after = std::upper_bound(
            marks_.begin(), marks_.end(), work,
            [](std::uint64_t wanted, const RowStart& mark) { return wanted < mark.work; });
        RowStart start = *(after - 1);
        if (start.work == work) return start;
        WordReader reader = reader_at(start.position);
        while (start.row < height_ && start.work < work) {
            start.work += skip_row(reader, start.row);
            ++start.row;
            start.position = reader.position();
        }
        return start;
    }

private:
    WordReader reader_at(std::uint64_t position) const {
        WordReader reader(body_);
        reader.skip(position);
        return reader;
    }

    // Moves past one row's fields and returns the work of decoding it.
    std::uint64_t skip_row(WordReader& reader, std::uint64_t row) const {
        const std::uint64_t runs = body_walk::read_run_count(reader, widths_, width_);
        const unsigned run_bits = row == 0 ? widths_.first_row_run_bits : widths_.changed_run_bits;
        // At most mask_width runs of at most 3 * 64 bits: no wrap.
        reader.skip(runs * run_bits);
        // At most 2^32 runs and pixels a row: no wrap over any mask an
        // output can hold.
        return width_ + runs * kRunWork;
    }

    std::span<const std::uint8_t> body_;
    FieldWidths widths_;
    std::uint64_t width_;
    std::uint64_t height_;
    std::vector<RowStart> marks_;  // rows 0, kRowsPerMark, 2 * kRowsPerMark, ...
    RowStart end_{};
};

}  // namespace

}  // namespace KORVANE_KERNEL_NAMESPACE
}  // namespace korvane
