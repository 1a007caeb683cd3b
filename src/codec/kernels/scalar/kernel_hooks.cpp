// The scalar set's row kernels on their own, for tests and fuzzers.
#include "codec/dispatch/kernel_hooks.hpp"
#include "codec/kernels/scalar/set.hpp"

namespace korvane {

const KernelHooks& scalar_kernel_hooks() noexcept {
    static constexpr KernelHooks kHooks = scalar::make_kernel_hooks(kScalarSetName);
    return kHooks;
}

}  // namespace korvane
