// The scalar set's field gather (generic/encode/run_fields.hpp): shifts and masks.
#pragma once

#include <cstdint>

#include "codec/generic/encode/run_fields.hpp"

namespace korvane {
inline namespace scalar {
namespace run_fields {

inline std::uint64_t gather(std::uint64_t entry, const Gather& g) noexcept {
    const std::uint64_t skip = entry & Gather::low_bits(g.skip_bits);
    const std::uint64_t value = (entry >> g.edge_bits) & Gather::low_bits(g.symbol_bits);
    const std::uint64_t length = (entry >> (g.edge_bits + 8)) & Gather::low_bits(g.count_bits);
    return skip | (value << g.skip_bits) | (length << (g.skip_bits + g.symbol_bits));
}

}  // namespace run_fields
}  // namespace scalar
}  // namespace korvane
