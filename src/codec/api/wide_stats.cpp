/*
 * Reads a wide container's palette as sorted distinct values, or has the active kernel set gather
 * statistics from its runs. The palette path never walks the runs.
 */
#include "codec/api/wide_stats.hpp"

#include <algorithm>
#include <cstring>

#include "codec/api/kernel_dispatch.hpp"
#include "codec/format/palette_entries.hpp"

namespace korvane {

std::vector<std::uint8_t> wide_palette_values(std::span<const std::uint8_t> body,
                                              const Header& header, ValueType type) {
    return with_wide_storage_type(type, [&](auto unsigned_value) {
        using U = decltype(unsigned_value);
        WordReader reader(body);
        std::vector<U> values = read_palette_entries<U>(reader, header.unique_symbols_count);
        // Flipping lets an unsigned sort give signed order: the int16 value -1, 0xFFFF, becomes
        // 0x7FFF and sorts below 0, which becomes 0x8000.
        const U flip = order_flip<U>(type);
        for (U& value : values) value = static_cast<U>(value ^ flip);
        std::sort(values.begin(), values.end());
        // Removes only neighbouring repeats, so it must follow the sort.
        values.erase(std::unique(values.begin(), values.end()), values.end());
        std::vector<std::uint8_t> bytes(values.size() * sizeof(U));
        for (std::size_t i = 0; i < values.size(); ++i) {
            // The same XOR a second time restores the stored value.
            const U value = static_cast<U>(values[i] ^ flip);
            std::memcpy(bytes.data() + i * sizeof(U), &value, sizeof(U));
        }
        return bytes;
    });
}

WideValueStats collect_wide_stats(std::span<const std::uint8_t> body, const Header& header,
                                  ValueType type, StatsWanted wanted) {
    if (pixel_count(header) == 0) return WideValueStats{};
    return active_kernel_set().wide_stats(type)(body, header, type, wanted);
}

}  // namespace korvane
