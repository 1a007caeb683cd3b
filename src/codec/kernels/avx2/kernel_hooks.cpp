// The AVX2 set's row kernels on their own, for tests and fuzzers
// (KernelHooks in kernel_set.hpp), compiled as in kernel_set.cpp.
#include "codec/kernels/avx2/target.hpp"

KORVANE_TARGET_BEGIN(KORVANE_AVX2_FEATURES)
#include "codec/dispatch/kernel_hooks.hpp"
KORVANE_TARGET_END

namespace korvane {

const KernelHooks& avx2_kernel_hooks() noexcept {
    static constexpr KernelHooks kHooks = avx2::make_kernel_hooks(kAvx2SetName);
    return kHooks;
}

}  // namespace korvane
