// The kvrn container header: the 20-byte record at the front of every
// container, and the two checks every reader runs before trusting one.
//
// docs/format.md describes the container byte by byte: header, body,
// checksum trailer, limits and versioning. What the code here relies on:
// the eight fields lie packed in the order of Header, multi-byte ones
// little-endian whatever the host (parse_header and serialize_header
// convert), and the body after them is a whole number of 8-byte words.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace korvane {

inline constexpr std::uint32_t kMagic = 0x6E72766B;  // "kvrn" read little-endian
inline constexpr std::uint8_t kVersion = 1;
inline constexpr std::size_t kHeaderSize = 20;
// Bodies are padded to whole words so that the decoder can always load
// 64 bits at a time without reading past the end.
inline constexpr std::size_t kBodyWordBytes = 8;
// Every palette entry is one 8-bit field: enough for any pixel value.
inline constexpr unsigned kPaletteEntryBits = 8;
// The widest field a reader or writer handles: fields travel in 64-bit words.
inline constexpr unsigned kMaxFieldBits = 64;

// The first check every reader runs; also thrown by readers whose input
// shrank below a header after its length was taken.
inline constexpr const char* kHeaderMissingMessage =
    "Data is not a valid korvane file. Header is missing.";

// Fields in file order; the comments give their byte offsets.
struct Header {
    std::uint32_t magic;                 // 0
    std::uint8_t version;                // 4
    std::uint8_t symbol_bit_width;       // 5: bits per palette index
    std::uint8_t count_bit_width;        // 6: bits per run length and per skip
    std::uint8_t line_count_bit_width;   // 7: bits per run count of a row
    std::uint32_t unique_symbols_count;  // 8: palette entries
    std::uint32_t mask_height;           // 12
    std::uint32_t mask_width;            // 16
};
static_assert(sizeof(Header) == kHeaderSize, "Header must pack to exactly 20 bytes");
static_assert(alignof(Header) == 4);

// Number of pixels the header asks for (height * width; the product of two
// 32-bit fields always fits 64 bits).
inline std::uint64_t pixel_count(const Header& header) noexcept {
    return std::uint64_t{header.mask_height} * header.mask_width;
}

// Reads the first 20 bytes of a container; never reads beyond them.
Header parse_header(std::span<const std::uint8_t, kHeaderSize> bytes) noexcept;

// Writes exactly 20 bytes; never writes beyond them.
void serialize_header(const Header& header, std::span<std::uint8_t, kHeaderSize> out) noexcept;

// Throws std::invalid_argument unless `length` (header included) can be a
// container: at least 20 bytes, and the body a whole number of words.
void validate_buffer_size(std::uint64_t length);

// Throws std::invalid_argument on a wrong magic, then on a wrong version.
// Bytes 5 to 19 are the decoder's business and are not looked at here.
void validate_header(const Header& header);

}  // namespace korvane
