// Copying finished rows into a large output without reading it first.
//
// An ordinary store to memory that is not in cache first reads the line it
// lands in; when the output is far larger than the cache, that read doubles
// the memory traffic of decoding. Streaming (non-temporal) stores skip it,
// and also bypass the cache, which only pays when the output would not stay
// there anyway: callers use them for large outputs only.
//
//   copy_row(dst, src, size): writes exactly dst[0, size) from src[0, size).
//   finish(): orders the streamed stores before anything that follows;
//     called once after the last copy_row.
//
// Each kernel set has its own (kernels/<set>/row_stream.hpp); the scalar
// set's is a plain copy, which the tests hold the others to.
#pragma once

#include "codec/platform/kernel_namespace.hpp"

#include KORVANE_KERNEL_HEADER(row_stream.hpp)
