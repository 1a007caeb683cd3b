// The AVX2 kernel set: the hot paths compiled for x86-64-v3, with the AVX2
// and BMI2 kernels, in korvane::avx2. The dispatcher (kernel_dispatch.cpp)
// hands it out only on processors that have those instructions.
//
// The file is compiled without -march: only the functions defined between
// the target pragmas below are compiled for x86-64-v3. Everything they use
// from the standard library and the codec's shared headers is included
// first, at the baseline, so that none of its inline functions or template
// instances gets an x86-64-v3 copy under a name that baseline code shares:
// such code may be inlined into the AVX2 set, never the other way round,
// and the link-time optimiser keeps to the same rule. scripts/check_isa.sh
// checks the built modules for it.
#if !defined(__x86_64__)
#error "The AVX2 kernel set is for x86-64 only"
#endif

#define KORVANE_AVX2_KERNELS
#define KORVANE_KERNEL_NAMESPACE avx2

#include <algorithm>
#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <span>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "codec/corrupt_data.hpp"
#include "codec/decoder.hpp"
#include "codec/encoder.hpp"
#include "codec/header.hpp"
#include "codec/kernel_set.hpp"
#include "codec/little_endian.hpp"
#include "codec/simd.hpp"
#include "codec/word_reader.hpp"

// x86-64-v3 as a list of features, not as arch=: GCC does not inline across
// differing arch= settings, and the kernels must inline the small shared
// helpers (load_le64, std::memcpy, ...).
#if defined(__clang__)
#pragma clang attribute push(                                                                      \
    __attribute__((target("avx,avx2,bmi,bmi2,lzcnt,popcnt,fma,f16c,movbe,sse3,ssse3,sse4.1,sse4.2"))), \
    apply_to = function)
#else
#pragma GCC push_options
#pragma GCC target("avx,avx2,bmi,bmi2,lzcnt,popcnt,fma,f16c,movbe,sse3,ssse3,sse4.1,sse4.2")
#endif

#include "codec/kernels.hpp"

#if defined(__clang__)
#pragma clang attribute pop
#else
#pragma GCC pop_options
#endif

namespace korvane {

const KernelSet& compiled_avx2_kernel_set() noexcept { return avx2::kKernelSet; }

}  // namespace korvane
