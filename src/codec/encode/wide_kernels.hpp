// The wide encoder of the kernel set being compiled, declared for its
// dispatch table: each width is instantiated once per set, in a file of its
// own (kernels/<set>/wide_u16.cpp, wide_u32.cpp, wide_u64.cpp), which keeps
// the build's largest files small and lets them compile in parallel.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "codec/dispatch/kernel_namespace.hpp"
#include "codec/encode/encoder.hpp"
#include "codec/encode/row_blocks.hpp"
#include "codec/encode/wide_tuning.hpp"
#include "codec/format/value_type.hpp"

namespace korvane::inline KORVANE_KERNEL_NAMESPACE::wide_encode {

// The container of a mask of values as wide as U (wide_run_encoder.hpp),
// its rows split into blocks on threads as `split` allows.
template <class U>
std::vector<std::uint8_t> encode_wide_runs(std::span<const std::uint8_t> pixels,
                                           const MaskShape& mask, ValueType type, WideTuning tuning,
                                           BlockSplit split);

extern template std::vector<std::uint8_t> encode_wide_runs<std::uint16_t>(
    std::span<const std::uint8_t>, const MaskShape&, ValueType, WideTuning, BlockSplit);
extern template std::vector<std::uint8_t> encode_wide_runs<std::uint32_t>(
    std::span<const std::uint8_t>, const MaskShape&, ValueType, WideTuning, BlockSplit);
extern template std::vector<std::uint8_t> encode_wide_runs<std::uint64_t>(
    std::span<const std::uint8_t>, const MaskShape&, ValueType, WideTuning, BlockSplit);

}  // namespace korvane::inline KORVANE_KERNEL_NAMESPACE::wide_encode
