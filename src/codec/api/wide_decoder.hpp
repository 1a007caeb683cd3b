// Decoding version-2 containers: pixels and structure checks from the body
// after the 28-byte header, whose checks the caller has run
// (format/value_type.hpp, format/body_capacity.hpp).
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "codec/api/decoder.hpp"
#include "codec/format/header.hpp"
#include "codec/format/value_type.hpp"
#include "codec/interface/mask_region.hpp"

namespace korvane {

// Decodes `body` into `output`: exactly pixel_count(header) values of
// `type` in native byte order, row-major, aligned for that type. Reads
// nothing outside `body`, writes nothing outside `output`. Throws
// std::invalid_argument ("Data is corrupt: ...") for a body that does not
// fit the header; `output` then holds partial results. Returns the end of
// the body's fields in bytes, rounded up to whole words.
//
// `threads` (>= 1, thread_budget) is the most threads the call may use, as
// for decode_mask: blocks of rows, each from the row above it, and a body
// found corrupt (or changing under the call) decoded again on one thread.
// The output, the result and the errors are the same whatever it is.
std::size_t decode_wide_mask(std::span<const std::uint8_t> body, const Header& header,
                             ValueType type, std::span<std::uint8_t> output, unsigned threads = 1);

// decode_wide_mask as `blocks` says (decoder.hpp): tests and fuzzers cut
// small masks into blocks. Wide masks are always written in place, so
// blocks.rows is not looked at.
std::size_t decode_wide_mask_in_blocks(std::span<const std::uint8_t> body, const Header& header,
                                       ValueType type, std::span<std::uint8_t> output,
                                       const DecodeBlocks& blocks);

// Decodes the rectangle `region` into `output`: exactly its pixel count of
// `type` values, row-major, aligned for them. Throws std::invalid_argument
// as validate_region does for a region outside the mask. Needs no memory
// beyond `output` and the palette, and walks no further than the region's
// last row.
void decode_wide_region(std::span<const std::uint8_t> body, const Header& header, ValueType type,
                        const MaskRegion& region, std::span<std::uint8_t> output);

// The walk of decode_wide_mask with nothing written; the same end offset.
std::size_t validate_wide_body(std::span<const std::uint8_t> body, const Header& header,
                               ValueType type);

}  // namespace korvane
