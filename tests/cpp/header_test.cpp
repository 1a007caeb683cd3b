/*
 * Pins down what is refused before the body is looked at, and the byte layout of the 20-byte
 * header. The length is judged on its own, and has to be, since parsing needs all 20 bytes; the
 * parsed header is then checked for magic and version. The helpers return a refusal's message, or
 * an empty string on success.
 */
#include <gtest/gtest.h>

#include <string>

#include "codec/format/header.hpp"
#include "error_message.hpp"
#include "test_support.hpp"

namespace korvane {
namespace {

using testing::hex;

constexpr const char* kMissing = "Data is not a valid korvane file. Header is missing.";
constexpr const char* kNotAligned = "Data is not aligned.";
constexpr const char* kBadMagic = "File is not a valid korvane file.";
constexpr const char* kBadVersion = "This file was created with a different version of korvane.";

std::string size_error(std::uint64_t length) {
    return testing::error_message([&] { validate_buffer_size(length); });
}

// A length passes when it is the 20 header bytes plus whole 8-byte words: 28 leaves one word,
// while 27 leaves 7 bytes and is refused. Below 20 the missing header is reported, not the
// alignment.
TEST(ValidateBufferSize, LengthRules) {
    for (std::uint64_t length : {0u, 1u, 19u}) EXPECT_EQ(size_error(length), kMissing) << length;
    for (std::uint64_t length : {21u, 22u, 27u, 29u, 35u}) {
        EXPECT_EQ(size_error(length), kNotAligned) << length;
    }
    for (std::uint64_t length : {20u, 28u, 36u, 20u + 8u * 1000u}) {
        EXPECT_EQ(size_error(length), "") << length;
    }
    // A failed position query reads as the largest 64-bit length.
    EXPECT_EQ(size_error(~std::uint64_t{0}), kNotAligned);
}

// The span has a fixed extent, so bytes must hold at least kHeaderSize bytes.
std::string header_error(const testing::Bytes& bytes) {
    return testing::error_message([&] {
        validate_header(
            parse_header(std::span<const std::uint8_t, kHeaderSize>(bytes.data(), kHeaderSize)));
    });
}

TEST(ValidateHeader, MagicThenVersion) {
    const auto valid = hex("6B 76 72 6E 01 FF FF FF FF FF FF FF FF FF FF FF FF FF FF FF");
    EXPECT_EQ(header_error(valid), "") << "bytes 5 to 19 are not looked at";
    EXPECT_EQ(header_error(hex("6E 72 76 6B 01 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00")),
              kBadMagic);
    EXPECT_EQ(header_error(hex("6B 76 72 6E 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00")),
              kBadVersion);
    EXPECT_EQ(header_error(hex("6B 76 72 6E 02 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00")),
              kBadVersion);
    // Magic and version are both wrong here, which shows that the magic is judged first.
    EXPECT_EQ(header_error(hex("6B 76 72 00 02 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00")),
              kBadMagic);
}

TEST(HeaderBytes, ParseAndSerializeAreInverse) {
    // Distinct bytes in the widths and the palette size expose swapped fields or byte order: 05 06
    // 07 08 reads as 0x08070605. Height and width have their top bit set, so they must stay
    // unsigned.
    const auto bytes = hex("6B 76 72 6E 01 02 03 04 05 06 07 08 FF FF FF FF 01 00 00 80");
    const Header header =
        parse_header(std::span<const std::uint8_t, kHeaderSize>(bytes.data(), kHeaderSize));
    EXPECT_EQ(header.magic, kMagic);
    EXPECT_EQ(header.symbol_bit_width, 2);
    EXPECT_EQ(header.count_bit_width, 3);
    EXPECT_EQ(header.line_count_bit_width, 4);
    EXPECT_EQ(header.unique_symbols_count, 0x08070605u);
    EXPECT_EQ(header.mask_height, 0xFFFFFFFFu);
    EXPECT_EQ(header.mask_width, 0x80000001u);
    testing::Bytes out(kHeaderSize);
    serialize_header(header, std::span<std::uint8_t, kHeaderSize>(out.data(), kHeaderSize));
    EXPECT_EQ(out, bytes);
}

}  // namespace
}  // namespace korvane
