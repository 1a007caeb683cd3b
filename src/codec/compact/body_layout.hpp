// The byte layout of a compact body of a mask with pixels, in order (a
// mask without pixels has an empty body):
//   byte 0        the escape mode (row_model.hpp's EscapeMode) in bits 0-3,
//                 the edges' context set (ContextSet) in bits 4-5, and in
//                 bit 6 a 1 when rows have no flag (unchanged rows are
//                 coded as rows of edges carried without a shift)
//   varint        rows per block (>= 1)
//   palette       compact_palette.hpp's ranges
//   varint n, n bytes   the entropy tables, bit-packed, in table order
//   varint each   the byte length of each block's stream
//   the streams, one per block, back to back
//   zeros to the next multiple of 8 bytes
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "codec/compact/compact_body.hpp"
#include "codec/compact/compact_palette.hpp"
#include "codec/compact/entropy_table.hpp"
#include "codec/compact/row_model.hpp"

namespace korvane::compact {

inline constexpr std::size_t kBodyAlignment = 8;

struct BodyLayout {
    EscapeMode escape_mode = EscapeMode::direct;
    ContextSet context_set = ContextSet::last_shift;
    bool row_flags = true;  // whether unchanged rows are coded as a flag
    std::uint64_t rows_per_block = 1;
    std::vector<KeyRange> palette;
    std::vector<SymbolFrequencies> tables;
    std::vector<std::span<const std::uint8_t>> streams;  // one per block
};

// The blocks of a mask: none without pixels.
std::uint64_t block_count(const CompactShape& shape, std::uint64_t rows_per_block) noexcept;

void write_body(const BodyLayout& layout, std::span<const std::uint64_t> palette_keys,
                std::vector<std::uint8_t>& out);

// Reads up to the palette only.
BodyLayout read_body_palette(std::span<const std::uint8_t> body, const CompactShape& shape);
BodyLayout read_body(std::span<const std::uint8_t> body, const CompactShape& shape);

// The decode tables of a body: its used tables built, every unused one
// the shared table that decodes kUnusedSymbol (a body uses a third of its
// tables or fewer, and building them all took a fifth of a 512² decode).
class DecodeTables {
public:
    explicit DecodeTables(const BodyLayout& layout);
    const DecodeTable& operator[](std::size_t table) const noexcept { return *tables_[table]; }

private:
    std::vector<DecodeTable> built_;
    std::array<const DecodeTable*, kTables> tables_{};
};
std::unique_ptr<DecodeTables> build_decode_tables(const BodyLayout& layout);

}  // namespace korvane::compact
