// Runs of one value written into a row, for the fillers of every value
// width: exact stores, without a library call for the short runs busy masks
// are made of.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "codec/dispatch/kernel_namespace.hpp"

namespace korvane {
inline namespace KORVANE_KERNEL_NAMESPACE {

// Fills `length` bytes at `out` with `value` without a library call: runs
// are mostly short, where a call costs more than the stores. Writes exactly
// out[0, length). Always inlined: a call of its own per run costs as much
// again on busy masks.
[[gnu::always_inline]] inline void fill_run(std::uint8_t* out, std::uint8_t value,
                                            std::size_t length) noexcept {
    const std::uint64_t pattern = value * 0x0101010101010101ull;
    // Two possibly overlapping stores cover any length from n to 2n.
    auto store_pair = [&](auto half) {
        using Word = decltype(half);
        const auto word = static_cast<Word>(pattern);
        std::memcpy(out, &word, sizeof word);
        std::memcpy(out + length - sizeof word, &word, sizeof word);
    };
    // Shortest first: busy masks, where the cost per run matters, have
    // mostly runs of a few pixels.
    if (length < 4) {
        if (length >= 2) {
            store_pair(std::uint16_t{});
        } else if (length == 1) {
            out[0] = value;
        }
    } else if (length < 8) {
        store_pair(std::uint32_t{});
    } else if (length <= 16) {
        store_pair(std::uint64_t{});
    } else {
        std::memset(out, value, length);
    }
}

// `value` in every U-sized lane of a word.
template <class U>
[[gnu::always_inline]] inline std::uint64_t lanes(U value) noexcept {
    return static_cast<std::uint64_t>(value) * (~std::uint64_t{0} / static_cast<U>(~U{0}));
}

// Writes `length` copies of `value` at `out`, exactly. Runs of busy masks
// are a few values long, where the library's fill loops value by value
// (about half the walk's instructions on noisy masks): up to 32 bytes are
// written with at most four 8-byte stores of the value repeated, which may
// overlap since every store starts a whole number of values into the run.
// Bytes go through fill_run.
template <class U>
[[gnu::always_inline]] inline void fill_values(U* out, U value, std::size_t length) noexcept {
    if constexpr (sizeof(U) == 1) {
        fill_run(out, value, length);
    } else {
        constexpr std::size_t kWord = sizeof(std::uint64_t);
        const std::size_t bytes = length * sizeof(U);
        if (bytes < kWord) {
            for (std::size_t i = 0; i < length; ++i) out[i] = value;
            return;
        }
        if (bytes > 4 * kWord) {
            std::fill_n(out, length, value);
            return;
        }
        const std::uint64_t pattern = lanes(value);
        auto* const bytes_out = reinterpret_cast<std::uint8_t*>(out);
        auto store = [&](std::size_t at) { std::memcpy(bytes_out + at, &pattern, kWord); };
        store(0);
        store(bytes - kWord);
        if (bytes > 2 * kWord) {
            store(kWord);
            store(bytes - 2 * kWord);
        }
    }
}

}  // namespace KORVANE_KERNEL_NAMESPACE
}  // namespace korvane
