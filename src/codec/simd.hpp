// The one switch for vector code: every AVX2/BMI2 kernel is compiled only
// when KORVANE_USE_AVX2 is 1, and nothing else tests the compiler's
// instruction-set macros. Builds for a baseline x86-64 (or with
// KORVANE_SCALAR_ONLY) get the scalar twins, which are always compiled.
#pragma once

#if defined(__AVX2__) && defined(__BMI2__) && !defined(KORVANE_SCALAR_ONLY)
#define KORVANE_USE_AVX2 1
#include <immintrin.h>
#else
#define KORVANE_USE_AVX2 0
#endif
