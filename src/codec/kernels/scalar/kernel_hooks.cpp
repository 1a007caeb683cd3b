// The scalar set's row kernels on their own, for tests and fuzzers.
#include "codec/generic/kernel_hooks.hpp"
#include "codec/kernels/scalar/set.hpp"

constinit const korvane::KernelHooks korvane::kScalarHooks =
    korvane::scalar::make_kernel_hooks(korvane::kScalarSetName);
