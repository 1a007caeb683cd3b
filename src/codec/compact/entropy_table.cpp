/*
 * Turns symbol counts into frequencies summing to kScale, prices them, stores them as gamma codes
 * and expands them into decode lookups. When encoding, cheapest_table weighs coded_bits plus
 * written_bits at falling precisions and write_table stores a table; when decoding, read_table
 * restores it and build_decode_table spreads it over the slots. Both ways in, normalise_counts and
 * read_table, fill the cumulative starts last, because used() and the decode table depend on them.
 */
#include "codec/compact/entropy_table.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <numeric>

#include "codec/format/corrupt_data.hpp"

namespace korvane::compact {

namespace {

// A running sum taken before each symbol: frequencies 3, 0, 5 give starts 0, 3, 3. A symbol of
// zero frequency shares its start with the next and owns no slots.
void fill_cumulative(SymbolFrequencies& table) {
    table.cumulative.assign(table.frequency.size(), 0);
    std::uint32_t sum = 0;
    for (std::size_t symbol = 0; symbol < table.frequency.size(); ++symbol) {
        table.cumulative[symbol] = static_cast<std::uint16_t>(sum);
        sum += table.frequency[symbol];
    }
}

}  // namespace

SymbolFrequencies normalise_counts(std::span<const std::uint64_t> counts, unsigned precision) {
    SymbolFrequencies table;
    table.precision = precision;
    const std::int64_t scale = std::int64_t{1} << precision;
    table.frequency.assign(counts.size(), 0);
    const std::uint64_t total = std::accumulate(counts.begin(), counts.end(), std::uint64_t{0});
    if (total == 0) {
        // Needed even with all frequencies zero, since used() reads cumulative.back() of any
        // nonempty table.
        fill_cumulative(table);
        return table;
    }
    std::int64_t sum = 0;
    for (std::size_t symbol = 0; symbol < counts.size(); ++symbol) {
        if (counts[symbol] == 0) continue;
        const double share = static_cast<double>(counts[symbol]) * static_cast<double>(scale) /
                             static_cast<double>(total);
        // A rare symbol whose share rounds to 0 still gets 1: at frequency 0 it would own no slot
        // and its cost in coded_bits would be infinite.
        const auto frequency = std::max<std::int64_t>(1, std::llround(share));
        table.frequency[symbol] =
            static_cast<std::uint16_t>(std::min<std::int64_t>(frequency, scale));
        sum += table.frequency[symbol];
    }
    // Rounding leaves the sum off by at most one per symbol: the error goes
    // to the symbols where a step costs least, the most frequent. A sum
    // short of the scale goes to the first most frequent symbol whole, as
    // one step at a time would (each step leaves it the most frequent).
    if (sum < scale) {
        // Counts 1, 1, 1 at precision 2 have shares of 1.33, rounded to 1 each; the missing 1
        // makes them 2, 1, 1.
        const auto most = std::max_element(table.frequency.begin(), table.frequency.end());
        *most = static_cast<std::uint16_t>(*most + (scale - sum));
        sum = scale;
    }
    // Counts 1, 1, 1 at precision 3 round to 3, 3, 3, one over 8, and become 2, 3, 3. With no more
    // counted symbols than the scale, a sum above it means some frequency exceeds 1, so a symbol
    // to lower is found.
    while (sum != scale) {
        std::size_t best = counts.size();
        for (std::size_t symbol = 0; symbol < counts.size(); ++symbol) {
            const std::uint16_t frequency = table.frequency[symbol];
            if (frequency == 0 || (sum > scale && frequency <= 1)) continue;
            if (best == counts.size() || frequency > table.frequency[best]) best = symbol;
        }
        if (sum < scale) {
            ++table.frequency[best];
            ++sum;
        } else {
            --table.frequency[best];
            --sum;
        }
    }
    // Brings the sum from 2^precision to kScale. The low bits stay zero, so written_bits and
    // write_table can shift them off without loss. The cumulative starts must be computed after
    // this.
    for (std::uint16_t& frequency : table.frequency) {
        frequency = static_cast<std::uint16_t>(frequency << (kScaleBits - precision));
    }
    fill_cumulative(table);
    return table;
}

CostedTable cheapest_table(std::span<const std::uint64_t> counts) {
    const auto used = static_cast<std::uint64_t>(
        std::count_if(counts.begin(), counts.end(), [](std::uint64_t count) { return count > 0; }));
    CostedTable best{normalise_counts(counts), 0};
    best.bits = coded_bits(counts, best.table) + static_cast<double>(written_bits(best.table));
    // An unused table is written as one bit at any precision.
    if (used == 0) return best;
    // Stops at the first precision with too few steps for the used symbols: five of them need at
    // least 3. Precision 0 is excluded because read_table rejects it.
    for (unsigned precision = kScaleBits - 1;
         precision >= 1 && (std::uint64_t{1} << precision) >= used; --precision) {
        SymbolFrequencies table = normalise_counts(counts, precision);
        const double bits = coded_bits(counts, table) + static_cast<double>(written_bits(table));
        // Strictly less, so a tie keeps the finer precision tried earlier.
        if (bits < best.bits) best = {std::move(table), bits};
    }
    return best;
}

// A symbol costs kScaleBits - log2(frequency) bits: none at kScale, 2 at a quarter of it. The sum
// is an estimate that leaves out the coder states heading a stream.
double coded_bits(std::span<const std::uint64_t> counts, const SymbolFrequencies& frequencies) {
    double bits = 0;
    for (std::size_t symbol = 0; symbol < counts.size(); ++symbol) {
        // Also keeps a zero frequency away from log2.
        if (counts[symbol] == 0) continue;
        bits += static_cast<double>(counts[symbol]) *
                (kScaleBits - std::log2(static_cast<double>(frequencies.frequency[symbol])));
    }
    return bits;
}

// A used table: 1; gamma(kScaleBits - precision + 1); gamma(last + 1) for
// its last symbol of nonzero frequency; then gamma(frequency / step + 1)
// for each symbol before it, step being 2^(kScaleBits - precision). The
// last symbol's frequency is what remains of kScale.
namespace {

// Only for a used table: with all frequencies zero the walk down would not stop at index 0.
std::size_t last_used(const SymbolFrequencies& table) {
    std::size_t last = table.frequency.size() - 1;
    while (table.frequency[last] == 0) --last;
    return last;
}

// Gamma codes start at 1, hence the + 1 on each value written: 1 takes 1 bit, 5 takes 5.
std::size_t gamma_bits(std::uint32_t value) {
    return 2 * static_cast<std::size_t>(std::bit_width(value)) - 1;
}

}  // namespace

// Must follow write_table field by field, or cheapest_table compares wrong sizes. Steps of 2, 1, 1
// take 1 bit for the flag, 3 for the last symbol's place and 3 each for the first two, plus the
// precision's code.
std::size_t written_bits(const SymbolFrequencies& table) {
    if (!table.used()) return 1;
    const std::size_t last = last_used(table);
    const unsigned coarse = kScaleBits - table.precision;
    std::size_t bits =
        1 + gamma_bits(coarse + 1) + gamma_bits(static_cast<std::uint32_t>(last + 1));
    for (std::size_t symbol = 0; symbol < last; ++symbol)
        bits += gamma_bits((table.frequency[symbol] >> coarse) + 1u);
    return bits;
}

void write_table(BitWriter& out, const SymbolFrequencies& table) {
    if (!table.used()) {
        out.put_bits(0, 1);
        return;
    }
    out.put_bits(1, 1);
    const unsigned coarse = kScaleBits - table.precision;
    out.put_gamma(coarse + 1);
    const std::size_t last = last_used(table);
    out.put_gamma(static_cast<std::uint32_t>(last + 1));
    for (std::size_t symbol = 0; symbol < last; ++symbol)
        out.put_gamma((table.frequency[symbol] >> coarse) + 1u);
}

SymbolFrequencies read_table(BitReader& in, std::size_t alphabet) {
    SymbolFrequencies table;
    table.frequency.assign(alphabet, 0);
    if (in.bit() == 0) {
        fill_cumulative(table);
        return table;
    }
    const std::uint32_t coarse = in.gamma() - 1;
    if (coarse >= kScaleBits) throw_corrupt("a table's precision is out of range");
    table.precision = kScaleBits - coarse;
    const std::uint32_t last = in.gamma() - 1;
    // Checked before `last` indexes the frequencies; it also rejects a used table for an empty
    // alphabet.
    if (last >= alphabet) throw_corrupt("a table's symbol lies beyond its alphabet");
    std::uint32_t sum = 0;
    for (std::uint32_t symbol = 0; symbol < last; ++symbol) {
        const std::uint32_t steps = in.gamma() - 1;
        // Tested before the shift, so that a huge step count cannot overflow into a plausible
        // frequency.
        if (steps >= kScale >> coarse) throw_corrupt("a table does not sum to its total");
        const std::uint32_t frequency = steps << coarse;
        // Equality is refused too: the last symbol must be left a nonzero remainder.
        if (sum + frequency >= kScale) {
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
        out.symbol.fill(static_cast<std::uint8_t>(kUnusedSymbol));
        out.coded.fill({0, 0});
        // With frequency kScale and start 0, decode computes kScale * (state >> kScaleBits) +
        // slot, which is the state itself.
        out.coded[kUnusedSymbol] = {static_cast<std::uint16_t>(kScale), 0};
        return;
    }
    out.coded.fill({0, 0});
    for (std::size_t symbol = 0; symbol < table.frequency.size(); ++symbol) {
        const std::uint16_t frequency = table.frequency[symbol];
        const std::uint16_t start = table.cumulative[symbol];
        // Frequencies summing to kScale make these ranges cover every slot once. Symbols are
        // stored in a byte, so the alphabet may hold at most 256.
        std::fill_n(out.symbol.begin() + start, frequency, static_cast<std::uint8_t>(symbol));
        out.coded[symbol] = {frequency, start};
    }
}

}  // namespace korvane::compact
