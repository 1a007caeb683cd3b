// The markers between which a kernel set's functions are compiled for its
// processor features, built from the set's one feature list:
//   KORVANE_TARGET_BEGIN(KORVANE_AVX2_FEATURES) ... KORVANE_TARGET_END
// A list of features, not arch=: GCC does not inline across differing arch=
// settings, and the kernels must inline the small shared helpers
// (load_le64, std::memcpy, ...).
#pragma once

// _Pragma takes one string literal: the directive is stringized whole, after
// the feature list (itself a literal) is expanded into it.
#define KORVANE_PRAGMA(directive) _Pragma(#directive)

#if defined(__clang__)
#define KORVANE_TARGET_BEGIN(features) \
    KORVANE_PRAGMA(clang attribute push(__attribute__((target(features))), apply_to = function))
#define KORVANE_TARGET_END KORVANE_PRAGMA(clang attribute pop)
#else
#define KORVANE_TARGET_BEGIN(features) \
    KORVANE_PRAGMA(GCC push_options) KORVANE_PRAGMA(GCC target(features))
#define KORVANE_TARGET_END KORVANE_PRAGMA(GCC pop_options)
#endif
