// Reading version-2 containers: pixels, checks and answers from the body
// after the 28-byte header, whose checks the caller has run
// (value_type.hpp, wide_capacity.hpp).
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "codec/header.hpp"
#include "codec/mask_stats.hpp"
#include "codec/wide/value_type.hpp"

namespace korvane {

// Decodes `body` into `output`: exactly pixel_count(header) values of
// `type` in native byte order, row-major, aligned for that type. Reads
// nothing outside `body`, writes nothing outside `output`. Throws
// std::invalid_argument ("Data is corrupt: ...") for a body that does not
// fit the header; `output` then holds partial results. Returns the end of
// the body's fields in bytes, rounded up to whole words.
std::size_t decode_wide_mask(std::span<const std::uint8_t> body, const Header& header,
                             ValueType type, std::span<std::uint8_t> output);

// The walk of decode_wide_mask with nothing written; the same end offset.
std::size_t validate_wide_body(std::span<const std::uint8_t> body, const Header& header,
                               ValueType type);

// The palette's values, sorted (signed order for signed types) and without
// repeats, each as value_bytes(type) bytes in native order. Reads only the
// palette, which the capacity check guaranteed is within the body.
std::vector<std::uint8_t> wide_palette_values(std::span<const std::uint8_t> body,
                                              const Header& header, ValueType type);

// Every value present, its pixel count and its box, from the runs.
struct WideValueStats {
    std::vector<std::uint8_t> values;   // sorted as wide_palette_values, present ones only
    std::vector<std::uint64_t> counts;  // one per value, each above 0
    std::vector<ValueBox> boxes;        // one per value when asked for
    std::size_t body_end = 0;
};

// Walks `body` as the decoder does (time: the runs and the changed pixels;
// memory: one row of palette indices and a few numbers per palette entry).
WideValueStats collect_wide_stats(std::span<const std::uint8_t> body, const Header& header,
                                  ValueType type, StatsWanted wanted);

}  // namespace korvane
