// Masks of wider values encoded on several threads: the rows go in blocks,
// each with its own run table, one palette gathered over all of them, and
// the blocks packed side by side into one body. The container must be the
// one-thread container byte for byte, wherever the block edges fall, on
// every kernel set and through every way of gathering the palette.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "codec/api/wide_encoder.hpp"
#include "codec/format/value_type.hpp"
#include "codec/interface/row_blocks.hpp"
#include "codec/kernels/scalar/set.hpp"
#include "test_support.hpp"

namespace korvane {
namespace {

using testing::Bytes;
using testing::Mask;

// The smallest block of these tests: small masks split as large ones do.
constexpr std::int64_t kBlock = std::int64_t{1} << 14;

// How a byte mask's pixels become wide values.
enum class Values {
    dense,   // the byte itself, around 0 for signed types: a listed palette
    sparse,  // bytes spread over the type's range: a hashed palette
    noise,   // a random value per pixel whatever the byte: a sorted palette
};

struct WideBlockCase {
    std::string name;
    std::function<Mask()> make;
    Values values = Values::dense;
};

void PrintTo(const WideBlockCase& block_case, std::ostream* out) { *out << block_case.name; }

Mask drawn(std::int64_t height, std::int64_t width, const testing::MaskMix& mix,
           unsigned seed = 1) {
    std::mt19937 random(seed);
    return testing::random_mask(random, height, width, mix);
}

// Rows that repeat the row above except `changed` ones: block starts on
// rows with and without runs of their own, and blocks without any.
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

template <class T>
constexpr ValueType type_of() {
    if constexpr (std::is_same_v<T, std::uint16_t>) return ValueType::u16;
    if constexpr (std::is_same_v<T, std::int32_t>) return ValueType::i32;
    return ValueType::u64;
}

// The byte mask's pixels as values of T, in native byte order.
template <class T>
Bytes widened(const Mask& mask, Values values) {
    std::mt19937_64 random(23);
    Bytes bytes(mask.pixels.size() * sizeof(T));
    for (std::size_t i = 0; i < mask.pixels.size(); ++i) {
        const std::uint8_t pixel = mask.pixels[i];
        std::uint64_t wide = 0;
        switch (values) {
            case Values::dense:
                wide = std::is_signed_v<T> ? static_cast<std::uint64_t>(pixel - 128) : pixel;
                break;
            case Values::sparse:
                wide = (pixel + 1) * 0x9E3779B97F4A7C15ull;
                break;
            case Values::noise:
                wide = random();
                break;
        }
        const auto value = static_cast<T>(wide);
        std::memcpy(bytes.data() + i * sizeof(T), &value, sizeof(T));
    }
    return bytes;
}

template <class T>
Bytes encode_through(const KernelSet& set, const Mask& mask, const Bytes& pixels, WideTuning tuning,
                     BlockSplit split) {
    const MaskShape shape{static_cast<std::size_t>(mask.height),
                          static_cast<std::size_t>(mask.width)};
    return set.wide_encoder(type_of<T>())(pixels, shape, type_of<T>(), tuning, split);
}

// Step limits split long row steps into step-only entries; the palette
// gathered through a hash that fills up on most masks, or by sorting, has
// each block's runs look their indices up in other ways.
const WideTuning kTunings[] = {
    {},
    {1, PaletteGathering::automatic},
    {3, PaletteGathering::automatic},
    {~std::uint64_t{0}, PaletteGathering::hashed},
    {3, PaletteGathering::sorted},
};

template <class T>
void expect_one_thread_container(const Mask& mask, Values values,
                                 std::initializer_list<BlockSplit> splits) {
    SCOPED_TRACE(value_type_name(type_of<T>()));
    const Bytes pixels = widened<T>(mask, values);
    const Bytes expected = encode_through<T>(kScalarKernels, mask, pixels, {}, {});
    for (const KernelSet* set : testing::runnable_kernel_sets()) {
        for (const WideTuning& tuning : kTunings) {
            for (const BlockSplit split : splits) {
                ASSERT_EQ(encode_through<T>(*set, mask, pixels, tuning, split), expected)
                    << set->name << ", " << mask.height << "x" << mask.width << ", step limit "
                    << tuning.step_limit << ", palette way " << static_cast<int>(tuning.palette)
                    << ", " << split.threads << " threads";
            }
        }
    }
}

const testing::MaskMix kLabels{6, 0.3, 0.9, 0.8};

std::vector<WideBlockCase> block_cases() {
    // 8 blocks at most: 8 * kBlock pixels and a few more.
    constexpr std::int64_t kRows = 8 * kBlock / 256;  // of 256 columns
    return {
        {"one_row", [] { return drawn(1, 4 * kBlock, kLabels); }},
        {"one_column",
         [] {
             return drawn(4 * kBlock + 5, 1, {3, 0, 0.7, 0});
         }},
        {"width_63", [] { return drawn(8 * kBlock / 63 + 1, 63, kLabels); }},
        {"width_64", [] { return drawn(8 * kBlock / 64, 64, kLabels); }},
        {"width_65", [] { return drawn(8 * kBlock / 65 + 1, 65, kLabels); }},
        {"one_block_short_of_two", [] { return drawn(2 * kBlock / 128 - 1, 128, kLabels); }},
        {"two_blocks_and_a_row", [] { return drawn(2 * kBlock / 128 + 1, 128, kLabels); }},
        {"uniform",
         [] {
             return Mask{8 * kBlock / 512, 512, Bytes(8 * kBlock, 7)};
         }},
        // Changes right after, at and far from the block starts of 2, 3
        // and 8 blocks (rows kRows * k / n), and whole blocks without.
        {"rows_without_runs_at_block_starts",
         [] {
             return repeating_rows_changed_at(
                 kRows, 256, {5, kRows / 8 + 1, kRows / 4, kRows / 3, kRows / 2, 300, kRows - 1});
         }},
        {"sparse_labels", [] { return drawn(8 * kBlock / 300 + 1, 300, kLabels); }, Values::sparse},
        {"noise",
         [] {
             return drawn(8 * kBlock / 200 + 1, 200, {2, 0, 0, 0});
         },
         Values::noise},
    };
}

class WideBlockEncode : public ::testing::TestWithParam<WideBlockCase> {};

TEST_P(WideBlockEncode, GivesTheOneThreadContainer) {
    const Mask mask = GetParam().make();
    const Values values = GetParam().values;
    const auto block = static_cast<std::uint64_t>(kBlock);
    const std::initializer_list<BlockSplit> splits = {
        {1, block}, {2, block}, {3, block}, {8, block}};
    expect_one_thread_container<std::uint16_t>(mask, values, splits);
    expect_one_thread_container<std::int32_t>(mask, values, splits);
    expect_one_thread_container<std::uint64_t>(mask, values, splits);
}

INSTANTIATE_TEST_SUITE_P(Masks, WideBlockEncode, ::testing::ValuesIn(block_cases()),
                         [](const auto& param_info) { return param_info.param.name; });

// Blocks far smaller than the encoder makes them, down to one row: blocks
// of a few bits, all head, whose neighbours' edges fall within 8 bytes of
// each other, and every mix of rows with and without runs at their starts.
TEST(WideBlockEncode, TinyBlocksGiveTheOneThreadContainer) {
    std::mt19937 random(17);
    for (int trial = 0; trial < 150; ++trial) {
        const Mask mask = testing::random_mask_up_to(random, 40, trial % 3 == 0 ? 300 : 12);
        const auto values = static_cast<Values>(trial % 3);
        const std::initializer_list<BlockSplit> splits = {{2, 1}, {3, 7}, {40, 1}};
        expect_one_thread_container<std::uint16_t>(mask, values, splits);
        expect_one_thread_container<std::int32_t>(mask, values, splits);
        expect_one_thread_container<std::uint64_t>(mask, values, splits);
    }
}

}  // namespace
}  // namespace korvane
