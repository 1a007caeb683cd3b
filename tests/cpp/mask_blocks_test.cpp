// Decoding one mask on several threads, in blocks of rows: the same pixels,
// end offset and errors as one thread, whatever the shape, the body and the
// way the rows are written.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "codec/api/decoder.hpp"
#include "error_message.hpp"
#include "test_support.hpp"

namespace korvane {
namespace {

using testing::Bytes;
using testing::Mask;

constexpr unsigned kThreadCounts[] = {1, 2, 3, 8};
constexpr DecodeBlocks::Rows kRowWays[] = {DecodeBlocks::Rows::in_place,
                                           DecodeBlocks::Rows::streamed};

const char* way_name(DecodeBlocks::Rows rows) {
    return rows == DecodeBlocks::Rows::streamed ? "streamed" : "in place";
}

struct Decoded {
    Bytes pixels;
    std::size_t end = 0;
    std::string error;
    std::size_t blocks = 0;
};

Header header_of(const Bytes& container) {
    return parse_header(std::span<const std::uint8_t, kHeaderSize>(container.data(), kHeaderSize));
}

// Every block worth a thread, however small, so that small masks are cut
// into as many blocks as they have rows for.
Decoded decode(const KernelSet& set, const Bytes& container, unsigned threads,
               DecodeBlocks::Rows rows) {
    const Header header = header_of(container);
    const auto body = std::span(container).subspan(kHeaderSize);
    // One byte more, which must stay as it is.
    Decoded decoded{Bytes(pixel_count(header) + 1, 0xEE), 0, "", 0};
    const auto output = std::span(decoded.pixels).first(pixel_count(header));
    decoded.error = testing::error_message([&] {
        decoded.end = set.fill_mask(body, header, output,
                                    {.threads = threads,
                                     .min_block_work = 1,
                                     .rows = rows,
                                     .blocks_used = &decoded.blocks});
    });
    return decoded;
}

// Each mask, through every kernel set, both ways of writing rows and every
// thread count, against one thread in place.
void expect_same_as_one_thread(const Bytes& container, const std::string& name) {
    const std::size_t height = header_of(container).mask_height;
    for (const KernelSet* set : testing::runnable_kernel_sets()) {
        const Decoded expected = decode(*set, container, 1, DecodeBlocks::Rows::in_place);
        for (const DecodeBlocks::Rows rows : kRowWays) {
            for (const unsigned threads : kThreadCounts) {
                const Decoded decoded = decode(*set, container, threads, rows);
                const std::string where = name + ", " + set->name + ", " + way_name(rows) + ", " +
                                          std::to_string(threads) + " threads";
                EXPECT_EQ(decoded.error, expected.error) << where;
                EXPECT_EQ(decoded.end, expected.end) << where;
                if (expected.error.empty()) {
                    EXPECT_EQ(decoded.pixels, expected.pixels) << where;
                    // A sound body is never sent back to one thread. Blocks
                    // get about equal work: fewer where rows differ in it.
                    const std::size_t most = std::min<std::size_t>(threads, height);
                    EXPECT_LE(decoded.blocks, most) << where;
                    EXPECT_GE(decoded.blocks, std::min<std::size_t>(most, 2)) << where;
                } else {
                    EXPECT_EQ(decoded.blocks, 1u) << where;  // the error of one thread
                    EXPECT_EQ(decoded.pixels.back(), 0xEE) << where;
                }
            }
        }
    }
}

struct MaskCase {
    const char* name;
    std::int64_t height;
    std::int64_t width;
    testing::MaskMix mix;
};

// Busy, calm and uniform rows, one row or column, widths about a word and
// below the slack of the in-place writes, and heights across the index's
// kept rows, where the row above a block is found again from the one kept
// above it. The calm masks keep most columns from the first row down, so
// the row above a block is only complete there.
const MaskCase kMasks[] = {
    {"one_row", 1, 300, {4, 0.0, 0.0, 0.5}},       {"one_column", 700, 1, {3, 0.2, 0.5, 0.0}},
    {"width_63", 40, 63, {4, 0.1, 0.6, 0.3}},      {"width_64", 40, 64, {4, 0.1, 0.6, 0.3}},
    {"width_65", 40, 65, {4, 0.1, 0.6, 0.3}},      {"narrow", 90, 5, {2, 0.1, 0.5, 0.0}},
    {"uniform", 300, 300, {1, 0.0, 0.0, 0.0}},     {"noise", 64, 64, {4, 0.0, 0.0, 0.0}},
    {"calm_tall", 1100, 37, {6, 0.9, 0.995, 0.9}}, {"rows_kept", 600, 120, {256, 0.97, 0.0, 0.8}},
};

class BlockDecode : public ::testing::TestWithParam<MaskCase> {};

TEST_P(BlockDecode, MatchesOneThread) {
    std::mt19937 random(11);
    const MaskCase& mask_case = GetParam();
    const Mask mask =
        testing::random_mask(random, mask_case.height, mask_case.width, mask_case.mix);
    const Bytes container = testing::encode(mask);
    expect_same_as_one_thread(container, mask_case.name);
    const Decoded decoded =
        decode(*testing::runnable_kernel_sets()[0], container, 3, DecodeBlocks::Rows::in_place);
    EXPECT_EQ(Bytes(decoded.pixels.begin(), decoded.pixels.end() - 1), mask.pixels);
}

INSTANTIATE_TEST_SUITE_P(Masks, BlockDecode, ::testing::ValuesIn(kMasks),
                         [](const auto& test_case) { return std::string(test_case.param.name); });

TEST(BlockDecode, RandomMasks) {
    std::mt19937 random(5);
    for (int trial = 0; trial < 60; ++trial) {
        const Mask mask = testing::random_mask_up_to(random, 40, 90);
        expect_same_as_one_thread(testing::encode(mask), "random " + std::to_string(trial));
    }
}

// A fault in any block, in the counts the blocks are cut by, or in the first
// row all blocks build from: the error one thread reports, and the same
// result where the damage leaves the body consistent.
TEST(BlockDecode, CorruptBodiesFailAsOnOneThread) {
    std::mt19937 random(9);
    for (int trial = 0; trial < 80; ++trial) {
        const Mask mask = testing::random_mask(random, 60, 50, {5, 0.2, 0.6, 0.4});
        Bytes container = testing::encode(mask);
        const std::size_t body_bits = (container.size() - kHeaderSize) * 8;
        const std::size_t bit =
            std::uniform_int_distribution<std::size_t>(0, body_bits - 1)(random);
        container[kHeaderSize + bit / 8] ^= static_cast<std::uint8_t>(1u << (bit % 8));
        if (trial % 4 == 0) container.erase(container.end() - 8, container.end());  // a word short
        expect_same_as_one_thread(container, "flipped bit " + std::to_string(bit));
    }
}

}  // namespace
}  // namespace korvane
