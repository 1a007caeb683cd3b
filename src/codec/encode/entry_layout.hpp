// A stored run as one 64-bit entry of an encoder's run table, for tables of
// every value width (run_table.hpp, wide_run_table.hpp). With E the
// bit_width of the mask width, so that skip and length each fit E bits:
//   bits 0 .. E-1       skip (0 in row 0)
//   next V bits         pixel value: 8 in the 8-bit table, 0 in the wide
//                       ones, which keep the values beside the entries
//   next E bits         length; 0 marks an entry that carries a row step only
//   the remaining bits  row step: rows advanced since the previous entry,
//                       non-zero only on the first entry of a row
// Rows without stored runs take no entry (only a row step on the next one,
// split over extra entries when it outgrows its bits).
#pragma once

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>

#include "codec/dispatch/kernel_namespace.hpp"

namespace korvane {
inline namespace KORVANE_KERNEL_NAMESPACE {

struct EntryLayout {
    unsigned edge_bits;  // E, also where the value starts
    unsigned length_shift;
    unsigned step_shift;
    std::uint64_t edge_mask;
    std::uint64_t max_step;

    // `step_limit` lowers the largest row step an entry carries; tests use
    // it to reach step-only entries without gigabyte masks. The step keeps
    // 64 - V - 2E bits: at least 8 in the 8-bit table (E <= 24), at least
    // 2 in the wide ones (E <= 31).
    EntryLayout(std::size_t width, std::uint64_t step_limit, unsigned value_bits) noexcept
        : edge_bits(static_cast<unsigned>(std::bit_width(width))),
          length_shift(edge_bits + value_bits),
          step_shift(value_bits + 2 * edge_bits),
          edge_mask((std::uint64_t{1} << edge_bits) - 1),
          max_step(std::min(step_limit, ~std::uint64_t{0} >> step_shift)) {}

    std::uint64_t skip(std::uint64_t e) const noexcept { return e & edge_mask; }
    std::uint64_t length(std::uint64_t e) const noexcept { return (e >> length_shift) & edge_mask; }
    std::uint64_t step(std::uint64_t e) const noexcept { return e >> step_shift; }
};

}  // namespace KORVANE_KERNEL_NAMESPACE
}  // namespace korvane
