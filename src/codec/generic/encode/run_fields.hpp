// A run's body fields gathered from its run-table entry (run_packing.hpp).
#pragma once

#include <cstdint>

#include "codec/platform/kernel_namespace.hpp"

namespace korvane {
inline namespace KORVANE_KERNEL_NAMESPACE {
namespace run_fields {

// A run's body fields straight from its table entry, for palettes whose
// indices equal their pixel values (0 to n - 1, the usual label masks): the
// entry holds skip, value and length in the body's order, so the fields are
// the low bits of each, packed together.
//
//   gather(entry, g): the low g.skip_bits bits of the skip, then the low
//     g.symbol_bits bits of the value, then the low g.count_bits bits of the
//     length, each right after the one before. Reads nothing but `entry`.
//
// Each kernel set has its own (kernels/<set>/run_fields.hpp): the AVX2
// set's is one BMI2 bit extraction, the scalar set's shifts and masks and
// is the reference the tests hold the other to.

struct Gather {
    unsigned edge_bits;  // where the value starts in an entry
    unsigned skip_bits;  // count_bit_width for changed runs, 0 in row 0
    unsigned symbol_bits;
    unsigned count_bits;
    std::uint64_t extract_mask;  // the entry bits that reach the body

    Gather(unsigned edge, unsigned skip, unsigned symbol, unsigned count) noexcept
        : edge_bits(edge),
          skip_bits(skip),
          symbol_bits(symbol),
          count_bits(count),
          extract_mask(low_bits(skip) | (low_bits(symbol) << edge) |
                       (low_bits(count) << (edge + 8))) {}

    static std::uint64_t low_bits(unsigned bits) noexcept {
        return (std::uint64_t{1} << bits) - 1;  // bits < 64
    }
};

}  // namespace run_fields
}  // namespace KORVANE_KERNEL_NAMESPACE
}  // namespace korvane

#include KORVANE_KERNEL_HEADER(run_fields.hpp)
