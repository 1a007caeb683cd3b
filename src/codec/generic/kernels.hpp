// One kernel set: the hot paths compiled at the instruction level of the
// translation unit that includes this header, in its own namespace
// (kernel_namespace.hpp). Included by each set's kernel_set.cpp only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "codec/generic/decode/mask_blocks.hpp"
#include "codec/generic/decode/mask_filler.hpp"
#include "codec/generic/decode/region_filler.hpp"
#include "codec/generic/decode/run_walker.hpp"
#include "codec/generic/decode/wide_decode_kernels.hpp"
#include "codec/generic/encode/run_encoder.hpp"
#include "codec/generic/encode/wide_kernels.hpp"
#include "codec/generic/query/stats_walk.hpp"
#include "codec/generic/query/wide_stats_kernels.hpp"
#include "codec/interface/kernel_set.hpp"
#include "codec/platform/kernel_namespace.hpp"

#include KORVANE_KERNEL_HEADER(compact_run_starts.hpp)

namespace korvane {
// The same inline functions and templates are compiled once per set, at different instruction
// levels. Were their names equal, the linker would keep one copy of each for the whole program,
// and a set could end up running instructions the processor lacks. The set's own namespace keeps
// the copies apart, and being inline it lets code in korvane use the names without qualifying
// them.
inline namespace KORVANE_KERNEL_NAMESPACE {

// This set's kernels under the name its folder gives it.
constexpr KernelSet make_kernel_set(const char* name) noexcept {
    // Taking a template's address here instantiates it in this translation unit, so at this set's
    // instruction level. The value width is a template argument, hence one pointer per width: the
    // _16 entries take std::uint16_t, and a caller must pick the suffix that matches its values.
    // Counts with and without boxes share one pointer, since gather_mask_stats chooses its
    // collector at run time. Designated initializers must follow the order in which KernelSet
    // declares its members.
    return {
        .name = name,
        .encode_runs = &encode_runs,
        .fill_mask = &fill_mask,
        .validate_body = &walk_without_visitor,
        .fill_mask_streamed = &fill_mask_streamed,
        .fill_region = &fill_region,
        .collect_mask_stats = &gather_mask_stats,

        .encode_wide_16 = &wide_encode::encode_wide_runs<std::uint16_t>,
        .encode_wide_32 = &wide_encode::encode_wide_runs<std::uint32_t>,
        .encode_wide_64 = &wide_encode::encode_wide_runs<std::uint64_t>,

        .wide_stats_16 = &wide_stats::gather_wide_stats<std::uint16_t>,
        .wide_stats_32 = &wide_stats::gather_wide_stats<std::uint32_t>,
        .wide_stats_64 = &wide_stats::gather_wide_stats<std::uint64_t>,

        .decode_wide_16 = &wide_walk::fill_wide<std::uint16_t>,
        .decode_wide_32 = &wide_walk::fill_wide<std::uint32_t>,
        .decode_wide_64 = &wide_walk::fill_wide<std::uint64_t>,
        .decode_wide_region_16 = &wide_walk::fill_wide_region<std::uint16_t>,
        .decode_wide_region_32 = &wide_walk::fill_wide_region<std::uint32_t>,
        .decode_wide_region_64 = &wide_walk::fill_wide_region<std::uint64_t>,
        .validate_wide_16 = &wide_walk::validate_wide<std::uint16_t>,
        .validate_wide_32 = &wide_walk::validate_wide<std::uint32_t>,
        .validate_wide_64 = &wide_walk::validate_wide<std::uint64_t>,

        .compact_run_starts_8 = &compact_run_starts::run_starts<std::uint8_t>,
        .compact_run_starts_16 = &compact_run_starts::run_starts<std::uint16_t>,
        .compact_run_starts_32 = &compact_run_starts::run_starts<std::uint32_t>,
        .compact_run_starts_64 = &compact_run_starts::run_starts<std::uint64_t>,
    };
}

}  // namespace KORVANE_KERNEL_NAMESPACE
}  // namespace korvane
