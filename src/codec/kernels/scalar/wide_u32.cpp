// The scalar set's encoder of 32-bit masks, instantiated on its own
// (encode/wide_kernels.hpp).
#include "codec/encode/wide_run_encoder.hpp"

template std::vector<std::uint8_t> korvane::scalar::wide_encode::encode_wide_runs<std::uint32_t>(
    std::span<const std::uint8_t>, const korvane::MaskShape&, korvane::ValueType,
    korvane::WideTuning, korvane::BlockSplit);
