// Arbitrary bytes through every CRC-32C path: the processor instruction
// (8-byte words, then a byte tail) and the dispatching crc32c() must agree
// with the portable table on every input, from each of the first 8 start
// offsets, so that every alignment and every tail length is reached.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "codec/format/crc32c.hpp"

namespace {

constexpr std::size_t kWordBytes = 8;

void require(bool condition) {
    if (!condition) std::abort();
}

void check_piece(std::span<const std::uint8_t> piece) {
    const std::uint32_t expected = korvane::crc32c_scalar(piece);
    require(korvane::crc32c(piece) == expected);
#if defined(__x86_64__)
    if (korvane::crc32c_hardware_available()) require(korvane::crc32c_sse42(piece) == expected);
#endif
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::span bytes(data, size);
    for (std::size_t start = 0; start <= std::min(size, kWordBytes - 1); ++start) {
        check_piece(bytes.subspan(start));
    }
    return 0;
}
