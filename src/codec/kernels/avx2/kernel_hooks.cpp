// The AVX2 set's row kernels on their own, for tests and fuzzers
// (KernelHooks in kernel_set.hpp), compiled as in kernels_avx2.cpp.
#include "codec/kernels/avx2/target.hpp"

KORVANE_AVX2_TARGET_BEGIN
#include "codec/dispatch/kernel_hooks.hpp"
KORVANE_AVX2_TARGET_END

namespace korvane {

const KernelHooks& compiled_avx2_kernel_hooks() noexcept { return avx2::kKernelHooks; }

}  // namespace korvane
