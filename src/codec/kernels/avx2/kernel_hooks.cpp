// The AVX2 set's row kernels on their own, for tests and fuzzers
// (KernelHooks in kernel_set.hpp), compiled as in kernel_set.cpp.
#include "codec/kernels/avx2/target.hpp"

KORVANE_TARGET_BEGIN(KORVANE_AVX2_FEATURES)
#include "codec/generic/kernel_hooks.hpp"
KORVANE_TARGET_END

constinit const korvane::KernelHooks korvane::kAvx2Hooks =
    korvane::avx2::make_kernel_hooks(korvane::kAvx2SetName);
