/*
 * Turns per-value presence flags into an ascending palette, inverts it into a value-to-position
 * table, and derives the header's field widths from the palette and run maxima.
 */
#include "codec/reference/palette.hpp"

#include "codec/reference/bit_widths.hpp"

namespace korvane {

std::vector<std::uint32_t> present_values(std::span<const std::uint8_t, kPixelValues> present) {
    std::vector<std::uint32_t> palette;
    for (std::uint32_t value = 0; value < present.size(); ++value) {
        if (present[value] != 0) palette.push_back(value);
    }
    return palette;
}

PaletteIndex index_palette(const std::vector<std::uint32_t>& palette) {
    // Entries of absent values stay 0, the same as the first palette value's position, so look up
    // only values in the palette. For {0, 7, 200}, index[7] is 1.
    PaletteIndex index{};
    for (std::size_t i = 0; i < palette.size(); ++i) {
        index[palette[i]] = static_cast<std::uint8_t>(i);
    }
    return index;
}

void set_field_widths(Header& header, const std::vector<std::uint32_t>& palette,
                      std::uint64_t longest_run, std::uint64_t most_runs) {
    header.symbol_bit_width = static_cast<std::uint8_t>(estimate_symbol_bit_width(palette));
    // An OR of lengths works here because it keeps the highest set bit: 5 | 2 is 7, three bits
    // like 5.
    header.count_bit_width =
        static_cast<std::uint8_t>(get_bit_width(static_cast<std::uint32_t>(longest_run)));
    header.line_count_bit_width =
        static_cast<std::uint8_t>(get_bit_width(static_cast<std::uint32_t>(most_runs)));
    header.unique_symbols_count = static_cast<std::uint32_t>(palette.size());
}

}  // namespace korvane
