// The scalar kernel set as the dispatch table sees it: compiled for the
// build's own instruction level, it needs no feature and runs everywhere.
#pragma once

#include "codec/dispatch/kernel_set.hpp"

#define KORVANE_SCALAR_FEATURES ""

namespace korvane {

inline constexpr char kScalarSetName[] = "scalar";

const KernelSet& scalar_kernel_set() noexcept;
const KernelHooks& scalar_kernel_hooks() noexcept;

}  // namespace korvane
