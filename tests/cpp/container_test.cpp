// The container layer: the version each mask is stored in, the header of
// each read back, the read bound and the trailer's place. Compact bodies
// are the coder's own: only their length and round trips are looked at.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "codec/api/container.hpp"
#include "codec/api/metadata_section.hpp"
#include "error_message.hpp"

namespace korvane {
namespace {

using testing::error_message;

// Copies the values in the host's byte order, which is how the container functions take pixels of
// wider types.
template <class T>
std::vector<std::uint8_t> bytes_of(const std::vector<T>& values) {
    std::vector<std::uint8_t> bytes(values.size() * sizeof(T));
    std::memcpy(bytes.data(), values.data(), bytes.size());
    return bytes;
}

std::vector<std::uint8_t> encode(const std::vector<std::uint8_t>& pixels, ValueType type,
                                 std::size_t height, std::size_t width,
                                 container::EncodeOptions options) {
    return container::encode(pixels, type, MaskShape{height, width}, options);
}

// The compact choice decides first and holds for any type; without it, u8 alone keeps kVersion and
// the other types tried here go to kWideVersion.
TEST(Container, PicksTheVersionByTypeAndChoice) {
    EXPECT_EQ(container::version_for(ValueType::u8, false), kVersion);
    EXPECT_EQ(container::version_for(ValueType::i8, false), kWideVersion);
    EXPECT_EQ(container::version_for(ValueType::boolean, false), kWideVersion);
    EXPECT_EQ(container::version_for(ValueType::i32, false), kWideVersion);
    EXPECT_EQ(container::version_for(ValueType::u8, true), kCompactVersion);
    EXPECT_EQ(container::version_for(ValueType::u64, true), kCompactVersion);
}

TEST(Container, ValueTypeCodesFollowTheirVersions) {
    for (const std::uint8_t code :
         std::vector<std::uint8_t>{0x01, 0x02, 0x03, 0x80, 0x81, 0x82, 0x83, 0x40}) {
        EXPECT_TRUE(value_type_for_version(kWideVersion, code));
        EXPECT_TRUE(value_type_for_version(kCompactVersion, code));
    }
    // Code 0x00 is u8, which is stored under kVersion when not compact, so the wide version has no
    // use for it. The compact version carries u8 too and must accept it.
    EXPECT_FALSE(value_type_for_version(kWideVersion, 0x00));
    EXPECT_EQ(value_type_for_version(kCompactVersion, 0x00), ValueType::u8);
    EXPECT_EQ(value_type_for_version(kWideVersion, 0x80), ValueType::i8);
    EXPECT_EQ(value_type_for_version(kWideVersion, 0x40), ValueType::boolean);
    // Neighbours of the valid codes: one past 0x03, 0x40 and 0x83, and 0xC0, which sets the high
    // bits of 0x80 and 0x40 together.
    for (const std::uint8_t code : std::vector<std::uint8_t>{0x04, 0x41, 0x84, 0xC0}) {
        EXPECT_FALSE(value_type_for_version(kWideVersion, code));
        EXPECT_FALSE(value_type_for_version(kCompactVersion, code));
    }
    EXPECT_EQ(value_bytes(ValueType::i8), 1u);
    EXPECT_EQ(value_bytes(ValueType::boolean), 1u);
    EXPECT_STREQ(value_type_name(ValueType::boolean), "bool");
}

TEST(Container, CompactHeadReadsBackAndBoundsTheRead) {
    // Four distinct values, -5, 0, 7 and 100000, which is the palette count expected below.
    const std::vector<std::int32_t> values = {-5, -5, 7, 7, 7, 100000, -5, 0, 0};
    for (const bool sealed : {false, true}) {
        const auto container =
            encode(bytes_of(values), ValueType::i32, 3, 3, {.compact = true, .checksum = sealed});
        const ContainerHead head = container::validate_head(container, container::Versions::all);
        EXPECT_TRUE(head.compact());
        EXPECT_EQ(head.size(), 28u);
        EXPECT_EQ(head.value_type, ValueType::i32);
        EXPECT_EQ(head.header.unique_symbols_count, 4u);
        // The three widths are or-ed together, so the result is 0 only if each of them is 0; a
        // compact head leaves them unused.
        EXPECT_EQ(head.header.symbol_bit_width | head.header.count_bit_width |
                      head.header.line_count_bit_width,
                  0);
        const std::size_t body = head.body_words * kBodyWordBytes;
        EXPECT_EQ(container.size(), 28 + body + (sealed ? 8 : 0));
        // The bound has no term for `sealed`: it leaves the same room after the body with and
        // without a checksum, so it can be worked out from the head alone.
        EXPECT_EQ(container::read_bound(head), 28 + body + 16 + container::kSectionMostBytes);
        EXPECT_EQ(container::read_bound_of_start(std::span(container).first(28)),
                  container::read_bound(head));
        // A start without the header word bounds the read to that word.
        EXPECT_EQ(container::read_bound_of_start(std::span(container).first(20)), 28u);
        EXPECT_EQ(container::body_of(container, head).size(), body);

        std::vector<std::int32_t> out(values.size());
        // The result tells whether a checksum was checked. Under verify_if_present an unsealed
        // container decodes normally and gives false.
        const bool verified = container::decode(
            container, head, std::span(reinterpret_cast<std::uint8_t*>(out.data()), out.size() * 4),
            ChecksumPolicy::verify_if_present);
        EXPECT_EQ(verified, sealed);
        EXPECT_EQ(out, values);
        EXPECT_EQ(container::verify(container, head, ChecksumPolicy::verify_if_present), sealed);
    }
}

TEST(Container, EveryVersionKeepsTheLengthRule) {
    const std::vector<std::uint8_t> pixels = {1, 2, 2, 3, 3, 3};
    for (const bool compact : {false, true}) {
        for (const bool checksum : {false, true}) {
            const auto container =
                encode(pixels, ValueType::u8, 2, 3, {.compact = compact, .checksum = checksum});
            // What follows the fixed header is a whole number of body words, with or without a
            // trailer, so the total leaves the same remainder as the header.
            EXPECT_EQ(container.size() % kBodyWordBytes, kHeaderSize % kBodyWordBytes);
            // The fixed module's readers reach their version check.
            EXPECT_EQ(error_message([&] {
                          container::validate_head(container, container::Versions::first_only);
                      }),
                      compact ? "This file was created with a different version of korvane." : "");
        }
    }
}

TEST(Container, CompactHeadDamageIsRefused) {
    const std::vector<std::uint8_t> pixels(64, 9);
    const auto container = encode(pixels, ValueType::u8, 8, 8, {.compact = true});
    // Runs the head checks in the order a reader does and gives the first refusal, or an empty
    // string when all pass. Later checks rely on the head that validate_head returns.
    const auto head_error = [](std::vector<std::uint8_t> bytes) {
        return error_message([&] {
            const ContainerHead head = container::validate_head(bytes, container::Versions::all);
            container::validate_possible_head(head);
            container::validate_capacity(head, bytes.size());
        });
    };
    EXPECT_EQ(head_error(container), "");
    auto damaged = container;
    // Byte 6 is one of the three that hold the bit widths in the other versions and must stay zero
    // in a compact head.
    damaged[6] = 1;
    EXPECT_EQ(head_error(damaged),
              "Data is not a valid korvane file: reserved header bytes 5 to 7 are not zero.");
    // Starting again from the intact container keeps each refusal down to a single kind of damage.
    damaged = container;
    damaged[20] = 0x84;
    EXPECT_EQ(head_error(damaged),
              "Data is not a valid korvane file: value type code 0x84 is unknown.");
    damaged = container;
    // Bytes 21 to 27 hold the body's length in words, lowest byte first. Changing the lowest one
    // makes the recorded length disagree with the container's size.
    damaged[21] = static_cast<std::uint8_t>(damaged[21] + 1);
    // The message goes on with sizes that depend on the coder, so only its beginning is compared;
    // rfind from position 0 matches nowhere else.
    EXPECT_NE(head_error(damaged).rfind("Data is corrupt: the header records a body of", 0),
              std::string::npos);
    damaged = container;
    damaged[27] = 0x80;  // the top of a 56-bit count: no bound overflows
    EXPECT_NE(head_error(damaged), "");
    // Clears the whole 56-bit word count, including the top byte below. The mask still has 8 x 8
    // pixels, so an empty body is impossible whatever the size check would say.
    damaged[21] = damaged[22] = damaged[23] = damaged[24] = damaged[25] = damaged[26] = 0;
    damaged[27] = 0;
    EXPECT_EQ(head_error(damaged),
              "Data is corrupt: a mask with pixels has an empty palette or body.");
    EXPECT_EQ(error_message([&] {
                  container::validate_head(std::span(container).first(20),
                                           container::Versions::all);
              }),
              kHeaderMissingMessage);
}

// int8 and bool in version 2: the 8-bit body grammar, with the palette in
// the type's order; in version 3 a compact body of their own type code.
TEST(Container, ByteTypesKeepTheirTypeWithEightBitEntries) {
    const std::vector<std::uint8_t> int8_values = {0xFF, 0xFF, 0x00, 0x05, 0x80, 0x7F};
    const std::vector<std::uint8_t> bool_values = {1, 0, 0, 1, 1, 1};
    for (const bool compact : {false, true}) {
        for (const auto& [type, pixels] :
             {std::pair{ValueType::i8, int8_values}, std::pair{ValueType::boolean, bool_values}}) {
            const auto container = encode(pixels, type, 2, 3, {.compact = compact});
            const ContainerHead head =
                container::validate_head(container, container::Versions::all);
            container::validate_possible_head(head);
            container::validate_capacity(head, container.size());
            EXPECT_EQ(head.header.version, compact ? kCompactVersion : kWideVersion);
            EXPECT_EQ(head.value_type, type);
            // The type code sits at byte 20 in both versions, right after the fixed header.
            EXPECT_EQ(container[20], static_cast<std::uint8_t>(type));
            std::vector<std::uint8_t> out(pixels.size());
            container::decode(container, head, out, ChecksumPolicy::verify_if_present);
            EXPECT_EQ(out, pixels);
            const auto palette = container::palette(container, head);
            // Read as signed bytes the int8 palette is -128, -1, 0, 5, 127. Unsigned order would
            // put 0x80 and 0xFF last, so this catches a sort that ignores the type. The repeated
            // 0xFF is listed once.
            const auto expected = type == ValueType::i8
                                      ? std::vector<std::uint8_t>{0x80, 0xFF, 0x00, 0x05, 0x7F}
                                      : std::vector<std::uint8_t>{0, 1};
            EXPECT_EQ(palette, expected);
            // Statistics must list the values in the palette's order, whichever version stores
            // them.
            const WideValueStats stats = container::wide_stats(container, head, StatsWanted::counts,
                                                               ChecksumPolicy::verify_if_present);
            EXPECT_EQ(stats.values, expected);
            if (!compact) {
                // The body's palette is stored in that order, one byte an entry.
                EXPECT_TRUE(std::equal(expected.begin(), expected.end(), container.begin() + 28));
                // The first 28 bytes include the type code, so a reader holding just them gets the
                // same bound as one with the whole container.
                EXPECT_EQ(container::read_bound(head),
                          container::read_bound_of_start(std::span(container).first(28)));
            }
        }
    }
}

TEST(Container, EightBitEntriesPassTheVersionTwoChecks) {
    // Every int8 value once: 256 entries of 8 bits, which 16-bit entries
    // would not leave room for.
    std::vector<std::uint8_t> pixels(256);
    // The bytes 0 to 255 read as int8 cover -128 to 127 once each, the largest palette the type
    // can have.
    for (std::size_t i = 0; i < pixels.size(); ++i) pixels[i] = static_cast<std::uint8_t>(i);
    const auto container = encode(pixels, ValueType::i8, 1, 256, {});
    const ContainerHead head = container::validate_head(container, container::Versions::all);
    EXPECT_EQ(head.header.unique_symbols_count, 256u);
    EXPECT_EQ(error_message([&] {
                  container::validate_possible_head(head);
                  container::validate_capacity(head, container.size());
              }),
              "");
    std::vector<std::uint8_t> out(256);
    container::decode(container, head, out, ChecksumPolicy::verify_if_present);
    EXPECT_EQ(out, pixels);
    // The read bound counts 8 bits an entry once the type is known, and
    // still bounds the container.
    EXPECT_LT(container::read_bound(head),
              container::read_bound_of_start(std::span(container).first(20)));
    EXPECT_GE(container::read_bound(head), container.size());
}

TEST(Container, ByteTypePalettesBeyondTheTypeAreCorrupt) {
    const std::vector<std::uint8_t> pixels = {0, 1, 1, 0};
    auto container = encode(pixels, ValueType::boolean, 2, 2, {});
    // The two middle checks see only the head and the container's size. A bad byte inside the
    // palette lies in the body, so verify is needed to reach it.
    const auto refusal = [](const std::vector<std::uint8_t>& bytes) {
        return error_message([&] {
            const ContainerHead head = container::validate_head(bytes, container::Versions::all);
            container::validate_possible_head(head);
            container::validate_capacity(head, bytes.size());
            container::verify(bytes, head, ChecksumPolicy::verify_if_present);
        });
    };
    EXPECT_EQ(refusal(container), "");
    // The palette starts at byte 28 and is {0, 1}, so byte 29 holds the 1.
    container[29] = 2;  // the palette's second entry
    EXPECT_EQ(refusal(container),
              "Data is corrupt: a bool palette lists the byte 2, which is neither 0 nor 1.");
    // Puts the entry back, so that the next refusal comes from the palette count alone.
    container[29] = 1;
    // Byte 8 is the lowest byte of the palette count, which was 2. A bool has two values, so a
    // count of 3 is refused whatever the entries are.
    container[8] = 3;  // three palette entries
    EXPECT_EQ(refusal(container),
              "Data is corrupt: the palette has 3 entries, more than the 2 values of bool.");
}

}  // namespace
}  // namespace korvane
