// The one switch for vector code.
//
// The codec's hot paths (run kernels, run packing, the body walk) are
// compiled once per instruction level, each copy in a namespace of its own,
// korvane::KORVANE_KERNEL_NAMESPACE: korvane::baseline everywhere, and on
// x86-64 korvane::avx2 as well, compiled for AVX2 and BMI2 by
// kernels_avx2.cpp alone. Separate names keep the link (and the link-time
// optimiser) from ever taking an AVX2 copy of an inline function, template
// instance or vtable for a baseline caller. kernel_set.hpp chooses between
// the copies at run time.
//
// KORVANE_USE_AVX2 is 1 only in that translation unit, which defines
// KORVANE_AVX2_KERNELS, and never with KORVANE_SCALAR_ONLY; nothing else
// tests the compiler's instruction-set macros. Everything else gets the
// scalar twins, which are always compiled.
#pragma once

#if defined(KORVANE_AVX2_KERNELS) && defined(__x86_64__) && !defined(KORVANE_SCALAR_ONLY)
#define KORVANE_USE_AVX2 1
#include <immintrin.h>
#else
#define KORVANE_USE_AVX2 0
#endif

#ifndef KORVANE_KERNEL_NAMESPACE
#define KORVANE_KERNEL_NAMESPACE scalar
#endif
