// The AVX2 set's run-edge kernels (generic/encode/run_edges.hpp): 32 or 64 columns
// compared per step, and only the set bits of the comparisons visited.
#pragma once

#include <immintrin.h>

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>

#include "codec/kernels/avx2/vectors.hpp"

namespace korvane {
inline namespace avx2 {
namespace run_edges {

using vectors::columns_from;
using vectors::equal_64;
using vectors::equal_mask;
using vectors::kAllLanes;
using vectors::kLanes;
using vectors::short_row_columns;
using vectors::ShortRow;

// Writes base + the position of every set bit of `bits`, ascending, and
// returns the end of what it reported. Writes four entries per step
// whatever is left, so up to three entries past the end (kEdgeSlack).
template <class Bits>
[[gnu::always_inline]] inline std::uint32_t* flatten_bits(Bits bits, std::uint32_t base,
                                                          std::uint32_t* out) noexcept {
    std::uint32_t* const end = out + std::popcount(bits);
    while (bits != 0) {
        out[0] = base + static_cast<std::uint32_t>(std::countr_zero(bits));
        bits &= bits - 1;
        out[1] = base + static_cast<std::uint32_t>(std::countr_zero(bits));
        bits &= bits - 1;
        out[2] = base + static_cast<std::uint32_t>(std::countr_zero(bits));
        bits &= bits - 1;
        out[3] = base + static_cast<std::uint32_t>(std::countr_zero(bits));
        bits &= bits - 1;
        out += 4;
    }
    return end;
}

inline std::size_t plain_run_starts(const std::uint8_t* row, std::size_t width,
                                    std::uint32_t* starts) noexcept {
    std::uint32_t* out = starts;
    *out++ = 0;
    if (width <= kLanes) {
        if (width >= 2) {
            const ShortRow staged(row, width);
            const std::uint32_t differ = ~equal_mask(staged.bytes + 1, staged.bytes);
            out = flatten_bits(differ & short_row_columns(width), 1, out);
        }
    } else {
        std::size_t c = 1;
        for (; c + kLanes <= width; c += kLanes) {
            out =
                flatten_bits(~equal_mask(row + c, row + c - 1), static_cast<std::uint32_t>(c), out);
        }
        if (c < width) {
            const std::size_t last = width - kLanes;
            out = flatten_bits(~equal_mask(row + last, row + last - 1) & columns_from(last, c),
                               static_cast<std::uint32_t>(last), out);
        }
    }
    *out = static_cast<std::uint32_t>(width);
    return static_cast<std::size_t>(out - starts);
}

// Starts and ends of changed runs in one 32-column block, from the
// unchanged flags of its columns and of the columns before them, and
// whether each column equals its left neighbour.
struct BlockEdges {
    std::uint32_t starts;
    std::uint32_t ends;
};

inline BlockEdges block_edges(std::uint32_t unchanged, std::uint32_t unchanged_before,
                              std::uint32_t same_as_left) noexcept {
    // A changed pixel starts a run after an unchanged one or a new value;
    // a run ends where an unchanged pixel or a new value follows it.
    return {~unchanged & (unchanged_before | ~same_as_left),
            ~unchanged_before & (unchanged | ~same_as_left)};
}

struct EdgeWriter {
    std::uint32_t* starts;
    std::uint32_t* ends;

    void add(BlockEdges edges, std::uint32_t wanted, std::size_t block) noexcept {
        const auto base = static_cast<std::uint32_t>(block);
        starts = flatten_bits(edges.starts & wanted, base, starts);
        ends = flatten_bits(edges.ends & wanted, base, ends);
    }
};

// Another thread may write the mask while it is scanned, so every column's
// unchanged flag is taken from one load and handed on from there: as the
// column itself, as the column before the next one, and for the row's last
// end. Runs then open and close in pairs whatever the pixels did between
// loads; the "new value" comparisons, loaded apart, can only split or join
// runs. Flags below are 1 for unchanged.

// Replaces the flags of the columns outside `wanted` (the low ones, already
// scanned) with `carry`, the flag of the column before the first wanted
// one, as an overlapping last block loaded them afresh.
template <class Bits>
inline Bits keep_scanned(Bits unchanged, Bits wanted, Bits carry) noexcept {
    return (unchanged & wanted) | (~wanted & (Bits{0} - carry));
}

// The block at column `block` (>= 1) with its unchanged flags loaded;
// returns the flag of its last column.
inline std::uint32_t scan_block(const std::uint8_t* row, std::size_t block, std::uint32_t unchanged,
                                std::uint32_t wanted, std::uint32_t carry,
                                EdgeWriter& writer) noexcept {
    const std::uint32_t unchanged_before = (unchanged << 1) | carry;
    if ((unchanged & unchanged_before) != kAllLanes) {
        const std::uint32_t same_as_left = equal_mask(row + block, row + block - 1);
        writer.add(block_edges(unchanged, unchanged_before, same_as_left), wanted, block);
    }
    return unchanged >> 31;
}

inline std::uint64_t pair_mask(std::uint32_t low, std::uint32_t high) noexcept {
    return std::uint64_t{low} | (std::uint64_t{high} << 32);
}

// Unchanged flags of the 64 columns from `c`.
inline std::uint64_t pair_unchanged(const std::uint8_t* row, const std::uint8_t* above,
                                    std::size_t c) noexcept {
    return pair_mask(equal_mask(row + c, above + c),
                     equal_mask(row + c + kLanes, above + c + kLanes));
}

// The two blocks from column `c` on as one 64-bit block, with no branch but
// those of writing the edges out; `carry` is the unchanged flag of column
// c - 1, and only the columns of `wanted` are reported. Reads row[c - 1].
inline void scan_pair(const std::uint8_t* row, std::size_t c, std::uint64_t unchanged,
                      std::uint64_t carry, std::uint64_t wanted, EdgeWriter& writer) noexcept {
    // Bit 0 compares with row[c - 1], which only matters after a changed
    // column: at column 0 the carry says unchanged.
    const std::uint64_t same_as_left = pair_mask(
        equal_mask(row + c, row + c - 1), equal_mask(row + c + kLanes, row + c + kLanes - 1));
    const std::uint64_t unchanged_before = (unchanged << 1) | carry;
    const auto base = static_cast<std::uint32_t>(c);
    writer.starts =
        flatten_bits(~unchanged & (unchanged_before | ~same_as_left) & wanted, base, writer.starts);
    writer.ends =
        flatten_bits(~unchanged_before & (unchanged | ~same_as_left) & wanted, base, writer.ends);
}

// Rows are compared a pair of blocks at a time, up to 64 pairs, before any
// is scanned.
inline constexpr std::size_t kPairColumns = 2 * kLanes;
inline constexpr std::size_t kSegmentPairs = 64;

// The `pairs` (1 to kSegmentPairs) pairs of blocks from column `from` on,
// after a column whose flag is `carry`; returns the flag of the last
// column. All of them are compared first, without a branch; then only those
// that differ from the row above, or follow a changed column (a run may end
// at their first column), are loaded again and scanned, found by their bits
// in one word. Rows keep most of the row above in stretches of every
// length, where a branch per block on whether it changed is mispredicted at
// each stretch's ends. A pair left out is unchanged as its comparison saw
// it; a scanned pair's flags are those of its scan, which alone decide
// whether the pair after it must be scanned too.
inline std::uint64_t scan_segment(const std::uint8_t* row, const std::uint8_t* above,
                                  std::size_t from, unsigned pairs, std::uint64_t carry,
                                  EdgeWriter& writer) noexcept {
    std::uint64_t changed = 0;
    for (unsigned p = 0; p < pairs; ++p) {
        const std::size_t c = from + p * kPairColumns;
        changed |= std::uint64_t{!equal_64(row + c, above + c)} << p;
    }
    const std::uint64_t in_segment =
        pairs < kSegmentPairs ? (std::uint64_t{1} << pairs) - 1 : ~std::uint64_t{0};
    std::uint64_t to_scan = (changed | (carry ^ 1u)) & in_segment;
    // The flag of the column before pair `next`: pairs skipped since the
    // last scan end unchanged.
    std::size_t next = 0;
    std::uint64_t flag = carry;
    while (to_scan != 0) {
        const auto p = static_cast<std::size_t>(std::countr_zero(to_scan));
        to_scan &= to_scan - 1;
        const std::size_t c = from + p * kPairColumns;
        const std::uint64_t unchanged = pair_unchanged(row, above, c);
        scan_pair(row, c, unchanged, p == next ? flag : 1u, ~std::uint64_t{0}, writer);
        flag = unchanged >> 63;
        next = p + 1;
        // A run open at the pair's end closes in the next pair.
        if (flag == 0 && next < pairs) to_scan |= std::uint64_t{1} << next;
    }
    return next == pairs ? flag : 1u;
}

// Rows of at least a pair of blocks: whole pairs from column 0, then the
// last 64 columns for what is left, reporting only columns not yet seen.
// Returns the unchanged flag of the last column.
inline std::uint64_t changed_wide_row_edges(const std::uint8_t* row, const std::uint8_t* above,
                                            std::size_t width, EdgeWriter& writer) noexcept {
    std::uint64_t carry = 1;  // column -1 counts as unchanged
    std::size_t c = 0;
    while (c + kPairColumns <= width) {
        const std::size_t pairs = std::min(kSegmentPairs, (width - c) / kPairColumns);
        carry = scan_segment(row, above, c, static_cast<unsigned>(pairs), carry, writer);
        c += pairs * kPairColumns;
    }
    if (c < width) {
        const std::size_t last = width - kPairColumns;
        const std::uint64_t wanted = ~std::uint64_t{0} << (c - last);
        const std::uint64_t unchanged =
            keep_scanned(pair_unchanged(row, above, last), wanted, carry);
        scan_pair(row, last, unchanged, carry, wanted, writer);
        carry = unchanged >> 63;
    }
    return carry;
}

// Rows narrower than a pair of blocks, from column 1 on, with column 0 by
// itself. Returns the unchanged flag of the last column.
inline std::uint32_t changed_narrow_row_edges(const std::uint8_t* row, const std::uint8_t* above,
                                              std::size_t width, EdgeWriter& writer) noexcept {
    if (width <= kLanes) {
        // The staged copies hold still, so they may be read more than once.
        const ShortRow p(row, width);
        const ShortRow a(above, width);
        const std::uint32_t unchanged_before = equal_mask(p.bytes, a.bytes);
        if ((unchanged_before & 1u) == 0) *writer.starts++ = 0;
        if (width >= 2) {
            const std::uint32_t unchanged = equal_mask(p.bytes + 1, a.bytes + 1);
            const std::uint32_t same_as_left = equal_mask(p.bytes + 1, p.bytes);
            writer.add(block_edges(unchanged, unchanged_before, same_as_left),
                       short_row_columns(width), 1);
        }
        return (unchanged_before >> (width - 1)) & 1u;
    }
    std::uint32_t carry = row[0] == above[0] ? 1u : 0u;
    if (carry == 0) *writer.starts++ = 0;
    std::size_t c = 1;
    for (; c + kLanes <= width; c += kLanes) {
        carry = scan_block(row, c, equal_mask(row + c, above + c), kAllLanes, carry, writer);
    }
    if (c < width) {
        const std::size_t last = width - kLanes;
        const std::uint32_t wanted = columns_from(last, c);
        carry =
            scan_block(row, last, keep_scanned(equal_mask(row + last, above + last), wanted, carry),
                       wanted, carry, writer);
    }
    return carry;
}

inline std::size_t changed_run_edges(const std::uint8_t* row, const std::uint8_t* above,
                                     std::size_t width, std::uint32_t* starts,
                                     std::uint32_t* ends) noexcept {
    EdgeWriter writer{starts, ends};
    const std::uint64_t last_unchanged = width < kPairColumns
                                             ? changed_narrow_row_edges(row, above, width, writer)
                                             : changed_wide_row_edges(row, above, width, writer);
    if (last_unchanged == 0) *writer.ends++ = static_cast<std::uint32_t>(width);
    return static_cast<std::size_t>(writer.ends - ends);
}

}  // namespace run_edges
}  // namespace avx2
}  // namespace korvane
