/*
 * Pins down the bit order, padding and refusals of BitWriter by comparing finished streams with
 * bytes worked out by hand. Each test adds fields as value and width, then calls finish and checks
 * the result. Refusals are read as message text through add_error, where an empty string stands
 * for an accepted field.
 */
#include <gtest/gtest.h>

#include <string>

#include "codec/reference/bit_writer.hpp"
#include "error_message.hpp"
#include "test_support.hpp"

namespace korvane {
namespace {

using testing::Bytes;
using testing::hex;

std::string add_error(BitWriter& writer, std::uint64_t value, std::int32_t bits) {
    return testing::error_message([&] { writer.add_integer(value, bits); });
}

// 5 fills bits 0 to 2 and 1 fills bit 3, giving 0xD. The nine ones of 511 take bits 4 to 12, so
// byte 0 is FD, byte 1 is 1F, and padding completes the 8-byte word.
TEST(BitWriter, PacksLeastSignificantBitFirst) {
    BitWriter writer;
    writer.add_integer(5, 3);
    writer.add_integer(1, 1);
    writer.add_integer(511, 9);
    EXPECT_EQ(writer.finish(), hex("FD 1F 00 00 00 00 00 00"));
}

TEST(BitWriter, FinishPadsToWholeWords) {
    EXPECT_EQ(BitWriter().finish(), Bytes{});

    BitWriter one_bit;
    one_bit.add_integer(1, 1);
    EXPECT_EQ(one_bit.finish(), hex("01 00 00 00 00 00 00 00"));

    BitWriter full_word;
    // A field that fills the word exactly must not bring a further word of padding.
    full_word.add_integer(0x0123456789ABCDEFull, 64);
    EXPECT_EQ(full_word.finish(), hex("EF CD AB 89 67 45 23 01"));

    BitWriter byte;
    byte.add_integer(255, 8);
    EXPECT_EQ(byte.finish(), hex("FF 00 00 00 00 00 00 00"));
}

TEST(BitWriter, WideFieldsCrossWordBoundaries) {
    BitWriter writer;
    writer.add_integer(0, 60);
    writer.add_integer(0xFF, 8);  // 4 bits end word 0, 4 bits start word 1
    writer.add_integer(~std::uint64_t{0}, 64);
    // 60 + 8 + 64 = 132 bits, which need three words or 24 bytes. The last field covers bits 68 to
    // 131, so four of its bits land in byte 16.
    const Bytes body = writer.finish();
    ASSERT_EQ(body.size(), 24u);
    EXPECT_EQ(body[7], 0xF0);
    EXPECT_EQ(body[8], 0xFF);
    EXPECT_EQ(body[15], 0xFF);
    EXPECT_EQ(body[16], 0x0F);  // the 64-bit field's last 4 bits
    EXPECT_EQ(body[17], 0x00);
}

TEST(BitWriter, RefusesWithoutWriting) {
    BitWriter writer;
    // Zero would fit any width, so this shows that the width itself is checked.
    EXPECT_EQ(add_error(writer, 0, 65), "value_bits must be less than or equal to 64, got 65");
    EXPECT_EQ(add_error(writer, 256, 8), "Value 256 does not fit in 8 bits.");
    EXPECT_EQ(add_error(writer, 1, 0), "Value 1 does not fit in 0 bits.");
    EXPECT_EQ(add_error(writer, 18446744073709551615ull, 63),
              "Value 18446744073709551615 does not fit in 63 bits.");
    // Zero is the one value that fits in 0 bits, and it adds nothing to the stream.
    EXPECT_EQ(add_error(writer, 0, 0), "");
    EXPECT_EQ(add_error(writer, ~std::uint64_t{0}, 64), "");
    // Only the accepted 64-bit field reached the stream.
    EXPECT_EQ(writer.finish(), hex("FF FF FF FF FF FF FF FF"));
}

// Padding counts from the end of the prefix: 3 + 8 = 11 bytes, not rounded up to 16.
TEST(BitWriter, KeepsAPrefixOutsideThePadding) {
    BitWriter writer(Bytes{0xAA, 0xBB, 0xCC});
    writer.add_integer(1, 1);
    EXPECT_EQ(writer.finish(), hex("AA BB CC 01 00 00 00 00 00 00 00"));
}

}  // namespace
}  // namespace korvane
