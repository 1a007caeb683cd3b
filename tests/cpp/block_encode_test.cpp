// Encoding on several threads: the rows go in blocks, each with its own run
// table, packed side by side into one body. The container must be the
// one-thread container byte for byte, wherever the block edges fall.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "codec/interface/row_blocks.hpp"
#include "test_support.hpp"

namespace korvane {
namespace {

using testing::Bytes;
using testing::Mask;

// The smallest block of these tests: small masks split as large ones do.
constexpr std::int64_t kBlock = std::int64_t{1} << 18;

struct BlockCase {
    std::string name;
    std::function<Mask()> make;
};

void PrintTo(const BlockCase& block_case, std::ostream* out) { *out << block_case.name; }

Mask drawn(std::int64_t height, std::int64_t width, const testing::MaskMix& mix,
           unsigned seed = 1) {
    std::mt19937 random(seed);
    return testing::random_mask(random, height, width, mix);
}

// Rows that repeat the row above except `changed` ones, which are drawn
// anew: block starts on rows with and without runs of their own, and
// blocks without any.
Mask repeating_rows_changed_at(std::int64_t height, std::int64_t width,
                               const std::vector<std::int64_t>& changed) {
    Mask mask = drawn(1, width, {5, 0, 0, 0.8});
    mask.height = height;
    const auto w = static_cast<std::size_t>(width);
    mask.pixels.resize(static_cast<std::size_t>(height) * w);
    std::mt19937 random(9);
    for (std::size_t r = 1; r < static_cast<std::size_t>(height); ++r) {
        std::uint8_t* const row = mask.pixels.data() + r * w;
        std::copy(row - w, row, row);
        if (std::find(changed.begin(), changed.end(), r) == changed.end()) continue;
        for (std::size_t c = 0; c < w; c += 1 + random() % 40) {
            row[c] = static_cast<std::uint8_t>(random() % 5);
        }
    }
    return mask;
}

const testing::MaskMix kLabels{6, 0.3, 0.9, 0.8};

std::vector<BlockCase> block_cases() {
    // 8 blocks at most: 8 * kBlock pixels and a few more.
    constexpr std::int64_t kRows = 8 * kBlock / 512;  // of 512 columns
    return {
        {"one_row", [] { return drawn(1, 4 * kBlock, kLabels); }},
        {"one_column",
         [] {
             return drawn(4 * kBlock + 5, 1, {3, 0, 0.7, 0});
         }},
        {"width_63", [] { return drawn(8 * kBlock / 63 + 1, 63, kLabels); }},
        {"width_64", [] { return drawn(8 * kBlock / 64, 64, kLabels); }},
        {"width_65", [] { return drawn(8 * kBlock / 65 + 1, 65, kLabels); }},
        {"one_block_short_of_two", [] { return drawn(2 * kBlock / 256 - 1, 256, kLabels); }},
        {"two_blocks", [] { return drawn(2 * kBlock / 256, 256, kLabels); }},
        {"two_blocks_and_a_row", [] { return drawn(2 * kBlock / 256 + 1, 256, kLabels); }},
        {"uniform",
         [] {
             return Mask{8 * kBlock / 1024, 1024, Bytes(8 * kBlock, 7)};
         }},
        {"noise",
         [] {
             return drawn(8 * kBlock / 1000 + 1, 1000, {4, 0, 0, 0});
         }},
        {"all_values",
         [] {
             return drawn(8 * kBlock / 700, 700, {256, 0.1, 0.5, 0.5});
         }},
        // Changes right after, at and far from the block starts of 2, 3
        // and 8 blocks (rows kRows * k / n), and whole blocks without.
        {"rows_without_runs_at_block_starts",
         [] {
             return repeating_rows_changed_at(
                 kRows, 512, {5, kRows / 8 + 1, kRows / 4, kRows / 3, kRows / 2, 2000, kRows - 1});
         }},
        {"long_rows_that_repeat",
         [] {
             return drawn(9, kBlock, {3, 0.5, 0.99, 0.9});
         }},
    };
}

class BlockEncode : public ::testing::TestWithParam<BlockCase> {};

TEST_P(BlockEncode, GivesTheOneThreadContainer) {
    const Mask mask = GetParam().make();
    const Bytes expected = testing::encode(mask);
    for (const KernelSet* set : testing::runnable_kernel_sets()) {
        // Step limits split long row steps into step-only entries.
        for (const std::uint64_t limit : {~std::uint64_t{0}, std::uint64_t{1}, std::uint64_t{3}}) {
            for (const unsigned threads : {1u, 2u, 3u, 8u}) {
                ASSERT_EQ(testing::encode_with_step_limit(
                              *set, mask, limit, {threads, static_cast<std::uint64_t>(kBlock)}),
                          expected)
                    << set->name << ", step limit " << limit << ", " << threads << " threads";
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Masks, BlockEncode, ::testing::ValuesIn(block_cases()),
                         [](const auto& param_info) { return param_info.param.name; });

// Blocks far smaller than the encoder makes them, down to one row: blocks
// of a few bits, all head, whose neighbours' edges fall within 8 bytes of
// each other, and every mix of rows with and without runs at their starts.
TEST(BlockEncode, TinyBlocksGiveTheOneThreadContainer) {
    std::mt19937 random(17);
    for (int trial = 0; trial < 300; ++trial) {
        const Mask mask = testing::random_mask_up_to(random, 40, trial % 3 == 0 ? 300 : 12);
        const Bytes expected = testing::encode(mask);
        for (const KernelSet* set : testing::runnable_kernel_sets()) {
            for (const std::uint64_t limit : {~std::uint64_t{0}, std::uint64_t{1}}) {
                for (const BlockSplit split :
                     {BlockSplit{2, 1}, BlockSplit{3, 7}, BlockSplit{40, 1}}) {
                    ASSERT_EQ(testing::encode_with_step_limit(*set, mask, limit, split), expected)
                        << set->name << ", " << mask.height << "x" << mask.width << ", step limit "
                        << limit << ", " << split.threads << " threads";
                }
            }
        }
    }
}

TEST(RowBlocks, SplitAllRowsIntoBlocksOfAtLeastTheMinimum) {
    EXPECT_EQ(row_block_count({2 * kMinBlockPixels / 256 - 1, 256}, {8}), 1u);
    EXPECT_EQ(row_block_count({2 * kMinBlockPixels / 256, 256}, {8}), 2u);
    EXPECT_EQ(row_block_count({3, 4 * kMinBlockPixels}, {8}), 3u);
    EXPECT_EQ(row_block_count({5, 3}, {8, 1}), 5u);
    EXPECT_EQ(row_block_count({1 << 20, 1 << 10}, {0}), 0u);
    for (const std::size_t blocks : {2u, 3u, 8u}) {
        const MaskShape mask{1001, 300};
        std::size_t next = 0;
        for (std::size_t k = 0; k < blocks; ++k) {
            const RowRange rows = row_block(mask, blocks, k);
            EXPECT_EQ(rows.begin, next);
            EXPECT_GE(rows.size(), mask.height / blocks);
            next = rows.end;
        }
        EXPECT_EQ(next, mask.height);
    }
}

}  // namespace
}  // namespace korvane
