// CRC-32C (Castagnoli): the checksum of sealed containers.
//
// Reflected polynomial 0x82F63B78, initial value and final xor 0xFFFFFFFF,
// so crc32c("123456789") is 0xE3069283. The processor's CRC32 instruction
// computes exactly this polynomial; where it is missing, a table does.
#pragma once

#include <cstdint>
#include <span>

namespace korvane {

// The checksum of `bytes`, with the fastest implementation this processor
// supports. Reads exactly `bytes`.
std::uint32_t crc32c(std::span<const std::uint8_t> bytes) noexcept;

// The scalar twin: one table lookup per byte.
std::uint32_t crc32c_scalar(std::span<const std::uint8_t> bytes) noexcept;

#if defined(__x86_64__)
// The SSE4.2 crc32 instruction, 8 bytes at a time. Only call it where
// crc32c_hardware_available() is true.
std::uint32_t crc32c_sse42(std::span<const std::uint8_t> bytes) noexcept;
#endif

// Whether crc32c() uses a processor instruction rather than the table.
bool crc32c_hardware_available() noexcept;

}  // namespace korvane
