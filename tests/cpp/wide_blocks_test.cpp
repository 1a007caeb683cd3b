// Decoding one mask of wide values on several threads, in blocks of rows:
// the same values, end offset and errors as one thread, whatever the shape
// and the body.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <type_traits>
#include <vector>

#include "codec/api/decoder.hpp"
#include "codec/api/wide_decoder.hpp"
#include "codec/api/wide_encoder.hpp"
#include "codec/format/value_type.hpp"
#include "error_message.hpp"
#include "test_support.hpp"

namespace korvane {
namespace {

using testing::Bytes;
using testing::MaskMix;

constexpr unsigned kThreadCounts[] = {1, 2, 3, 8};
// Written after the output, which no decode may touch.
constexpr std::uint8_t kGuard = 0xEE;

template <class T>
constexpr ValueType type_of() {
    if constexpr (std::is_same_v<T, std::uint16_t>) return ValueType::u16;
    if constexpr (std::is_same_v<T, std::int32_t>) return ValueType::i32;
    return ValueType::u64;
}

// A mask drawn as testing::random_mask draws one, from `values` distinct
// values of T that include T's extremes.
template <class T>
std::vector<T> random_values(std::mt19937& random, std::int64_t height, std::int64_t width,
                             const MaskMix& mix, std::size_t values) {
    std::vector<T> table{std::numeric_limits<T>::min(), std::numeric_limits<T>::max()};
    std::uniform_int_distribution<T> any(std::numeric_limits<T>::min(),
                                         std::numeric_limits<T>::max());
    while (table.size() < values) table.push_back(any(random));
    table.resize(values);
    std::uniform_int_distribution<std::size_t> pick(0, values - 1);
    const auto w = static_cast<std::size_t>(width);
    std::vector<T> pixels(static_cast<std::size_t>(height) * w);
    for (std::size_t r = 0; r < static_cast<std::size_t>(height); ++r) {
        const bool whole_row_kept = r > 0 && std::bernoulli_distribution(mix.keep_row)(random);
        for (std::size_t c = 0; c < w; ++c) {
            T& pixel = pixels[r * w + c];
            if (r > 0 && (whole_row_kept || std::bernoulli_distribution(mix.keep_pixel)(random))) {
                pixel = pixels[(r - 1) * w + c];
            } else if (c > 0 && std::bernoulli_distribution(mix.repeat_left)(random)) {
                pixel = pixels[r * w + c - 1];
            } else {
                pixel = table[pick(random)];
            }
        }
    }
    return pixels;
}

template <class T>
Bytes encode_values(const std::vector<T>& pixels, std::int64_t height, std::int64_t width) {
    const std::int64_t shape[] = {height, width};
    const auto bytes =
        std::span(reinterpret_cast<const std::uint8_t*>(pixels.data()), pixels.size() * sizeof(T));
    return encode_wide_mask(bytes, type_of<T>(), shape);
}

Header header_of(const Bytes& container) {
    return parse_header(std::span<const std::uint8_t, kHeaderSize>(container.data(), kHeaderSize));
}

struct Decoded {
    Bytes values;  // the output's bytes, then the guard byte
    std::size_t end = 0;
    std::string error;
    std::size_t blocks = 0;
};

// Every block worth a thread, however small, so that small masks are cut
// into as many blocks as they have rows for.
template <class T>
Decoded decode(const Bytes& container, unsigned threads) {
    const Header header = header_of(container);
    const auto body = std::span(container).subspan(kWideHeaderSize);
    const std::size_t size = pixel_count(header) * sizeof(T);
    // Room for T-aligned values: vectors of bytes are allocated aligned for
    // any fundamental type.
    Decoded decoded{Bytes(size + 1, kGuard), 0, "", 0};
    decoded.error = testing::error_message([&] {
        decoded.end = decode_wide_mask_in_blocks(
            body, header, type_of<T>(), std::span(decoded.values).first(size),
            {.threads = threads, .min_block_work = 1, .blocks_used = &decoded.blocks});
    });
    return decoded;
}

// The mask through every thread count, against one thread.
template <class T>
void expect_same_as_one_thread(const Bytes& container, const std::string& name) {
    const std::size_t height = header_of(container).mask_height;
    const Decoded expected = decode<T>(container, 1);
    for (const unsigned threads : kThreadCounts) {
        const Decoded decoded = decode<T>(container, threads);
        const std::string where = name + ", " + std::to_string(threads) + " threads";
        EXPECT_EQ(decoded.error, expected.error) << where;
        EXPECT_EQ(decoded.end, expected.end) << where;
        EXPECT_EQ(decoded.values.back(), kGuard) << where;
        if (expected.error.empty()) {
            EXPECT_EQ(decoded.values, expected.values) << where;
            // A sound body is never sent back to one thread.
            const std::size_t most = std::min<std::size_t>(threads, height);
            EXPECT_LE(decoded.blocks, most) << where;
            EXPECT_GE(decoded.blocks, std::min<std::size_t>(most, 2)) << where;
        } else {
            EXPECT_EQ(decoded.blocks, 1u) << where;  // the error of one thread
        }
    }
}

struct MaskCase {
    const char* name;
    std::int64_t height;
    std::int64_t width;
    MaskMix mix;  // alphabet unused: `values` distinct values
    std::size_t values;
};

// One row or column, widths about a word, heights across the index's kept
// rows (256), where the row above a block is found again from the one kept
// above it, calm masks whose blocks start on rows without runs and whose
// row above reaches back to the first row, and noise of many values.
const MaskCase kMasks[] = {
    {"one_row", 1, 300, {0, 0.0, 0.0, 0.5}, 5},
    {"one_column", 700, 1, {0, 0.2, 0.5, 0.0}, 3},
    {"width_63", 40, 63, {0, 0.1, 0.6, 0.3}, 4},
    {"width_64", 40, 64, {0, 0.1, 0.6, 0.3}, 4},
    {"width_65", 40, 65, {0, 0.1, 0.6, 0.3}, 4},
    {"uniform", 300, 300, {0, 0.0, 0.0, 0.0}, 1},
    {"noise", 64, 64, {0, 0.0, 0.0, 0.0}, 3000},
    {"calm_tall", 1100, 37, {0, 0.9, 0.995, 0.9}, 6},
    {"rows_kept", 600, 120, {0, 0.97, 0.0, 0.8}, 700},
};

template <class T>
class WideBlockDecode : public ::testing::Test {};
using BlockTypes = ::testing::Types<std::uint16_t, std::int32_t, std::uint64_t>;
TYPED_TEST_SUITE(WideBlockDecode, BlockTypes);

TYPED_TEST(WideBlockDecode, MatchesOneThread) {
    using T = TypeParam;
    std::mt19937 random(11);
    for (const MaskCase& mask_case : kMasks) {
        const std::vector<T> pixels = random_values<T>(random, mask_case.height, mask_case.width,
                                                       mask_case.mix, mask_case.values);
        const Bytes container = encode_values(pixels, mask_case.height, mask_case.width);
        expect_same_as_one_thread<T>(container, mask_case.name);
        const Decoded decoded = decode<T>(container, 3);
        ASSERT_EQ(decoded.values.size(), pixels.size() * sizeof(T) + 1) << mask_case.name;
        EXPECT_EQ(std::memcmp(decoded.values.data(), pixels.data(), pixels.size() * sizeof(T)), 0)
            << mask_case.name;
    }
}

TYPED_TEST(WideBlockDecode, RandomMasks) {
    using T = TypeParam;
    std::mt19937 random(5);
    for (int trial = 0; trial < 40; ++trial) {
        const auto height = std::uniform_int_distribution<std::int64_t>(1, 60)(random);
        const auto width = std::uniform_int_distribution<std::int64_t>(1, 90)(random);
        const MaskMix mix{0, std::uniform_real_distribution<double>(0.0, 0.9)(random),
                          std::uniform_real_distribution<double>(0.0, 1.0)(random),
                          std::uniform_real_distribution<double>(0.0, 1.0)(random)};
        const auto values = std::uniform_int_distribution<std::size_t>(1, 400)(random);
        const Bytes container =
            encode_values(random_values<T>(random, height, width, mix, values), height, width);
        expect_same_as_one_thread<T>(container, "random " + std::to_string(trial));
    }
}

// A fault in any block, in the counts the blocks are cut by, in the palette
// or in the first row all blocks build from: the error one thread reports,
// and the same values where the damage leaves the body consistent.
TYPED_TEST(WideBlockDecode, CorruptBodiesFailAsOnOneThread) {
    using T = TypeParam;
    std::mt19937 random(9);
    for (int trial = 0; trial < 60; ++trial) {
        const std::vector<T> pixels = random_values<T>(random, 60, 50, {0, 0.2, 0.6, 0.4}, 9);
        Bytes container = encode_values(pixels, 60, 50);
        const std::size_t body_bits = (container.size() - kWideHeaderSize) * 8;
        const std::size_t bit =
            std::uniform_int_distribution<std::size_t>(0, body_bits - 1)(random);
        container[kWideHeaderSize + bit / 8] ^= static_cast<std::uint8_t>(1u << (bit % 8));
        if (trial % 4 == 0) container.erase(container.end() - 8, container.end());  // a word short
        expect_same_as_one_thread<T>(container, "flipped bit " + std::to_string(bit));
    }
}

// The number of threads the readers pass: one call, the values of the mask.
TEST(WideDecodeThreads, ReadersThreadCountsGiveTheMask) {
    std::mt19937 random(3);
    const std::vector<std::uint16_t> pixels =
        random_values<std::uint16_t>(random, 2048, 2048, {0, 0.5, 0.9, 0.9}, 900);
    const Bytes container = encode_values(pixels, 2048, 2048);
    const Header header = header_of(container);
    for (const unsigned threads : kThreadCounts) {
        std::vector<std::uint16_t> decoded(pixels.size());
        const auto output = std::span(reinterpret_cast<std::uint8_t*>(decoded.data()),
                                      decoded.size() * sizeof(std::uint16_t));
        EXPECT_EQ(decode_wide_mask(std::span(container).subspan(kWideHeaderSize), header,
                                   ValueType::u16, output, threads),
                  container.size() - kWideHeaderSize);
        EXPECT_EQ(decoded, pixels) << threads << " threads";
    }
}

}  // namespace
}  // namespace korvane
