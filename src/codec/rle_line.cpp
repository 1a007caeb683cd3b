#include "codec/rle_line.hpp"

#include <algorithm>

#include "codec/row_scan.hpp"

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

    void push(std::uint32_t symbol, std::size_t count) {
        const auto length = static_cast<std::int32_t>(count);  // width < 2^31
        if (store_.symbols.size() > line_begin_ && store_.symbols.back() == symbol) {
            store_.counts.back() += length;
            return;
        }
        store_.symbols.push_back(symbol);
        store_.counts.push_back(length);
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
    row_scan::plain_boundaries(p, row.size(), [&](std::size_t c) {
        runs.push(p[start], c - start);
        start = c;
    });
    runs.push(p[start], row.size() - start);
    close_runs(store);
}

void PlainRLELine::encode(BitWriter& writer, const SymbolIndex& symbol_index,
                          const Header& header) const {
    const unsigned symbol_bits = header.symbol_bit_width;
    const unsigned run_bits = symbol_bits + header.count_bit_width;
    const auto symbols = this->symbols();
    const auto counts = this->counts();
    writer.put(symbols.size(), header.line_count_bit_width);
    for (std::size_t i = 0; i < symbols.size(); ++i) {
        // Palette index in the low bits, run length above it: one field pair,
        // at most 8 + 31 bits, in a single put.
        const std::uint64_t index = symbol_index[symbols[i]];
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
    row_scan::diff_boundaries(p, a, row.size(), [&](std::size_t c) {
        runs.push(diff_symbol(p[start], a[start]), c - start);
        start = c;
    });
    runs.push(diff_symbol(p[start], a[start]), row.size() - start);
    close_runs(store);
}

std::size_t DiffRLELine::changed_run_count() const noexcept {
    const auto symbols = this->symbols();
    return static_cast<std::size_t>(std::count_if(
        symbols.begin(), symbols.end(), [](std::uint32_t s) { return s != kUnchangedMarker; }));
}

void DiffRLELine::encode(BitWriter& writer, const SymbolIndex& symbol_index,
                         const Header& header) const {
    const unsigned count_bits = header.count_bit_width;
    const unsigned skip_and_index_bits = count_bits + header.symbol_bit_width;
    const auto symbols = this->symbols();
    const auto counts = this->counts();
    writer.put(changed_run_count(), header.line_count_bit_width);
    std::uint64_t skip = 0;
    for (std::size_t i = 0; i < symbols.size(); ++i) {
        const auto length = static_cast<std::uint64_t>(counts[i]);
        if (symbols[i] == kUnchangedMarker) {
            // Marker runs are never neighbours, so a skip is one run length.
            skip += length;
            continue;
        }
        const std::uint64_t index = symbol_index[symbols[i]];
        writer.put(skip | (index << count_bits), skip_and_index_bits);
        writer.put(length, count_bits);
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
