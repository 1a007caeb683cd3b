// Unaligned little-endian loads and stores. memcpy compiles to a single
// mov on x86-64; the byte swap only exists on big-endian hosts.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>

namespace korvane {

template <typename T>
inline T to_little_endian(T value) noexcept {
    if constexpr (std::endian::native == std::endian::little) {
        return value;
    } else {
        T swapped = 0;
        for (unsigned i = 0; i < sizeof(T); ++i) {
            swapped = static_cast<T>((swapped << 8) | ((value >> (8 * i)) & 0xFF));
        }
        return swapped;
    }
}

// Reads exactly 4 bytes at `p`.
inline std::uint32_t load_le32(const std::uint8_t* p) noexcept {
    std::uint32_t value;
    std::memcpy(&value, p, sizeof value);
    return to_little_endian(value);
}

// Reads exactly 8 bytes at `p`.
inline std::uint64_t load_le64(const std::uint8_t* p) noexcept {
    std::uint64_t value;
    std::memcpy(&value, p, sizeof value);
    return to_little_endian(value);
}

// Writes exactly 4 bytes at `p`.
inline void store_le32(std::uint8_t* p, std::uint32_t value) noexcept {
    value = to_little_endian(value);
    std::memcpy(p, &value, sizeof value);
}

// Writes exactly 8 bytes at `p`.
inline void store_le64(std::uint8_t* p, std::uint64_t value) noexcept {
    value = to_little_endian(value);
    std::memcpy(p, &value, sizeof value);
}

}  // namespace korvane
