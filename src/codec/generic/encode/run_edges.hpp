// Stored-run kernels of the encoder: where each run that reaches the body
// starts and ends, written into flat arrays, one row at a time.
//
//   plain_run_starts(row, width, starts): the runs of row 0. Writes the
//     start column of every run and then `width`, so run i covers
//     [starts[i], starts[i + 1]); returns the number of runs.
//   changed_run_edges(row, above, width, starts, ends): the changed runs of
//     a later row (maximal runs of pixels that differ from the pixel above
//     and share one value). Run i covers [starts[i], ends[i]); returns the
//     number of runs.
//
// Both read row[0, width) and above[0, width), and changed_run_edges also
// the kComparedBytesBeforeRow bytes before the row (the end of the row above, in a
// mask), and nothing else; width is at least 1. The arrays need room for
// width + kEdgeSlack entries: the vector kernels store a few entries past
// the last one they report, and never more. Each kernel set has its own
// (kernels/<set>/run_edges.hpp); the scalar set's are the plain reference
// the others are held to by the tests and fuzzers.
#pragma once

#include <cstddef>

#include "codec/platform/kernel_namespace.hpp"

namespace korvane {
inline namespace KORVANE_KERNEL_NAMESPACE {
namespace run_edges {

inline constexpr std::size_t kEdgeSlack = 4;
// The vector kernel compares each column with the one before it from
// column 0 on.
inline constexpr std::size_t kComparedBytesBeforeRow = 1;

}  // namespace run_edges
}  // namespace KORVANE_KERNEL_NAMESPACE
}  // namespace korvane

#include KORVANE_KERNEL_HEADER(run_edges.hpp)
