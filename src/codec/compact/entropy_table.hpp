// Static symbol tables: counts normalised to kScale, written compactly in
// the body, and read back into decode tables that map a state's low bits
// to its symbol in one lookup.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "codec/compact/byte_io.hpp"
#include "codec/compact/compact_limits.hpp"

namespace korvane::compact {

// The symbol an unused table decodes to, above every alphabet, so the
// model refuses it wherever it is read.
inline constexpr std::uint32_t kUnusedSymbol = 255;

// Frequencies out of kScale, zero for symbols never coded; all zero for a
// table no symbol used. Multiples of 2^(kScaleBits - precision): a table of
// few symbols is written with coarser frequencies, which cost fewer bits
// than the precision would save.
struct SymbolFrequencies {
    std::vector<std::uint16_t> frequency;
    std::vector<std::uint16_t> cumulative;
    unsigned precision = kScaleBits;
    bool used() const noexcept {
        return !frequency.empty() && cumulative.back() + frequency.back() != 0;
    }
};

// Normalises `counts` (one per symbol of the alphabet) to 2^precision,
// every counted symbol keeping at least 1, and scales that to kScale. The
// counted symbols must number at most 2^precision.
SymbolFrequencies normalise_counts(std::span<const std::uint64_t> counts,
                                   unsigned precision = kScaleBits);

// The table of the precision that codes `counts` and itself in the fewest
// bits, and those bits.
struct CostedTable {
    SymbolFrequencies table;
    double bits;
};
CostedTable cheapest_table(std::span<const std::uint64_t> counts);

// Bits write_table takes for `table`.
std::size_t written_bits(const SymbolFrequencies& table);

// Bits a symbol stream of these counts takes with those frequencies.
double coded_bits(std::span<const std::uint64_t> counts, const SymbolFrequencies& frequencies);

void write_table(BitWriter& out, const SymbolFrequencies& table);
SymbolFrequencies read_table(BitReader& in, std::size_t alphabet);

// A state's low bits to its symbol, a byte per slot, and each symbol's
// frequency and cumulative frequency: a table in bytes keeps the tables a
// body's rows switch between within the first-level cache, where entries
// of four bytes per slot spilled out of it.
struct DecodeTable {
    static_assert(kScaleBits <= 16, "a coded symbol holds 16-bit frequencies");
    struct Symbol {
        std::uint16_t frequency;
        std::uint16_t cumulative;
    };
    std::array<std::uint8_t, kScale> symbol;
    std::array<Symbol, 256> coded;
};

void build_decode_table(const SymbolFrequencies& table, DecodeTable& out) noexcept;

}  // namespace korvane::compact
