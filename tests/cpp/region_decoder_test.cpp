/*
 * Decodes rectangles of encoded masks and compares them with the same rectangles cut from the
 * original pixels. Masks are encoded whole, then region_of hands the body and parsed header to a
 * kernel set, while sliced builds the expected bytes without the codec. Regions are half-open: top
 * and left belong to them, bottom and right do not. Further tests pin the messages for regions
 * that are empty, reversed or outside the mask, and use a hand-written body with a bad last row to
 * show how far the decoder walks.
 */
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "codec/api/decoder.hpp"
#include "codec/reference/bit_writer.hpp"
#include "error_message.hpp"
#include "test_support.hpp"

namespace korvane {
namespace {

using testing::Bytes;
using testing::Mask;

// The container must hold at least kHeaderSize bytes, since the fixed-size span is built without
// checking the length.
Header header_of(const Bytes& container) {
    return parse_header(std::span<const std::uint8_t, kHeaderSize>(container.data(), kHeaderSize));
}

// The region through `set`, into an output of exactly its size (so that
// the sanitizers catch a write past it).
Bytes region_of(const KernelSet& set, const Bytes& container, const MaskRegion& region) {
    const Header header = header_of(container);
    // Sizes are counted only for regions with pixels: the bounds are unsigned, so for rows 3 to 2
    // the difference would wrap to a huge number. Other regions get an empty output and are left
    // for fill_region to refuse.
    const bool has_pixels = region.bottom > region.top && region.right > region.left;
    // The 0xEE filling makes a pixel the decoder skipped show up as 238 instead of passing for a
    // zero.
    Bytes output(has_pixels ? region_pixel_count(region) : 0, 0xEE);
    set.fill_region(std::span(container).subspan(kHeaderSize), header, region, output);
    return output;
}

// Rows are stored one after another, so row r starts at r times the width. In a mask 8 wide,
// region (1, 2, 3, 5) takes bytes 10 to 12 and then 18 to 20.
Bytes sliced(const Mask& mask, const MaskRegion& region) {
    Bytes pixels;
    const auto width = static_cast<std::uint64_t>(mask.width);
    for (std::uint64_t row = region.top; row < region.bottom; ++row) {
        const auto start = mask.pixels.begin() + static_cast<std::ptrdiff_t>(row * width);
        pixels.insert(pixels.end(), start + static_cast<std::ptrdiff_t>(region.left),
                      start + static_cast<std::ptrdiff_t>(region.right));
    }
    return pixels;
}

// The regions every mask is cut into: its corners, a pixel, the whole mask,
// a row, a column, then random ones.
std::vector<MaskRegion> regions_of(std::mt19937& random, const Mask& mask) {
    // The mask needs at least one row and one column; with zero, h - 1 would wrap around.
    const auto h = static_cast<std::uint64_t>(mask.height);
    const auto w = static_cast<std::uint64_t>(mask.width);
    std::vector<MaskRegion> regions = {
        {0, 0, h, w},
        {0, 0, 1, 1},
        {h - 1, w - 1, h, w},
        {0, w - 1, 1, w},
        {h - 1, 0, h, 1},
        {h / 2, 0, h / 2 + 1, w},
        {0, w / 2, h, w / 2 + 1},
        {h / 2, w / 2, h, w},
    };
    for (int i = 0; i < 6; ++i) {
        std::uniform_int_distribution<std::uint64_t> row(0, h - 1);
        std::uniform_int_distribution<std::uint64_t> column(0, w - 1);
        const std::uint64_t top = row(random);
        const std::uint64_t left = column(random);
        // The far bounds are drawn from one past the near ones up to the mask's size inclusive, so
        // no random region is empty and some reach the last row or column.
        regions.push_back({top, left,
                           std::uniform_int_distribution<std::uint64_t>(top + 1, h)(random),
                           std::uniform_int_distribution<std::uint64_t>(left + 1, w)(random)});
    }
    return regions;
}

TEST(DecodeRegion, EveryKernelSetGivesTheMaskSliced) {
    std::mt19937 random(11);
    std::vector<Mask> masks;
    // One row, one column, widths around a word of 64 pixels, then any.
    for (const std::int64_t width : {1, 63, 64, 65, 129}) {
        masks.push_back(testing::random_mask(random, 1, width, {4, 0.0, 0.5, 0.5}));
        masks.push_back(testing::random_mask(random, 9, width, {4, 0.3, 0.6, 0.3}));
    }
    masks.push_back(testing::random_mask(random, 70, 1, {3, 0.2, 0.5, 0.0}));
    for (int i = 0; i < 60; ++i) masks.push_back(testing::random_mask_up_to(random, 40, 130));
    // The generator runs on across kernel sets, so each set gets the same 71 masks but its own
    // random regions. With eight fixed and six random regions a mask, that is 994 comparisons per
    // set.
    for (const KernelSet* set : testing::runnable_kernel_sets()) {
        for (const Mask& mask : masks) {
            const Bytes container = testing::encode(mask);
            for (const MaskRegion& region : regions_of(random, mask)) {
                EXPECT_EQ(region_of(*set, container, region), sliced(mask, region))
                    << set->name << " " << mask.height << "x" << mask.width << " (" << region.top
                    << ", " << region.left << ", " << region.bottom << ", " << region.right << ")";
            }
        }
    }
}

TEST(DecodeRegion, RefusesRegionsWithoutPixelsOrOutsideTheMask) {
    const Mask mask{4, 8, Bytes(32, 3)};
    const Bytes container = testing::encode(mask);
    // Gives an empty string when the region decodes, which is how the whole mask is shown to be
    // accepted below.
    const auto message = [&](const MaskRegion& region) {
        return testing::error_message([&] { region_of(active_kernel_set(), container, region); });
    };
    // One equal pair of bounds is enough to make a region empty, even when the other pair spans
    // pixels.
    EXPECT_EQ(message({1, 2, 1, 5}), "Region (1, 2, 1, 5) is empty.");
    EXPECT_EQ(message({0, 3, 2, 3}), "Region (0, 3, 2, 3) is empty.");
    EXPECT_EQ(message({3, 0, 2, 5}),
              "Region (3, 0, 2, 5) is reversed: it needs top < bottom and left < right.");
    EXPECT_EQ(message({0, 6, 2, 5}),
              "Region (0, 6, 2, 5) is reversed: it needs top < bottom and left < right.");
    EXPECT_EQ(message({0, 0, 5, 8}),
              "Region (0, 0, 5, 8) reaches outside the mask of shape (4, 8).");
    EXPECT_EQ(message({0, 0, 4, 9}),
              "Region (0, 0, 4, 9) reaches outside the mask of shape (4, 8).");
    // The far bounds are exclusive, so 4 and 8 are allowed here while 5 and 9 above are one too
    // many.
    EXPECT_EQ(message({0, 0, 4, 8}), "");
    Bytes wrong_size(5);
    // Calls decode_region directly because region_of sizes its output correctly: a 2 x 2 region
    // needs 4 bytes and gets 5. The test asks for some error, not for a certain text.
    EXPECT_NE(testing::error_message([&] {
                  decode_region(std::span(container).subspan(kHeaderSize), header_of(container),
                                {0, 0, 2, 2}, wrong_size);
              }),
              "");
}

// 3 x 3 of 9s whose last row holds a run past its end: the rows above it
// decode as a region, since the walk stops after the region's last row.
TEST(DecodeRegion, StopsAfterTheRegionsLastRow) {
    Header header{kMagic, kVersion, 1, 2, 2, 2, 3, 3};
    // Starts with room for the header, so the fields written next land where the body begins; the
    // header is filled in after finish.
    BitWriter writer{Bytes(kHeaderSize)};
    // Pairs of a value and its width in bits, written back to back without alignment. The widths
    // must match those the header announces, or the reader would split the fields elsewhere.
    for (const auto& [value, bits] : std::vector<std::pair<std::uint64_t, std::int32_t>>{
             {0, 8}, {9, 8}, {1, 2}, {1, 1}, {3, 2}, {0, 2}, {1, 2}, {3, 2}, {0, 1}, {1, 2}}) {
        writer.add_integer(value, bits);
    }
    Bytes container = writer.finish();
    serialize_header(header, std::span<std::uint8_t, kHeaderSize>(container.data(), kHeaderSize));
    const KernelSet& set = active_kernel_set();
    // Two rows by two columns, so four pixels of 9, although the body is invalid further on.
    EXPECT_EQ(region_of(set, container, {0, 1, 2, 3}), Bytes(4, 9));
    // Asking for column 0 of the last row is enough to meet the error, though the bad run ends
    // beyond the region's right edge.
    EXPECT_NE(testing::error_message([&] {
                  region_of(set, container, {2, 0, 3, 1});
              }).find("ends past its row"),
              std::string::npos);
}

}  // namespace
}  // namespace korvane
