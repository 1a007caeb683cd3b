// The scalar kernel set as the dispatch table sees it. Compiled for the
// build's own instruction level, it asks the processor for no feature and
// runs everywhere.
#pragma once

#include "codec/interface/kernel_set.hpp"

namespace korvane {

inline constexpr char kScalarSetName[] = "scalar";
extern const KernelSet kScalarKernels;
extern const KernelHooks kScalarHooks;

}  // namespace korvane
