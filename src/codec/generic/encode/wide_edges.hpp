// Row comparisons of the wide encoder (wide_run_table.hpp) for values of
// type U (std::uint16_t, std::uint32_t or std::uint64_t), in native byte
// order at any alignment:
//
//   block_differs<U>(row, above): whether any of the kWideBlock columns
//     from `row` differs from the one above it; reads row[0, kWideBlock)
//     and above[0, kWideBlock) only, and is meant to be called for a run of
//     blocks without a branch between them.
//   block_flags<U>(row, above): for the kWideBlock columns from `row`, bit i
//     of .changed set when row[i] != above[i], and bit i of .new_value set
//     when row[i] != row[i - 1]. Reads row[-1, kWideBlock) and
//     above[0, kWideBlock): row[-1] is the last pixel of the row above when
//     `row` is a row's first column, so never call it on row 0.
//
// Each pixel's changed flag comes from one load, so the runs built from the
// flags open and close in pairs whatever another thread writes meanwhile.
// Each kernel set has its own (kernels/<set>/wide_edges.hpp); the scalar
// set's are the reference the tests hold the others to.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "codec/platform/kernel_namespace.hpp"

namespace korvane {
inline namespace KORVANE_KERNEL_NAMESPACE {
namespace wide_edges {

// Columns per block: one bit each in a 32-bit word.
inline constexpr std::size_t kWideBlock = 32;

struct BlockFlags {
    std::uint32_t changed;
    std::uint32_t new_value;
};

template <class U>
inline U value_at(const std::uint8_t* row, std::size_t column) noexcept {
    U value;
    std::memcpy(&value, row + column * sizeof(U), sizeof value);
    return value;
}

// block_flags for the `columns` (< kWideBlock) columns from `column`, one
// column at a time: the end of a row.
template <class U>
inline BlockFlags partial_block_flags(const std::uint8_t* row, const std::uint8_t* above,
                                      std::size_t column, std::size_t columns) noexcept {
    BlockFlags flags{0, 0};
    const std::uint8_t* const at = row + column * sizeof(U);
    const std::uint8_t* const over = above + column * sizeof(U);
    for (std::size_t i = 0; i < columns; ++i) {
        const U value = value_at<U>(at, i);
        flags.changed |= static_cast<std::uint32_t>(value != value_at<U>(over, i)) << i;
        flags.new_value |= static_cast<std::uint32_t>(value != value_at<U>(at - sizeof(U), i)) << i;
    }
    return flags;
}

}  // namespace wide_edges
}  // namespace KORVANE_KERNEL_NAMESPACE
}  // namespace korvane

#include KORVANE_KERNEL_HEADER(wide_edges.hpp)
