// The AVX2 kernel set: the hot paths compiled for x86-64-v3, with the AVX2
// and BMI2 kernels, in korvane::avx2. The dispatch table hands it out only
// on processors that have those instructions. The file is compiled without
// -march: only the code between the markers is compiled for the set's
// features (target.hpp).
#include "codec/kernels/avx2/target.hpp"

KORVANE_TARGET_BEGIN(KORVANE_AVX2_FEATURES)
#include "codec/generic/kernels.hpp"
KORVANE_TARGET_END

constinit const korvane::KernelSet korvane::kAvx2Kernels =
    korvane::avx2::make_kernel_set(korvane::kAvx2SetName);
