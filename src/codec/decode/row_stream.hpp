// Copying finished rows into a large output without reading it first.
//
// An ordinary store to memory that is not in cache first reads the line it
// lands in; when the output is far larger than the cache, that read doubles
// the memory traffic of decoding. Streaming (non-temporal) stores skip it,
// and also bypass the cache, which only pays when the output would not stay
// there anyway: callers use them for large outputs only.
//
//   copy_row(dst, src, size): writes exactly dst[0, size) from src[0, size).
//   finish(): orders the streamed stores before anything that follows;
//     called once after the last copy_row.
//
// The scalar twin is a plain copy, always compiled, so tests can hold the
// two against each other.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "codec/dispatch/simd.hpp"

namespace korvane::inline KORVANE_KERNEL_NAMESPACE::row_stream {

namespace scalar {

inline void copy_row(std::uint8_t* dst, const std::uint8_t* src, std::size_t size) noexcept {
    std::memcpy(dst, src, size);
}

inline void finish() noexcept {}

}  // namespace scalar

#if KORVANE_USE_AVX2
namespace avx2 {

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

}  // namespace avx2

using avx2::copy_row;
using avx2::finish;
#else
using scalar::copy_row;
using scalar::finish;
#endif

}  // namespace korvane::inline KORVANE_KERNEL_NAMESPACE::row_stream
