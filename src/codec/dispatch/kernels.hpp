// One kernel set: the hot paths compiled at the instruction level of the
// translation unit that includes this header, in its own namespace
// (simd.hpp). Included by kernels_baseline.cpp and kernels_avx2.cpp only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "codec/decode/mask_filler.hpp"
#include "codec/decode/run_walker.hpp"
#include "codec/dispatch/kernel_set.hpp"
#include "codec/dispatch/simd.hpp"
#include "codec/encode/run_encoder.hpp"

namespace korvane::inline KORVANE_KERNEL_NAMESPACE {

inline constexpr KernelSet kKernelSet{
    KORVANE_USE_AVX2 ? "avx2" : "scalar",
    &encode_runs,
    &fill_mask,
    &walk_without_visitor,
    &fill_mask_streamed,
};

}  // namespace korvane::inline KORVANE_KERNEL_NAMESPACE
