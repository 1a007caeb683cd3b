// Answers about a version-2 container taken from its runs, without its
// pixels: the values it holds, how many pixels of each, and where each lies.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "codec/format/header.hpp"
#include "codec/format/value_order.hpp"
#include "codec/format/value_type.hpp"
#include "codec/interface/label_stats.hpp"

namespace korvane {

// The palette's values, sorted (signed order for signed types) and without
// repeats, each as value_bytes(type) bytes in native order. Reads only the
// palette, which the capacity check guaranteed is within the body.
std::vector<std::uint8_t> wide_palette_values(std::span<const std::uint8_t> body,
                                              const Header& header, ValueType type);

// Walks `body` as the decoder does, with the kernel set in use (time: the
// runs, and the stretches of equal pixels each changed run overwrites;
// memory: one row of palette indices and a few numbers per palette entry).
WideValueStats collect_wide_stats(std::span<const std::uint8_t> body, const Header& header,
                                  ValueType type, StatsWanted wanted);

}  // namespace korvane
