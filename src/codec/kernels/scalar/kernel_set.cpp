// The scalar kernel set: the hot paths at the build's own instruction
// level, with the scalar kernels.
#include "codec/generic/kernels.hpp"
#include "codec/kernels/scalar/set.hpp"

constinit const korvane::KernelSet korvane::kScalarKernels =
    korvane::scalar::make_kernel_set(korvane::kScalarSetName);
