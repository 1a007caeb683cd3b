// Copying finished rows into a large output without reading it first.
//
// An ordinary store to memory that is not in cache first reads the line it
// lands in; when the output is far larger than the cache, that read doubles
// the memory traffic of decoding. Streaming (non-temporal) stores skip it.
// They also bypass the cache, which is only right when the output would not
// stay there anyway, so callers use them for large outputs only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#if defined(__AVX2__)
#include <immintrin.h>
#endif

namespace korvane::row_stream {

namespace scalar {

// Writes exactly dst[0, size); reads exactly src[0, size).
inline void copy_row(std::uint8_t* dst, const std::uint8_t* src, std::size_t size) noexcept {
    std::memcpy(dst, src, size);
}

inline void finish() noexcept {}

}  // namespace scalar

#if defined(__AVX2__)
namespace avx2 {

inline constexpr std::size_t kVector = 32;

// Writes exactly dst[0, size); reads exactly src[0, size). The unaligned
// head and tail go through ordinary stores.
inline void copy_row(std::uint8_t* dst, const std::uint8_t* src, std::size_t size) noexcept {
    const std::size_t misalignment = reinterpret_cast<std::uintptr_t>(dst) % kVector;
    std::size_t head = misalignment == 0 ? 0 : kVector - misalignment;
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

}  // namespace avx2
#endif

#if defined(__AVX2__) && !defined(KORVANE_SCALAR_ONLY)
using avx2::copy_row;
using avx2::finish;
#else
using scalar::copy_row;
using scalar::finish;
#endif

}  // namespace korvane::row_stream
