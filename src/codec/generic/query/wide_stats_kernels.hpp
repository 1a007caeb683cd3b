// The wide query walk of the kernel set being compiled, declared for its
// dispatch table: each width is instantiated once per set by
// KORVANE_DEFINE_WIDE_STATS, in a file of its own that CMake generates
// (generic/wide_instance.cpp.in).
#pragma once

#include <cstdint>
#include <span>

#include "codec/format/header.hpp"
#include "codec/format/value_type.hpp"
#include "codec/interface/label_stats.hpp"
#include "codec/platform/kernel_namespace.hpp"

namespace korvane {
inline namespace KORVANE_KERNEL_NAMESPACE {
namespace wide_stats {

// collect_wide_stats for a header with pixels (wide_stats_walk.hpp).
template <class U>
WideValueStats gather_wide_stats(std::span<const std::uint8_t> body, const Header& header,
                                 ValueType type, StatsWanted wanted);

extern template WideValueStats gather_wide_stats<std::uint16_t>(std::span<const std::uint8_t>,
                                                                const Header&, ValueType,
                                                                StatsWanted);
extern template WideValueStats gather_wide_stats<std::uint32_t>(std::span<const std::uint8_t>,
                                                                const Header&, ValueType,
                                                                StatsWanted);
extern template WideValueStats gather_wide_stats<std::uint64_t>(std::span<const std::uint8_t>,
                                                                const Header&, ValueType,
                                                                StatsWanted);

}  // namespace wide_stats
}  // namespace KORVANE_KERNEL_NAMESPACE
}  // namespace korvane

// The definition for values as wide as U, after wide_stats_walk.hpp.
#define KORVANE_DEFINE_WIDE_STATS(U)                                               \
    template korvane::WideValueStats                                               \
    korvane::KORVANE_KERNEL_NAMESPACE::wide_stats::gather_wide_stats<U>(           \
        std::span<const std::uint8_t>, const korvane::Header&, korvane::ValueType, \
        korvane::StatsWanted);
