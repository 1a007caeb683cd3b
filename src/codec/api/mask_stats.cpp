#include "codec/api/mask_stats.hpp"

#include <array>

#include "codec/format/word_reader.hpp"
#include "codec/interface/kernel_set.hpp"

namespace korvane {

std::vector<std::uint8_t> palette_values(std::span<const std::uint8_t> body, const Header& header) {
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

MaskStats collect_mask_stats(std::span<const std::uint8_t> body, const Header& header,
                             StatsWanted wanted) {
    if (pixel_count(header) == 0) return {};
    return active_kernel_set().collect_mask_stats(body, header, wanted);
}

}  // namespace korvane
