// The dispatch table of the kernel sets this build has, and the choice of
// the set in use, made once from the processor's features.
#pragma once

#include <span>
#include <string_view>
#include <vector>

#include "codec/interface/kernel_set.hpp"

namespace korvane {

// One row of the dispatch table: a kernel set this build has.
struct KernelSetRow {
    const char* name;      // what pykorvane.simd reports, and KORVANE_KERNELS names
    const char* features;  // what the processor must support (processor_supports)
    const KernelSet* kernels;
    const KernelHooks* hooks;
};

// The dispatch table: every set this build has, the one to prefer first;
// the last, the scalar set, needs nothing and is always there.
std::span<const KernelSetRow> compiled_kernel_sets() noexcept;

// The rows of the sets this processor can run, in the table's order.
std::vector<const KernelSetRow*> runnable_kernel_sets();

// The set in use: the first of the table this processor runs, unless
// use_kernel_set chose another. The same for every later call.
const KernelSet& active_kernel_set() noexcept;

// The name of the set in use: "avx2" or "scalar".
const char* simd_path() noexcept;

// Makes the set called `name` the one in use, from the next call on. Throws
// std::invalid_argument naming the sets this processor can run when `name`
// is none of them. For a caller that lets its user choose, once, before
// any encoding or decoding.
void use_kernel_set(std::string_view name);

}  // namespace korvane
