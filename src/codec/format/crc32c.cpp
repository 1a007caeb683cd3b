/*
 * Computes a CRC-32C in two interchangeable ways: one table lookup per byte, or the processor's
 * instruction on x86-64. Both start from the same register value, take the bytes in order and
 * apply the same final xor. The dispatching function picks one per call from a processor check
 * that is made once and remembered.
 */
#include "codec/format/crc32c.hpp"

#include "codec/platform/processor_features.hpp"

#include <array>
#include <cstring>

#if defined(__x86_64__)
#include <nmmintrin.h>
#endif

namespace korvane {

namespace {

constexpr std::uint32_t kReflectedPolynomial = 0x82F63B78u;
constexpr std::uint32_t kInitialValue = 0xFFFFFFFFu;
constexpr std::uint32_t kFinalXor = 0xFFFFFFFFu;

// Runs at compile time. Each entry is the register after a byte has been shifted out bit by bit,
// with the polynomial folded in whenever a 1 leaves: 0x80 shifts down to 1 in seven steps, and the
// eighth turns it into 0x82F63B78.
constexpr std::array<std::uint32_t, 256> make_table() noexcept {
    std::array<std::uint32_t, 256> table{};
    for (std::uint32_t byte = 0; byte < table.size(); ++byte) {
        std::uint32_t crc = byte;
        for (int bit = 0; bit < 8; ++bit) {
            crc = (crc & 1u) != 0 ? (crc >> 1) ^ kReflectedPolynomial : crc >> 1;
        }
        table[byte] = crc;
    }
    return table;
}

constexpr std::array<std::uint32_t, 256> kTable = make_table();

}  // namespace

// Empty input returns 0, as the initial value and the final xor cancel.
std::uint32_t crc32c_scalar(std::span<const std::uint8_t> bytes) noexcept {
    std::uint32_t crc = kInitialValue;
    for (const std::uint8_t byte : bytes) crc = (crc >> 8) ^ kTable[(crc ^ byte) & 0xFFu];
    return crc ^ kFinalXor;
}

#if defined(__x86_64__)

// Compiled for SSE4.2 on its own, so that the rest of the library keeps
// whatever instruction level the build chose and still loads on processors
// without the instruction.
__attribute__((target("sse4.2"))) std::uint32_t crc32c_sse42(
    std::span<const std::uint8_t> bytes) noexcept {
    // The 8-byte instruction takes and returns a 64-bit register whose upper half is zero, so
    // narrowing it for the tail loses nothing.
    std::uint64_t crc = kInitialValue;
    const std::uint8_t* p = bytes.data();
    std::size_t left = bytes.size();
    for (; left >= sizeof(std::uint64_t); left -= sizeof(std::uint64_t)) {
        std::uint64_t word;
        std::memcpy(&word, p, sizeof word);  // the instruction takes little-endian words
        crc = _mm_crc32_u64(crc, word);
        p += sizeof word;
    }
    auto crc32 = static_cast<std::uint32_t>(crc);
    // The last 0 to 7 bytes go one at a time: 20 bytes take two words and four single steps.
    for (; left > 0; --left) crc32 = _mm_crc32_u8(crc32, *p++);
    return crc32 ^ kFinalXor;
}

bool crc32c_hardware_available() noexcept {
    static const bool available = processor_supports("sse4.2");
    return available;
}

std::uint32_t crc32c(std::span<const std::uint8_t> bytes) noexcept {
    return crc32c_hardware_available() ? crc32c_sse42(bytes) : crc32c_scalar(bytes);
}

#else

bool crc32c_hardware_available() noexcept { return false; }

std::uint32_t crc32c(std::span<const std::uint8_t> bytes) noexcept { return crc32c_scalar(bytes); }

#endif

}  // namespace korvane
