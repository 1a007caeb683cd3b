// The scalar set's run-edge kernels (generic/encode/run_edges.hpp): eight columns
// compared per step in one 64-bit word, and only the columns where
// something changes visited. Column by column, uint8 masks encoded at a
// tenth of the speed of the same masks as uint16, whose kernel skipped
// equal stretches.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>

#include "codec/format/little_endian.hpp"

namespace korvane {
inline namespace scalar {
namespace run_edges {

namespace swar {

inline constexpr std::size_t kColumns = sizeof(std::uint64_t);

// One bit per column of the eight at `a` and `b`, set where they differ.
// A byte of x = a ^ b is non-zero when adding 0x7F to its low seven bits
// carries into bit 7 or bit 7 is set already; no carry crosses bytes. The
// multiplication gathers the eight top bits into the top byte.
inline std::uint32_t differing_columns(const std::uint8_t* a, const std::uint8_t* b) noexcept {
    constexpr std::uint64_t kLow7 = 0x7F7F7F7F7F7F7F7FULL;
    constexpr std::uint64_t kGather = 0x0002040810204081ULL;
    const std::uint64_t x = load_le64(a) ^ load_le64(b);
    const std::uint64_t top = (((x & kLow7) + kLow7) | x) & ~kLow7;
    return static_cast<std::uint32_t>((top * kGather) >> 56);
}

// Writes base + the position of every set bit of `bits`, ascending;
// returns the end of what it wrote.
inline std::uint32_t* flatten_bits(std::uint32_t bits, std::size_t base,
                                   std::uint32_t* out) noexcept {
    for (; bits != 0; bits &= bits - 1) {
        *out++ =
            static_cast<std::uint32_t>(base) + static_cast<std::uint32_t>(std::countr_zero(bits));
    }
    return out;
}

}  // namespace swar

inline std::size_t plain_run_starts(const std::uint8_t* row, std::size_t width,
                                    std::uint32_t* starts) noexcept {
    std::uint32_t* out = starts;
    *out++ = 0;
    std::size_t c = 1;
    for (; c + swar::kColumns <= width; c += swar::kColumns) {
        out = swar::flatten_bits(swar::differing_columns(row + c, row + c - 1), c, out);
    }
    for (; c < width; ++c) {
        if (row[c] != row[c - 1]) *out++ = static_cast<std::uint32_t>(c);
    }
    *out = static_cast<std::uint32_t>(width);
    return static_cast<std::size_t>(out - starts);
}

// Another thread may write the mask while it is scanned, so every column's
// changed flag comes from one load and is handed on from there, as the flag
// of the column before the next one: runs open and close in pairs whatever
// the pixels did between loads, and the "new value" comparisons, loaded
// apart, can only split or join runs. Column 0's "new value" compares with
// the byte before the row, and counts for nothing there.
inline std::size_t changed_run_edges(const std::uint8_t* row, const std::uint8_t* above,
                                     std::size_t width, std::uint32_t* starts,
                                     std::uint32_t* ends) noexcept {
    constexpr std::uint32_t kAll = (1u << swar::kColumns) - 1;
    std::uint32_t* const first_end = ends;
    // The changed flag of the column before c.
    std::uint32_t changed_before = 0;
    std::size_t c = 0;
    for (; c + swar::kColumns <= width; c += swar::kColumns) {
        const std::uint32_t changed = swar::differing_columns(row + c, above + c);
        if ((changed | changed_before) == 0) continue;
        const std::uint32_t new_value = swar::differing_columns(row + c, row + c - 1);
        const std::uint32_t shifted = ((changed << 1) | changed_before) & kAll;
        // A changed column starts a run after an unchanged one or a new
        // value; a run ends where an unchanged column or a new value
        // follows it.
        starts = swar::flatten_bits(changed & (~shifted | new_value), c, starts);
        ends = swar::flatten_bits(shifted & (~changed | new_value) & kAll, c, ends);
        changed_before = changed >> (swar::kColumns - 1);
    }
    for (; c < width; ++c) {
        const bool changed = row[c] != above[c];
        const bool new_value = c > 0 && row[c] != row[c - 1];
        if (changed_before != 0 && (!changed || new_value)) *ends++ = static_cast<std::uint32_t>(c);
        if (changed && (changed_before == 0 || new_value))
            *starts++ = static_cast<std::uint32_t>(c);
        changed_before = changed ? 1 : 0;
    }
    if (changed_before != 0) *ends++ = static_cast<std::uint32_t>(width);
    return static_cast<std::size_t>(ends - first_end);
}

}  // namespace run_edges
}  // namespace scalar
}  // namespace korvane
