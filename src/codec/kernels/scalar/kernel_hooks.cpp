// The baseline set's row kernels on their own, for tests and fuzzers, and
// the AVX2 set's where the processor runs that set.
#include "codec/dispatch/kernel_hooks.hpp"

namespace korvane {

const KernelHooks& baseline_kernel_hooks() noexcept { return baseline::kKernelHooks; }

const KernelHooks* avx2_kernel_hooks() noexcept {
#if defined(KORVANE_HAS_AVX2_KERNELS)
    if (avx2_kernel_set() != nullptr) return &compiled_avx2_kernel_hooks();
#endif
    return nullptr;
}

}  // namespace korvane
