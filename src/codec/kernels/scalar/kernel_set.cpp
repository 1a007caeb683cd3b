// The baseline kernel set: the hot paths at the build's own instruction
// level, with the scalar kernels.
#include "codec/dispatch/kernels.hpp"

namespace korvane {

const KernelSet& baseline_kernel_set() noexcept { return baseline::kKernelSet; }

}  // namespace korvane
