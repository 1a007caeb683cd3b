// The order of a value type's values as an order of unsigned numbers.
#pragma once

#include "codec/format/value_type.hpp"

namespace korvane {

// What a stored value of U is XORed with so that unsigned order is the
// order of `type`'s values: the sign bit for signed types, which puts the
// negative values first, 0 for unsigned ones.
template <class U>
U order_flip(ValueType type) noexcept {
    return is_signed(type) ? static_cast<U>(U{1} << (8 * sizeof(U) - 1)) : U{0};
}

}  // namespace korvane
