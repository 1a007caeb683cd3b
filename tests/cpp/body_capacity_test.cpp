/*
 * Checks two functions that judge a container by its header alone: container_read_bound, which
 * limits how far a reader may reach, and validate_possible_header, which throws on a header it
 * refuses. The bound is compared with the end that validate_body finds in the golden containers,
 * and with sums worked out by hand for headers built by header_of. Refusals are compared by their
 * exact message.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

#include "codec/api/decoder.hpp"
#include "codec/format/body_capacity.hpp"
#include "error_message.hpp"
#include "golden_containers.hpp"

namespace korvane {
namespace {

using testing::error_message;

constexpr std::uint64_t kTwoWords = 2 * kBodyWordBytes;

Header header_of(std::uint8_t symbol, std::uint8_t count, std::uint8_t line_count,
                 std::uint32_t palette, std::uint32_t height, std::uint32_t width) {
    return {kMagic, kVersion, symbol, count, line_count, palette, height, width};
}

TEST(ReadBound, CoversEveryFieldOfTheGoldenContainersAndTwoWordsMore) {
    for (const auto& entry : testing::load_golden_containers()) {
        const std::span<const std::uint8_t> container = entry.container;
        const Header header = parse_header(container.first<kHeaderSize>());
        const std::size_t end = validate_body(container.subspan(kHeaderSize), header);
        const std::uint64_t bound = container_read_bound(header);
        // validate_body returns an offset within the body, so the header's size is added back
        // here.
        EXPECT_GE(bound, kHeaderSize + end + kTwoWords) << entry.name;
        EXPECT_EQ((bound - kHeaderSize) % kBodyWordBytes, 0u) << entry.name;
    }
}

TEST(ReadBound, FollowsTheWidestFieldsTheHeaderAllows) {
    // 1 x 1, one palette entry: 8 + 1 + 0 + 1 bits, one word.
    EXPECT_EQ(container_read_bound(header_of(0, 1, 1, 1, 1, 1)), kHeaderSize + 8 + kTwoWords);
    // Run counts of 2 bits allow 3 runs per row, however wide the row:
    // 8 + (2 + 3 * 2) + 9 * (2 + 3 * 3) = 115 bits, two words.
    EXPECT_EQ(container_read_bound(header_of(1, 1, 2, 1, 10, 1000)), kHeaderSize + 16 + kTwoWords);
    // Nothing of these bodies is ever read.
    for (const Header& empty : {header_of(8, 8, 8, 1000, 0, 5), header_of(65, 1, 1, 1, 1, 1)}) {
        EXPECT_EQ(container_read_bound(empty), kHeaderSize + kTwoWords);
    }
    const std::uint32_t most = std::numeric_limits<std::uint32_t>::max();
    // About 2^64 pixels with 64-bit fields need more bytes than 64 bits can count, so the bound
    // has to stick at the largest value rather than wrap round to a small one.
    EXPECT_EQ(container_read_bound(header_of(64, 64, 64, most, most, most)),
              std::numeric_limits<std::uint64_t>::max());
}

TEST(PossibleHeader, RefusesWhatNoWriterProduces) {
    EXPECT_NO_THROW(validate_possible_header(header_of(0, 0, 0, 0, 0, 7)));
    EXPECT_NO_THROW(validate_possible_header(header_of(8, 64, 64, 256, 3, 3)));
    // The second header breaks all three rules at once, and its message shows that field widths
    // are checked first.
    const struct {
        Header header;
        const char* message;
    } refused[] = {
        {header_of(65, 1, 1, 1, 1, 1),
         "Data is corrupt: a field width in the header is above 64 bits."},
        {header_of(200, 200, 200, 1000, 0, 0),
         "Data is corrupt: a field width in the header is above 64 bits."},
        {header_of(8, 1, 1, 257, 1, 1),
         "Data is corrupt: the palette has 257 entries, more than the 256 values of a pixel."},
        {header_of(0, 0, 0, 5, 0, 4),
         "Data is corrupt: a mask without pixels has 5 palette entries."},
    };
    for (const auto& [header, message] : refused) {
        // The init-capture makes an ordinary reference, because C++17 did not let a lambda capture
        // a structured binding by name.
        EXPECT_EQ(error_message([&header = header] { validate_possible_header(header); }), message);
    }
}

}  // namespace
}  // namespace korvane
