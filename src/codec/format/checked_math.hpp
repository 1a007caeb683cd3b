// Sums and products of sizes and bit counts, checked for overflow: every
// size the codec derives from a header or a mask's shape goes through these
// or says beside it why it cannot overflow.
#pragma once

#include <concepts>
#include <limits>
#include <optional>

namespace korvane {

// a + b, or nothing where the sum does not fit in T.
template <std::unsigned_integral T>
constexpr std::optional<T> checked_add(T a, T b) noexcept {
    T sum{};
    if (__builtin_add_overflow(a, b, &sum)) return std::nullopt;
    return sum;
}

// a * b, or nothing where the product does not fit in T.
template <std::unsigned_integral T>
constexpr std::optional<T> checked_mul(T a, T b) noexcept {
    T product{};
    if (__builtin_mul_overflow(a, b, &product)) return std::nullopt;
    return product;
}

// For bounds that are only compared with sizes that fit: a result too large
// for T is T's largest value, which every such size is below.
template <std::unsigned_integral T>
constexpr T saturating_add(T a, T b) noexcept {
    return checked_add(a, b).value_or(std::numeric_limits<T>::max());
}

template <std::unsigned_integral T>
constexpr T saturating_mul(T a, T b) noexcept {
    return checked_mul(a, b).value_or(std::numeric_limits<T>::max());
}

}  // namespace korvane
