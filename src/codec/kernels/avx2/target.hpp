// Opens the AVX2 kernel set's files (kernels_avx2.cpp, kernel_hooks_avx2.cpp):
// includes, at the baseline, everything from the standard library and the
// codec's shared headers that the set uses, and defines the markers between
// which functions are compiled for x86-64-v3. Such code may inline the
// baseline functions included here, never the other way round, and the
// link-time optimiser keeps to the same rule; had one of them been compiled
// for x86-64-v3 under the name baseline callers use, the linker could keep
// that copy for them. scripts/check_isa.sh checks the built modules for it.
// Include first, before anything else.
#pragma once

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
#include <type_traits>
#include <utility>
#include <vector>

#include "codec/decode/decoder.hpp"
#include "codec/dispatch/kernel_set.hpp"
#include "codec/dispatch/simd.hpp"
#include "codec/encode/encoder.hpp"
#include "codec/format/corrupt_data.hpp"
#include "codec/format/header.hpp"
#include "codec/format/little_endian.hpp"
#include "codec/format/word_reader.hpp"
#include "codec/page_memory.hpp"

// x86-64-v3 as a list of features, not as arch=: GCC does not inline across
// differing arch= settings, and the kernels must inline the small shared
// helpers (load_le64, std::memcpy, ...). Exactly the features that
// processor_runs_avx2_set (kernel_dispatch.cpp) asks the processor for, so
// x86-64-v3's LZCNT, MOVBE and F16C are left out: some processors and
// virtual machines with AVX2 lack LZCNT, which older ones run as BSR with
// another result, or MOVBE, which they refuse. scripts/check_isa.sh holds
// the built set to that list.
// _Pragma takes one unbroken string literal, which the formatter would split.
// clang-format off
#if defined(__clang__)
#define KORVANE_AVX2_TARGET_BEGIN                                                                 \
    _Pragma("clang attribute push(__attribute__((target(\"avx,avx2,bmi,bmi2,popcnt,fma,sse3,ssse3,sse4.1,sse4.2\"))), apply_to = function)")
#define KORVANE_AVX2_TARGET_END _Pragma("clang attribute pop")
#else
#define KORVANE_AVX2_TARGET_BEGIN                                                                 \
    _Pragma("GCC push_options")                                                                   \
    _Pragma("GCC target(\"avx,avx2,bmi,bmi2,popcnt,fma,sse3,ssse3,sse4.1,sse4.2\")")
#define KORVANE_AVX2_TARGET_END _Pragma("GCC pop_options")
#endif
// clang-format on
