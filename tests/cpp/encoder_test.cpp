/*
 * Pins down the bytes that encoding a mask yields, through golden containers, hand-written headers
 * and sizes worked out from bit widths. Shapes to be refused go through shape_error, which turns
 * the exception into a string to compare. The last test takes the width helpers alone, on two
 * lines built by hand that share one run store.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "codec/api/encoder.hpp"
#include "error_message.hpp"
#include "golden_containers.hpp"
#include "test_support.hpp"

namespace korvane {
namespace {

using testing::Bytes;
using testing::hex;
using testing::Mask;

// Every writer produces the plain golden containers byte for byte.
TEST(EncodeMask, GivesTheGoldenBytes) {
    const auto entries = testing::load_golden_containers();
    ASSERT_FALSE(entries.empty());
    for (const auto& entry : entries) {
        if (entry.sealed) continue;
        EXPECT_EQ(testing::encode(entry.mask), entry.container) << entry.name;
    }
}

// No rows or no columns: a bare header that keeps the other dimension.
TEST(EncodeMask, EmptyMasksAreABareHeader) {
    EXPECT_EQ(testing::encode({0, 7, {}}),
              hex("6B 76 72 6E 01 00 00 00 00 00 00 00 00 00 00 00 07 00 00 00"));
    // The height 3 sits at byte 12 and, in the case above, the width 7 at byte 16, low byte first.
    EXPECT_EQ(testing::encode({3, 0, {}}),
              hex("6B 76 72 6E 01 00 00 00 00 00 00 00 03 00 00 00 00 00 00 00"));
}

TEST(EncodeMask, FullPaletteRow) {
    Mask mask{1, 256, Bytes(256)};
    for (int v = 0; v < 256; ++v)
        mask.pixels[static_cast<std::size_t>(v)] = static_cast<std::uint8_t>(v);
    const Bytes container = testing::encode(mask);
    // Palette 256 * 8 = 2048 bits, one run count of 9 bits and 256 runs of 8 + 1 bits = 2304: 4361
    // bits in all, rounded up to 69 words of 8 bytes.
    EXPECT_EQ(container.size(), 20u + 552u);
    EXPECT_EQ(container[5], 8);  // symbol width
    EXPECT_EQ(container[6], 1);  // count width
    EXPECT_EQ(container[7], 9);  // line count width
    EXPECT_EQ(container[9], 1);  // 256 palette entries
}

TEST(EncodeMask, RepeatedRowsCostOnlyTheirRunCount) {
    Bytes pixels;
    for (int r = 0; r < 64; ++r) {
        for (const std::uint8_t v : Bytes{1, 1, 2, 2, 2, 3}) pixels.push_back(v);
    }
    // palette 24 bits + row 0 (2 + 3 * (2 + 2) = 14 bits) + 63 rows of 2 bits
    EXPECT_EQ(testing::encode({64, 6, pixels}).size(), 20u + 8u * ((24 + 14 + 63 * 2 + 63) / 64));
}

// Gives the refusal for a shape, or an empty string when it is accepted. One pixel is enough
// backing, as none of the shapes passed below covers more.
std::string shape_error(std::vector<std::int64_t> shape) {
    const std::uint8_t pixel = 0;
    return testing::error_message([&] { encode_mask(&pixel, shape); });
}

TEST(EncodeMask, RefusesShapesOutsideTheFormat) {
    EXPECT_EQ(shape_error({1}), "Mask must be 2D");
    EXPECT_EQ(shape_error({1, 1, 1}), "Mask must be 2D");
    EXPECT_EQ(shape_error({}), "Mask must be 2D");
    EXPECT_NE(shape_error({std::int64_t{1} << 32, 0}).find("height 4294967296"), std::string::npos);
    EXPECT_NE(shape_error({0, std::int64_t{1} << 31}).find("width 2147483648"), std::string::npos);
    EXPECT_NE(shape_error({-1, 1}).find("negative"), std::string::npos);
    // The largest height that fits 32 unsigned bits is accepted; zero width means no pixels are
    // needed.
    EXPECT_EQ(shape_error({(std::int64_t{1} << 32) - 1, 0}), "");
}

TEST(BitWidthHelpers, FollowTheirDefinitions) {
    EXPECT_EQ(get_bit_width(0), 0);
    EXPECT_EQ(get_bit_width(1), 1);
    EXPECT_EQ(get_bit_width(3), 2);
    EXPECT_EQ(get_bit_width(4), 3);
    EXPECT_EQ(get_bit_width(255), 8);
    EXPECT_EQ(get_bit_width(0x80000000u), 32);
    // The width is that of the highest palette index, so a single symbol takes no bits and three,
    // with indices 0 to 2, take 2.
    EXPECT_EQ(estimate_symbol_bit_width({7}), 0);
    EXPECT_EQ(estimate_symbol_bit_width({1, 2}), 1);
    EXPECT_EQ(estimate_symbol_bit_width({1, 2, 3}), 2);

    RunStore store;
    LineArena arena(2);
    LineList lines;
    const Bytes row0{3, 3, 3, 7, 7, 3};
    const Bytes row1{3, 3, 5, 5, 7, 3};
    lines.push_back(arena.make<PlainRLELine>(row0, store));
    lines.push_back(arena.make<DiffRLELine>(row1, row0, store));
    // 5 occurs only in row1, so symbols must be gathered from both kinds of line.
    EXPECT_EQ(get_unique_symbols(lines), (std::vector<std::uint32_t>{3, 5, 7}));
    EXPECT_EQ(estimate_count_bit_width(lines), 2);       // longest run 3
    EXPECT_EQ(estimate_line_count_bit_width(lines), 2);  // 3 runs, markers included
}

}  // namespace
}  // namespace korvane
