// The AVX2 set's run starts for the compact encoder
// (KernelSet::compact_run_starts): the 8-bit encoder's first-row kernel for
// bytes (run_edges.hpp), and for wider values 32 columns compared with the
// columns one before them per step (wide_edges.hpp), only the set bits of
// the comparison visited.
#pragma once

#include <cstddef>
#include <cstdint>

#include "codec/generic/encode/run_edges.hpp"
#include "codec/generic/encode/wide_edges.hpp"
#include "codec/interface/kernel_set.hpp"

namespace korvane {
inline namespace avx2 {
namespace compact_run_starts {

static_assert(kCompactStartsSlack >= run_edges::kEdgeSlack);

template <class U>
inline std::size_t run_starts(const std::uint8_t* row, std::size_t width,
                              std::uint32_t* starts) noexcept {
    if constexpr (sizeof(U) == 1) {
        return run_edges::plain_run_starts(row, width, starts);
    } else {
        constexpr std::size_t kBlock = wide_edges::kWideBlock;
        const auto changed = [row](std::size_t column) {
            const std::uint8_t* const at = row + column * sizeof(U);
            return ~wide_edges::equal_block<U>(at, at - sizeof(U));
        };
        std::uint32_t* out = starts;
        *out++ = 0;
        std::size_t column = 1;
        for (; column + kBlock <= width; column += kBlock) {
            out = run_edges::flatten_bits(changed(column), static_cast<std::uint32_t>(column), out);
        }
        if (column < width && width > kBlock) {
            // The last block ends at the row's end, its columns before
            // `column` (done already) masked off.
            const std::size_t last = width - kBlock;
            out = run_edges::flatten_bits(changed(last) & (~std::uint32_t{0} << (column - last)),
                                          static_cast<std::uint32_t>(last), out);
            column = width;
        }
        for (; column < width; ++column) {
            if (wide_edges::value_at<U>(row, column) != wide_edges::value_at<U>(row, column - 1)) {
                *out++ = static_cast<std::uint32_t>(column);
            }
        }
        *out = static_cast<std::uint32_t>(width);
        return static_cast<std::size_t>(out - starts);
    }
}

}  // namespace compact_run_starts
}  // namespace avx2
}  // namespace korvane
