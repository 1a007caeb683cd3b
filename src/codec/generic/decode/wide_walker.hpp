// The walk of run_walker.hpp for visitors that keep something per palette
// entry of a wide palette (the queries of wide masks): it hands them
// palette indices, checked against the palette, instead of values.
//
// A visitor provides
//   void palette(std::span<const U> values);   once, before any run
//   void first_row_run(std::uint64_t column, std::uint64_t length, std::uint32_t index);
//   void changed_run(std::uint64_t row, std::uint64_t column, std::uint64_t length,
//                    std::uint32_t index);
//   void row_done(std::uint64_t row);
// with the meaning and the guarantees of run_walker.hpp.
//
// Compiled once per kernel set that includes it, in the set's namespace
// (kernel_namespace.hpp), so that a set's visitor inlines into its own copy
// of the walk.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "codec/format/header.hpp"
#include "codec/generic/decode/run_walker.hpp"
#include "codec/platform/kernel_namespace.hpp"

namespace korvane {
inline namespace KORVANE_KERNEL_NAMESPACE {
namespace wide_walk {

// Walks `body` (a whole number of words, the container after its 28-byte
// header) for `header`. Returns the bytes the fields occupy, rounded up to
// whole words; nothing after that word is read. A header without pixels
// has no fields: nothing is read and 0 is returned. Throws
// std::invalid_argument ("Data is corrupt: ...") at the first field that is
// not consistent with the header.
template <class U, class Visitor>
std::size_t walk_wide_runs(std::span<const std::uint8_t> body, const Header& header,
                           Visitor& visitor) {
    if (pixel_count(header) == 0) return 0;
    const std::vector<U> palette = body_walk::read_body_palette<U>(body, header);
    visitor.palette(std::span<const U>(palette));
    RunWalk<body_walk::PaletteIndices> walk(body, header, {palette.size()},
                                            std::uint64_t{palette.size()} * 8 * sizeof(U));
    walk.first_row(visitor);
    walk.rows(1, header.mask_height, visitor);
    return walk.end_offset();
}

}  // namespace wide_walk
}  // namespace KORVANE_KERNEL_NAMESPACE
}  // namespace korvane
