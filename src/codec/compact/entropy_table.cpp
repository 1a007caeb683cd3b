#include "codec/compact/entropy_table.hpp"

#include <algorithm>
#include <cmath>
#include <numeric>

#include "codec/format/corrupt_data.hpp"

namespace korvane::compact {

namespace {

void fill_cumulative(SymbolFrequencies& table) {
    table.cumulative.assign(table.frequency.size(), 0);
    std::uint32_t sum = 0;
    for (std::size_t symbol = 0; symbol < table.frequency.size(); ++symbol) {
        table.cumulative[symbol] = static_cast<std::uint16_t>(sum);
        sum += table.frequency[symbol];
    }
}

}  // namespace

SymbolFrequencies normalise_counts(std::span<const std::uint64_t> counts) {
    SymbolFrequencies table;
    table.frequency.assign(counts.size(), 0);
    const std::uint64_t total = std::accumulate(counts.begin(), counts.end(), std::uint64_t{0});
    if (total == 0) {
        fill_cumulative(table);
        return table;
    }
    std::int64_t sum = 0;
    for (std::size_t symbol = 0; symbol < counts.size(); ++symbol) {
        if (counts[symbol] == 0) continue;
        const double share =
            static_cast<double>(counts[symbol]) * kScale / static_cast<double>(total);
        const auto frequency = std::max<std::int64_t>(1, std::llround(share));
        table.frequency[symbol] =
            static_cast<std::uint16_t>(std::min<std::int64_t>(frequency, kScale));
        sum += table.frequency[symbol];
    }
    // Rounding leaves the sum off by at most one per symbol: the error goes
    // to the symbols where a step costs least, the most frequent.
    while (sum != kScale) {
        std::size_t best = 0;
        for (std::size_t symbol = 1; symbol < counts.size(); ++symbol) {
            const bool can_take = sum < kScale || table.frequency[symbol] > 1;
            if (can_take &&
                (table.frequency[best] == 0 || (sum > kScale && table.frequency[best] <= 1) ||
                 table.frequency[symbol] > table.frequency[best])) {
                best = symbol;
            }
        }
        if (sum < kScale) {
            ++table.frequency[best];
            ++sum;
        } else {
            --table.frequency[best];
            --sum;
        }
    }
    fill_cumulative(table);
    return table;
}

double coded_bits(std::span<const std::uint64_t> counts, const SymbolFrequencies& frequencies) {
    double bits = 0;
    for (std::size_t symbol = 0; symbol < counts.size(); ++symbol) {
        if (counts[symbol] == 0) continue;
        bits += static_cast<double>(counts[symbol]) *
                (kScaleBits - std::log2(static_cast<double>(frequencies.frequency[symbol])));
    }
    return bits;
}

// A used table: 1, gamma(last + 1) for its last symbol of nonzero
// frequency, then gamma(frequency + 1) for each symbol before it; the last
// symbol's frequency is what remains of kScale.
void write_table(BitWriter& out, const SymbolFrequencies& table) {
    if (!table.used()) {
        out.put_bits(0, 1);
        return;
    }
    out.put_bits(1, 1);
    std::size_t last = table.frequency.size() - 1;
    while (table.frequency[last] == 0) --last;
    out.put_gamma(static_cast<std::uint32_t>(last + 1));
    for (std::size_t symbol = 0; symbol < last; ++symbol)
        out.put_gamma(table.frequency[symbol] + 1u);
}

SymbolFrequencies read_table(BitReader& in, std::size_t alphabet) {
    SymbolFrequencies table;
    table.frequency.assign(alphabet, 0);
    if (in.bit() == 0) {
        fill_cumulative(table);
        return table;
    }
    const std::uint32_t last = in.gamma() - 1;
    if (last >= alphabet) throw_corrupt("a table's symbol lies beyond its alphabet");
    std::uint32_t sum = 0;
    for (std::uint32_t symbol = 0; symbol < last; ++symbol) {
        const std::uint32_t frequency = in.gamma() - 1;
        if (frequency >= kScale || sum + frequency >= kScale) {
            throw_corrupt("a table does not sum to its total");
        }
        table.frequency[symbol] = static_cast<std::uint16_t>(frequency);
        sum += frequency;
    }
    table.frequency[last] = static_cast<std::uint16_t>(kScale - sum);
    fill_cumulative(table);
    return table;
}

void build_decode_table(const SymbolFrequencies& table, DecodeTable& out) noexcept {
    if (!table.used()) {
        // Decodes kUnusedSymbol and leaves the state as it was.
        for (std::uint32_t slot = 0; slot < kScale; ++slot) {
            out[slot] = slot | ((kScale - 1) << 12) | (kUnusedSymbol << 24);
        }
        return;
    }
    for (std::size_t symbol = 0; symbol < table.frequency.size(); ++symbol) {
        const std::uint32_t frequency = table.frequency[symbol];
        const std::uint32_t start = table.cumulative[symbol];
        for (std::uint32_t offset = 0; offset < frequency; ++offset) {
            out[start + offset] =
                offset | ((frequency - 1) << 12) | (static_cast<std::uint32_t>(symbol) << 24);
        }
    }
}

}  // namespace korvane::compact
