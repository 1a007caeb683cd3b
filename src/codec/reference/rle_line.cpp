#include "codec/reference/rle_line.hpp"

#include <algorithm>

#include "codec/reference/row_scan.hpp"

namespace korvane {

namespace {

// Appends runs of one line to the store, merging a run into the previous
// one when both carry the same symbol. The kernels never produce such a
// pair, but if another thread rewrites the mask while it is scanned, the
// merge still keeps every run maximal, so the widths chosen from the runs
// always hold the fields written from them.
class RunAppender {
public:
    explicit RunAppender(RunStore& store) noexcept
        : store_(store), line_begin_(store.symbols.size()) {}

    // Returns whether the run started a new run (rather than extending one).
    bool push(std::uint32_t symbol, std::size_t count) {
        const auto length = static_cast<std::int32_t>(count);  // width < 2^31
        if (store_.symbols.size() > line_begin_ && store_.symbols.back() == symbol) {
            store_.counts.back() += length;
            store_.longest_run = std::max(store_.longest_run, store_.counts.back());
            return false;
        }
        store_.symbols.push_back(symbol);
        store_.counts.push_back(length);
        store_.longest_run = std::max(store_.longest_run, length);
        if (symbol != kUnchangedMarker) store_.values_seen.insert(symbol);
        return true;
    }

private:
    RunStore& store_;
    std::size_t line_begin_;
};

std::uint32_t diff_symbol(std::uint8_t pixel, std::uint8_t above) noexcept {
    return pixel != above ? pixel : kUnchangedMarker;
}

}  // namespace

PlainRLELine::PlainRLELine(std::span<const std::uint8_t> row, RunStore& store)
    : BaseRLELine(store) {
    RunAppender runs(store);
    const std::uint8_t* p = row.data();
    std::size_t start = 0;
    auto push_run = [&](std::size_t end) {
        runs.push(p[start], end - start);
        start = end;
    };
    row_scan::plain_boundaries(p, row.size(), push_run);
    push_run(row.size());
    close_runs(store);
}

void PlainRLELine::encode(BitWriter& writer, const PaletteIndex& palette_index,
                          const Header& header) const {
    const unsigned symbol_bits = header.symbol_bit_width;
    const unsigned run_bits = symbol_bits + header.count_bit_width;
    const auto symbols = this->symbols();
    const auto counts = this->counts();
    writer.put(symbols.size(), header.line_count_bit_width);
    for (std::size_t i = 0; i < symbols.size(); ++i) {
        // Palette index in the low bits, run length above it: one field pair,
        // at most 8 + 31 bits, in a single put.
        const std::uint64_t index = palette_index[symbols[i]];
        writer.put(index | (static_cast<std::uint64_t>(counts[i]) << symbol_bits), run_bits);
    }
}

std::uint64_t PlainRLELine::encoded_bits(const Header& header) const {
    return header.line_count_bit_width +
           run_count() * (std::uint64_t{header.symbol_bit_width} + header.count_bit_width);
}

DiffRLELine::DiffRLELine(std::span<const std::uint8_t> row, std::span<const std::uint8_t> above,
                         RunStore& store)
    : BaseRLELine(store) {
    RunAppender runs(store);
    const std::uint8_t* p = row.data();
    const std::uint8_t* a = above.data();
    std::size_t start = 0;
    auto push_run = [&](std::size_t end) {
        const std::uint32_t symbol = diff_symbol(p[start], a[start]);
        if (runs.push(symbol, end - start) && symbol != kUnchangedMarker) ++changed_runs_;
        start = end;
    };
    row_scan::diff_boundaries(p, a, row.size(), push_run);
    push_run(row.size());
    close_runs(store);
}

void DiffRLELine::encode(BitWriter& writer, const PaletteIndex& palette_index,
                         const Header& header) const {
    writer.put(changed_run_count(), header.line_count_bit_width);
    if (changed_run_count() == 0) return;  // the row repeats the row above
    const unsigned count_bits = header.count_bit_width;
    const unsigned index_shift = count_bits;
    const unsigned length_shift = count_bits + header.symbol_bit_width;
    const unsigned run_bits = length_shift + count_bits;
    const auto symbols = this->symbols();
    const auto counts = this->counts();
    std::uint64_t skip = 0;
    for (std::size_t i = 0; i < symbols.size(); ++i) {
        const auto length = static_cast<std::uint64_t>(counts[i]);
        if (symbols[i] == kUnchangedMarker) {
            // Marker runs are never neighbours, so a skip is one run length.
            skip += length;
            continue;
        }
        const std::uint64_t index = palette_index[symbols[i]];
        if (run_bits <= 64) {
            // Skip, index and length side by side in one field.
            writer.put(skip | (index << index_shift) | (length << length_shift), run_bits);
        } else {
            writer.put(skip | (index << index_shift), length_shift);
            writer.put(length, count_bits);
        }
        skip = 0;
    }
    // Trailing unchanged pixels need no field: the reader starts each row
    // as a copy of the row above.
}

std::uint64_t DiffRLELine::encoded_bits(const Header& header) const {
    return header.line_count_bit_width +
           changed_run_count() *
               (2 * std::uint64_t{header.count_bit_width} + header.symbol_bit_width);
}

}  // namespace korvane
