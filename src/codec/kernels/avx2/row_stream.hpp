// The AVX2 set's row copy (generic/decode/row_stream.hpp): streaming stores.
#pragma once

#include <immintrin.h>

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace korvane {
inline namespace avx2 {
namespace row_stream {

inline constexpr std::size_t kVector = 32;

// The unaligned head and tail of the row go through ordinary stores.
inline void copy_row(std::uint8_t* dst, const std::uint8_t* src, std::size_t size) noexcept {
    const std::size_t misalignment = reinterpret_cast<std::uintptr_t>(dst) % kVector;
    const std::size_t head = misalignment == 0 ? 0 : kVector - misalignment;
    if (head >= size) {
        std::memcpy(dst, src, size);
        return;
    }
    std::memcpy(dst, src, head);
    std::size_t i = head;
    for (; i + kVector <= size; i += kVector) {
        const __m256i bytes = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(src + i));
        _mm256_stream_si256(reinterpret_cast<__m256i*>(dst + i), bytes);
    }
    std::memcpy(dst + i, src + i, size - i);
}

// Streaming stores are weakly ordered: fence them before anyone else may
// look at the output.
inline void finish() noexcept { _mm_sfence(); }

}  // namespace row_stream
}  // namespace avx2
}  // namespace korvane
