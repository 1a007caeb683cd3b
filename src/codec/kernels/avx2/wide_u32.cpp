// The AVX2 set's encoder of 32-bit masks, instantiated on its own
// (encode/wide_kernels.hpp).
#include "codec/kernels/avx2/wide_target.hpp"

KORVANE_TARGET_BEGIN(KORVANE_AVX2_FEATURES)
#include "codec/encode/wide_run_encoder.hpp"

template std::vector<std::uint8_t> korvane::avx2::wide_encode::encode_wide_runs<std::uint32_t>(
    std::span<const std::uint8_t>, const korvane::MaskShape&, korvane::ValueType,
    korvane::WideTuning, korvane::BlockSplit);
KORVANE_TARGET_END
