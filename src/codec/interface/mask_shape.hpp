// A mask's shape once checked, and the header it starts from: what the
// entry points hand every kernel set's encoder.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "codec/format/header.hpp"

namespace korvane {

struct MaskShape {
    std::size_t height;
    std::size_t width;
};

// The header of a mask of `shape` in container `version`: magic, version
// and shape, its palette count and widths still 0. Out of line, so that
// every kernel set calls the one baseline copy.
Header header_for_shape(const MaskShape& shape, std::uint8_t version) noexcept;

inline Header empty_header(const MaskShape& shape) noexcept {
    return header_for_shape(shape, kVersion);
}

// Fills the 20 bytes reserved at the front of the container.
inline void write_header(const Header& header, std::vector<std::uint8_t>& container) {
    serialize_header(header, std::span<std::uint8_t, kHeaderSize>(container.data(), kHeaderSize));
}

}  // namespace korvane
