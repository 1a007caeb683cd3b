// The namespace of the kernel set being compiled, and its folder.
//
// The codec's hot paths (run kernels, run packing, the body walk) are
// compiled once per kernel set, each copy in a namespace of its own,
// korvane::KORVANE_KERNEL_NAMESPACE: korvane::scalar everywhere, and on
// x86-64 korvane::avx2 as well, compiled for the AVX2 set's features by
// the files of kernels/avx2 that include kernels/avx2/target.hpp. Separate
// names keep the link (and the link-time optimiser) from ever taking an
// AVX2 copy of an inline function, template instance or vtable for a
// scalar caller. The dispatch table (kernel_dispatch.cpp) chooses between
// the copies at run time.
//
// Files open it as `namespace korvane {` then `inline namespace
// KORVANE_KERNEL_NAMESPACE {`, not in the one-line nested form: tags and
// indexing tools (ctags among them) read no further into a file that uses it.
//
// The shared headers take a set's own primitives from its folder,
// kernels/KORVANE_KERNEL_NAMESPACE/, through KORVANE_KERNEL_HEADER; nothing
// tests the compiler's instruction-set macros.
#pragma once

#ifndef KORVANE_KERNEL_NAMESPACE
#define KORVANE_KERNEL_NAMESPACE scalar
#endif

#define KORVANE_STRINGIZE_EXPANDED(text) #text
#define KORVANE_STRINGIZE(text) KORVANE_STRINGIZE_EXPANDED(text)
// The header `file` of the set being compiled, as an #include operand. A
// path is stringized as written, so the formatter must not space it out.
// clang-format off
#define KORVANE_KERNEL_HEADER(file) KORVANE_STRINGIZE(codec/kernels/KORVANE_KERNEL_NAMESPACE/file)
// clang-format on
