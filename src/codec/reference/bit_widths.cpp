/*
 * Each estimator finds the largest number its field must hold and passes it to get_bit_width; the
 * palette that estimate_symbol_bit_width measures is the kind get_unique_symbols builds.
 */
#include "codec/reference/bit_widths.hpp"

#include <algorithm>
#include <bit>

namespace korvane {

std::int32_t get_bit_width(std::uint32_t v) noexcept {
    return static_cast<std::int32_t>(std::bit_width(v));
}

std::vector<std::uint32_t> get_unique_symbols(const LineList& lines) {
    ValueSet seen;
    for (const auto& line : lines) {
        for (const std::uint32_t symbol : line->symbols()) {
            // Counting the marker as a symbol would add a palette entry and could widen the
            // indices.
            if (symbol != kUnchangedMarker) seen.insert(symbol);
        }
    }
    return seen.ascending();
}

std::int32_t estimate_symbol_bit_width(const std::vector<std::uint32_t>& palette) {
    if (palette.size() == 1) return 0;
    // Indices end at size - 1, so 4 entries take 2 bits and 5 take 3.
    return get_bit_width(static_cast<std::uint32_t>(palette.size() - 1));
}

std::int32_t estimate_count_bit_width(const LineList& lines) {
    std::int32_t longest = 0;
    for (const auto& line : lines) {
        for (const std::int32_t count : line->counts()) longest = std::max(longest, count);
    }
    // The length itself is measured, not length - 1: a longest run of 8 takes 4 bits. Without runs
    // the width is 0.
    return get_bit_width(static_cast<std::uint32_t>(longest));
}

std::int32_t estimate_line_count_bit_width(const LineList& lines) {
    std::int32_t most = 0;
    for (const auto& line : lines) {
        most = std::max(most, static_cast<std::int32_t>(line->run_count()));
    }
    return get_bit_width(static_cast<std::uint32_t>(most));
}

}  // namespace korvane
