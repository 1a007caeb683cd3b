// The kvrn container header: the 20-byte record at the front of every
// container, and the two checks every reader runs before trusting one.
//
// Layout (all multi-byte fields little-endian, no padding):
//
//   offset size field                 meaning
//   0      4    magic                 "kvrn" in file order (0x6E72766B)
//   4      1    version               1
//   5      1    symbol_bit_width      bits per palette index
//   6      1    count_bit_width       bits per run length and per skip
//   7      1    line_count_bit_width  bits per run count
//   8      4    unique_symbols_count  palette entries
//   12     4    mask_height           rows
//   16     4    mask_width            columns
//
// The body that follows is one bit stream, least significant bit first:
// stream bit k is bit k % 8 of body byte k / 8, each field stores its low
// bits first, and fields follow one another with no gaps or alignment. A
// field of 0 bits takes no room and reads as 0. The fields, in order:
//
//   field                          width in bits          how many
//   palette entry                  8 (kPaletteEntryBits)  unique_symbols_count, ascending
//   run count of row 0             line_count_bit_width   1
//     palette index, run length    symbol_bit_width,      per run of row 0, left to right
//                                  count_bit_width
//   run count of row r             line_count_bit_width   1 per row r >= 1, top to bottom
//     skip, palette index, length  count_bit_width,       per changed run of row r,
//                                  symbol_bit_width,      left to right
//                                  count_bit_width
//
// Row 0 is stored as maximal runs of equal values covering the row. A later
// row is stored as its changed runs: maximal runs of pixels that differ from
// the pixel above and share one value; the skip counts the unchanged pixels
// since the end of the previous changed run of the row (or its start), and
// unchanged pixels after the last one are not stored. No marker separates
// rows; the header alone says where the fields end. The last field is
// followed by zero bits up to a whole number of 8-byte words, so a container
// is always 20 + 8n bytes long. Readers ignore whatever follows the word
// holding the last field.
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

struct Header {
    std::uint32_t magic;
    std::uint8_t version;
    std::uint8_t symbol_bit_width;
    std::uint8_t count_bit_width;
    std::uint8_t line_count_bit_width;
    std::uint32_t unique_symbols_count;
    std::uint32_t mask_height;
    std::uint32_t mask_width;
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
