// The AVX2 set's query walk of 16-bit masks, instantiated on its own
// (query/wide_stats_kernels.hpp).
#include "codec/kernels/avx2/wide_stats_target.hpp"

KORVANE_TARGET_BEGIN(KORVANE_AVX2_FEATURES)
#include "codec/query/wide_stats_walk.hpp"

template korvane::WideValueStats korvane::avx2::wide_stats::gather_wide_stats<std::uint16_t>(
    std::span<const std::uint8_t>, const korvane::Header&, korvane::ValueType,
    korvane::StatsWanted);
KORVANE_TARGET_END
