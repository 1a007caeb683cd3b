/*
 * Checks the CRC-32C routines against published values and against each other. The known values
 * anchor the table version and the general entry point; on x86-64 the SSE4.2 version is then
 * compared with the table version on random data.
 */
#include <gtest/gtest.h>

#include <random>
#include <string_view>

#include "codec/format/crc32c.hpp"
#include "test_support.hpp"

namespace korvane {
namespace {

using testing::Bytes;

Bytes bytes_of(std::string_view text) { return Bytes(text.begin(), text.end()); }

// Published check values of CRC-32C (RFC 3720, B.4, and the common check
// string), independent of any implementation here.
struct KnownValue {
    Bytes input;
    std::uint32_t crc;
};

Bytes ascending(std::size_t length) {
    Bytes bytes(length);
    for (std::size_t i = 0; i < length; ++i) bytes[i] = static_cast<std::uint8_t>(i);
    return bytes;
}

std::vector<KnownValue> known_values() {
    return {
        {bytes_of("123456789"), 0xE3069283u}, {Bytes{}, 0x00000000u},
        {Bytes(32, 0x00), 0x8A9136AAu},       {Bytes(32, 0xFF), 0x62A8AB43u},
        {ascending(32), 0x46DD794Eu},
    };
}

TEST(Crc32c, KnownValues) {
    for (const auto& [input, crc] : known_values()) {
        EXPECT_EQ(crc32c_scalar(input), crc) << input.size() << " bytes";
        EXPECT_EQ(crc32c(input), crc) << input.size() << " bytes";
    }
}

#if defined(__x86_64__)
TEST(Crc32c, InstructionAgreesWithTheTableAtEveryLengthAndAlignment) {
    // Running the instruction on a processor without it would end the whole test program.
    if (!crc32c_hardware_available()) GTEST_SKIP() << "no SSE4.2 on this processor";
    std::mt19937 random(11);
    Bytes data(300);
    for (auto& byte : data) byte = static_cast<std::uint8_t>(random());
    // Starts 0 to 8 cover every offset within an 8-byte word.
    for (std::size_t start = 0; start < 9; ++start) {
        // Steps of 7 share no factor with 8, so the lengths pass through every remainder modulo 8:
        // 0, 7, 6, 5 and so on.
        for (std::size_t length = 0; start + length <= data.size(); length += 7) {
            const auto piece = std::span(data).subspan(start, length);
            ASSERT_EQ(crc32c_sse42(piece), crc32c_scalar(piece)) << start << "+" << length;
        }
    }
    // Agreement alone would not show an error common to both versions.
    for (const auto& [input, crc] : known_values()) EXPECT_EQ(crc32c_sse42(input), crc);
}
#endif

}  // namespace
}  // namespace korvane
