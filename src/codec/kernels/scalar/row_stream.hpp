// The scalar set's row copy (generic/decode/row_stream.hpp): ordinary stores.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace korvane {
inline namespace scalar {
namespace row_stream {

inline void copy_row(std::uint8_t* dst, const std::uint8_t* src, std::size_t size) noexcept {
    std::memcpy(dst, src, size);
}

inline void finish() noexcept {}

}  // namespace row_stream
}  // namespace scalar
}  // namespace korvane
