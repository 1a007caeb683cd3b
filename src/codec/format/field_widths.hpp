// The header's three field widths, with what the body's run loops derive
// from them: one record for the walk, the capacity check and the encoders'
// size sums.
#pragma once

#include <cstdint>

#include "codec/format/corrupt_data.hpp"
#include "codec/format/header.hpp"
#include "codec/format/word_reader.hpp"

namespace korvane {

struct FieldWidths {
    unsigned symbol;
    unsigned count;
    unsigned line_count;
    std::uint64_t symbol_mask;
    std::uint64_t count_mask;
    unsigned first_row_run_bits;  // palette index, then length
    unsigned changed_run_bits;    // skip, palette index, then length
};

// Throws for a width the word reader cannot take, which no encoder writes.
inline FieldWidths field_widths(const Header& header) {
    const unsigned symbol = header.symbol_bit_width;
    const unsigned count = header.count_bit_width;
    const unsigned line_count = header.line_count_bit_width;
    if (symbol > kMaxFieldBits || count > kMaxFieldBits || line_count > kMaxFieldBits) {
        throw_width_above_64();
    }
    return {symbol,
            count,
            line_count,
            field_mask(symbol),
            field_mask(count),
            symbol + count,
            2 * count + symbol};
}

}  // namespace korvane
