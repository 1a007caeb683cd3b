// The AVX2 set's field gather (generic/encode/run_fields.hpp): one BMI2 bit
// extraction.
#pragma once

#include <immintrin.h>

#include <cstdint>

#include "codec/generic/encode/run_fields.hpp"

namespace korvane {
inline namespace avx2 {
namespace run_fields {

inline std::uint64_t gather(std::uint64_t entry, const Gather& g) noexcept {
    return _pext_u64(entry, g.extract_mask);
}

}  // namespace run_fields
}  // namespace avx2
}  // namespace korvane
