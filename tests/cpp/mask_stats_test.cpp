/*
 * Compares the pixel counts and bounding boxes collected from an encoded body with the same
 * figures taken straight from the pixels. expect_stats_match_pixels encodes a mask, splits the
 * container into header and body, and runs a collector over them twice, with and without boxes.
 * The collector is a parameter, so one check serves both the default entry point and the runnable
 * kernel sets. Other tests cover the palette, an empty mask and a body cut short.
 */
#include <gtest/gtest.h>

#include <random>
#include <stdexcept>
#include <vector>

#include "codec/api/kernel_dispatch.hpp"
#include "codec/api/mask_stats.hpp"
#include "test_support.hpp"

namespace korvane {
namespace {

using testing::Bytes;
using testing::Mask;

// The answers computed from the pixels themselves.
struct Expected {
    std::array<std::uint64_t, kPixelValues> counts{};
    std::array<ValueBox, kPixelValues> boxes{};
};

// Finds the count and half-open box of each value: top and left are its first row and column,
// bottom and right one past its last. A lone pixel at row 4, column 1 gives top 4, left 1, bottom
// 5, right 2.
Expected from_pixels(const Mask& mask) {
    Expected expected;
    // Start values that the first pixel of a value replaces through min and max; a value without
    // pixels keeps them.
    for (auto& box : expected.boxes) box = {UINT32_MAX, UINT32_MAX, 0, 0};
    for (std::int64_t r = 0; r < mask.height; ++r) {
        for (std::int64_t c = 0; c < mask.width; ++c) {
            const std::uint8_t value = mask.pixels[static_cast<std::size_t>(r * mask.width + c)];
            ++expected.counts[value];
            ValueBox& box = expected.boxes[value];
            box.top = std::min(box.top, static_cast<std::uint32_t>(r));
            box.left = std::min(box.left, static_cast<std::uint32_t>(c));
            box.bottom = std::max(box.bottom, static_cast<std::uint32_t>(r + 1));
            box.right = std::max(box.right, static_cast<std::uint32_t>(c + 1));
        }
    }
    return expected;
}

Header header_of(const Bytes& container) {
    return parse_header(std::span(container).first<kHeaderSize>());
}

std::span<const std::uint8_t> body_of(const Bytes& container) {
    return std::span(container).subspan(kHeaderSize);
}

using CollectStats = MaskStats(std::span<const std::uint8_t>, const Header&, StatsWanted);

void expect_stats_match_pixels(const Mask& mask, CollectStats* collect = &collect_mask_stats) {
    const Bytes container = testing::encode(mask);
    const MaskStats stats =
        collect(body_of(container), header_of(container), StatsWanted::counts_and_boxes);
    const MaskStats counts_only =
        collect(body_of(container), header_of(container), StatsWanted::counts);
    EXPECT_EQ(counts_only.counts, stats.counts);
    const Expected expected = from_pixels(mask);
    for (std::size_t value = 0; value < kPixelValues; ++value) {
        // A fatal assertion returns from this helper alone, so the calling test still goes on to
        // its next mask.
        ASSERT_EQ(stats.counts[value], expected.counts[value]) << "value " << value;
        // Boxes are compared only for values that occur; nothing is required of the others.
        if (expected.counts[value] == 0) continue;
        const ValueBox& got = stats.boxes[value];
        const ValueBox& want = expected.boxes[value];
        EXPECT_EQ(std::tie(got.top, got.left, got.bottom, got.right),
                  std::tie(want.top, want.left, want.bottom, want.right))
            << "value " << value;
    }
    // body_end counts from the end of the header, and here the body must be used up to its last
    // byte.
    EXPECT_EQ(stats.body_end, container.size() - kHeaderSize);
}

TEST(MaskStats, MatchPixelsOnRandomMasks) {
    std::mt19937 random(11);
    for (const auto& [height, width, values, change] :
         {std::tuple{1, 1, 1, 1.0}, std::tuple{1, 70, 3, 1.0}, std::tuple{70, 1, 3, 0.3},
          std::tuple{40, 50, 2, 0.05}, std::tuple{33, 65, 256, 0.5}, std::tuple{20, 20, 5, 0.0},
          std::tuple{64, 64, 4, 0.01}}) {
        for (int trial = 0; trial < 5; ++trial) {
            // The mix takes the complement of change: 0.05 is passed as 0.95, and 1.0 as 0.0.
            expect_stats_match_pixels(
                testing::random_mask(random, height, width, {values, 0.0, 1.0 - change, 0.0}));
        }
    }
}

// Stripes of rows that change everywhere, nowhere, in a few pixels, or in
// runs of mixed lengths, so that a walk switches between the ways it counts
// a row, and boxes reach the edges from inside busy rows.
Mask striped_mask(std::mt19937& random, std::int64_t height, std::int64_t width, int values) {
    Mask mask{height, width, Bytes(static_cast<std::size_t>(height * width))};
    std::uniform_int_distribution<int> value(0, values - 1);
    std::uniform_int_distribution<int> kind(0, 3);
    std::uniform_int_distribution<int> stripe(1, 6);
    std::bernoulli_distribution rarely(0.05);
    std::bernoulli_distribution run_ends(0.4);
    const auto w = static_cast<std::size_t>(width);
    int stripe_kind = 0;
    int stripe_left = 0;
    for (std::size_t r = 0; r < static_cast<std::size_t>(height); ++r) {
        // The comparison uses the count before the decrement, so a stripe lasts one row more than
        // drawn: a draw of 1 covers two rows, and full stripes are 2 to 7 rows long. Starting from
        // 0 makes the first row choose a kind.
        if (stripe_left-- == 0) {
            stripe_kind = kind(random);
            stripe_left = stripe(random);
        }
        auto pixel = [&](std::size_t c) -> std::uint8_t& { return mask.pixels[r * w + c]; };
        auto new_value = [&] { return static_cast<std::uint8_t>(value(random)); };
        std::uint8_t run_value = new_value();
        for (std::size_t c = 0; c < w; ++c) {
            // Row 0 has nothing above it, so a random value is used instead, which lets the
            // copying kinds start there too.
            const std::uint8_t above = r > 0 ? mask.pixels[(r - 1) * w + c] : new_value();
            if (stripe_kind == 0) {
                pixel(c) = new_value();
            } else if (stripe_kind == 1) {
                pixel(c) = above;
            } else if (stripe_kind == 2) {
                pixel(c) = rarely(random) ? new_value() : above;
            } else {
                // A run ends with probability 0.4 at each pixel, yet the new value may equal the
                // old one, so runs in the mask can be longer.
                if (run_ends(random)) run_value = new_value();
                pixel(c) = run_value;
            }
        }
    }
    return mask;
}

TEST(MaskStats, EveryKernelSetMatchesPixels) {
    std::mt19937 random(5);
    // Built once, before the loop over the sets, so that each set gets the same 22 masks: 5 * 4
    // striped ones and two random ones.
    std::vector<Mask> masks;
    for (const int values : {1, 2, 3, 9, 256}) {
        for (const std::int64_t width : {1, 7, 64, 300}) {
            masks.push_back(striped_mask(random, 60, width, values));
        }
    }
    masks.push_back(testing::random_mask(random, 30, 700, {256, 0.0, 0.0, 0.0}));
    masks.push_back(testing::random_mask(random, 30, 700, {2, 0.0, 0.0, 0.0}));
    for (const KernelSetRow* set : runnable_kernel_sets()) {
        SCOPED_TRACE(set->name);
        for (const Mask& mask : masks) {
            SCOPED_TRACE(::testing::Message() << mask.height << "x" << mask.width);
            expect_stats_match_pixels(mask, set->kernels->collect_mask_stats);
        }
    }
}

// Value 7 has 3 + 1 + 1 = 5 pixels and a single box over rows 0 to 4 and columns 0 to 2: the gap
// must neither split the box nor restart it.
TEST(MaskStats, ValueThatLeavesAndComesBack) {
    // 7 fills rows 0-1, vanishes in rows 2-3 and comes back in row 4 only.
    expect_stats_match_pixels({6, 3, {7, 7, 7, 1, 7, 1, 1, 1, 1, 1, 1, 1, 2, 7, 2, 2, 2, 2}});
}

TEST(MaskStats, EmptyMaskHasNoCounts) {
    const std::int64_t shape[] = {0, 5};
    // A null pixel pointer is accepted for a shape without pixels; the container is a bare header,
    // so the body is an empty span.
    const Bytes container = encode_mask(nullptr, shape);
    const MaskStats stats =
        collect_mask_stats(body_of(container), header_of(container), StatsWanted::counts_and_boxes);
    for (const std::uint64_t count : stats.counts) EXPECT_EQ(count, 0u);
    EXPECT_TRUE(palette_values(body_of(container), header_of(container)).empty());
}

TEST(MaskStats, PaletteValuesAreSortedAndUnique) {
    const Bytes container = testing::encode({2, 3, {9, 0, 9, 200, 0, 9}});
    EXPECT_EQ(palette_values(body_of(container), header_of(container)), (Bytes{0, 9, 200}));
    // Another writer may repeat or disorder entries: the answer stays a set.
    Bytes unsorted = container;
    // The first body byte is the first palette entry, so 0, 9, 200 becomes 200, 9, 200.
    unsorted[kHeaderSize] = 200;
    EXPECT_EQ(palette_values(body_of(unsorted), header_of(unsorted)), (Bytes{9, 200}));
}

TEST(MaskStats, CorruptBodyFailsLikeTheDecoder) {
    std::mt19937 random(3);
    Bytes container = testing::encode(testing::random_mask(random, 8, 8, {4, 0.0, 0.5, 0.0}));
    // The header still states 8 by 8 pixels, so the walk runs out of body before it has all the
    // rows.
    container.resize(kHeaderSize + 8);  // keep only the first word of the body
    for (const StatsWanted wanted : {StatsWanted::counts, StatsWanted::counts_and_boxes}) {
        EXPECT_THROW(collect_mask_stats(body_of(container), header_of(container), wanted),
                     std::invalid_argument);
    }
}

}  // namespace
}  // namespace korvane
