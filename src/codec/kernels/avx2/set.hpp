// The AVX2 kernel set as the dispatch table sees it: its name, the
// processor features it is compiled for, and its kernels.
#pragma once

#include "codec/interface/kernel_set.hpp"

// x86-64-v3 as a list of features, each asked of the processor before the
// set is chosen (processor_supports). x86-64-v3's LZCNT, MOVBE and F16C are
// left out: some processors and virtual machines with AVX2 lack LZCNT,
// which older ones run as BSR with another result, or MOVBE, which they
// refuse, and the set does without them. scripts/check_isa.sh reads this
// list and holds the built set to it.
#define KORVANE_AVX2_FEATURES "avx,avx2,bmi,bmi2,popcnt,fma,sse3,ssse3,sse4.1,sse4.2"

namespace korvane {

inline constexpr char kAvx2SetName[] = "avx2";

// As compiled, whatever the processor: for the dispatch table only.
extern const KernelSet kAvx2Kernels;
extern const KernelHooks kAvx2Hooks;

}  // namespace korvane
