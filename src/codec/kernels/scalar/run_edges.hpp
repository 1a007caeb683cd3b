// The scalar set's run-edge kernels (encode/run_edges.hpp), one column at
// a time.
#pragma once

#include <cstddef>
#include <cstdint>

namespace korvane::inline scalar::run_edges {

// `starts` needs room for width + 1 entries: up to one run per column, and the closing width.
inline std::size_t plain_run_starts(const std::uint8_t* row, std::size_t width,
                                    std::uint32_t* starts) noexcept {
    std::size_t runs = 0;
    starts[runs++] = 0;
    for (std::size_t c = 1; c < width; ++c) {
        if (row[c] != row[c - 1]) starts[runs++] = static_cast<std::uint32_t>(c);
    }
    // Closes the last run, so run r spans starts[r] to starts[r + 1]. Row 5 5 7 gives 0, 2, 3 and
    // returns 2.
    starts[runs] = static_cast<std::uint32_t>(width);
    return runs;
}

// Row 4 4 6 6 under 4 9 9 6 gives [1, 2) and [2, 3): the value change splits the changed stretch.
inline std::size_t changed_run_edges(const std::uint8_t* row, const std::uint8_t* above,
                                     std::size_t width, std::uint32_t* starts,
                                     std::uint32_t* ends) noexcept {
    std::size_t runs = 0;
    bool changed_before = false;
    for (std::size_t c = 0; c < width; ++c) {
        const bool changed = row[c] != above[c];
        const bool new_value = c > 0 && row[c] != row[c - 1];
        // Closing comes before opening, because it advances `runs` to the slot the next start is
        // written to.
        if (changed_before && (!changed || new_value)) ends[runs++] = static_cast<std::uint32_t>(c);
        if (changed && (!changed_before || new_value)) starts[runs] = static_cast<std::uint32_t>(c);
        changed_before = changed;
    }
    // A run still open at the right edge has no later column to close it.
    if (changed_before) ends[runs++] = static_cast<std::uint32_t>(width);
    return runs;
}

}  // namespace korvane::inline scalar::run_edges
