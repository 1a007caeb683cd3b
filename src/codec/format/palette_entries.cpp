/*
 * Marks each stored 8-bit entry in a table of seen values, then lists the table in ascending
 * order, which sorts and drops repeats: 7, 3, 7 gives 3, 7.
 */
#include "codec/format/palette_entries.hpp"

#include <array>

#include "codec/format/limits.hpp"

namespace korvane {

std::vector<std::uint8_t> palette_values(std::span<const std::uint8_t> body, const Header& header) {
    // A mask without pixels returns before the body is touched.
    if (pixel_count(header) == 0) return {};
    WordReader reader(body);
    std::array<bool, kPixelValues> present{};
    for (std::uint32_t i = 0; i < header.unique_symbols_count; ++i) {
        present[reader.read(kPaletteEntryBits)] = true;
    }
    std::vector<std::uint8_t> values;
    for (std::size_t value = 0; value < kPixelValues; ++value) {
        if (present[value]) values.push_back(static_cast<std::uint8_t>(value));
    }
    return values;
}

}  // namespace korvane
