// The wide encoder of the kernel set being compiled, declared for its
// dispatch table: each width is instantiated once per set by
// KORVANE_DEFINE_WIDE_ENCODER, in a file of its own that CMake generates
// (generic/wide_instance.cpp.in), which keeps the build's largest files
// small and lets them compile in parallel.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "codec/format/value_type.hpp"
#include "codec/interface/mask_shape.hpp"
#include "codec/interface/row_blocks.hpp"
#include "codec/interface/wide_tuning.hpp"
#include "codec/platform/kernel_namespace.hpp"

namespace korvane {
inline namespace KORVANE_KERNEL_NAMESPACE {
namespace wide_encode {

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

}  // namespace wide_encode
}  // namespace KORVANE_KERNEL_NAMESPACE
}  // namespace korvane

// The definition for values as wide as U, after wide_run_encoder.hpp.
#define KORVANE_DEFINE_WIDE_ENCODER(U)                                                \
    template std::vector<std::uint8_t>                                                \
    korvane::KORVANE_KERNEL_NAMESPACE::wide_encode::encode_wide_runs<U>(              \
        std::span<const std::uint8_t>, const korvane::MaskShape&, korvane::ValueType, \
        korvane::WideTuning, korvane::BlockSplit);
