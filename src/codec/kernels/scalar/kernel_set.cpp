// The scalar kernel set: the hot paths at the build's own instruction
// level, with the scalar kernels.
#include "codec/dispatch/kernels.hpp"
#include "codec/kernels/scalar/set.hpp"

namespace korvane {

const KernelSet& scalar_kernel_set() noexcept {
    static constexpr KernelSet kSet = scalar::make_kernel_set(kScalarSetName);
    return kSet;
}

}  // namespace korvane
