// Round trips of the compact body over every value type, and its readers
// (regions, row walks, the palette) against the whole decode.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "codec/compact/body_layout.hpp"
#include "codec/compact/compact_body.hpp"
#include "compact_masks.hpp"
#include "test_support.hpp"

namespace korvane::testing {
namespace {

using compact::CompactRow;

// The name becomes part of the GoogleTest test name, so it has to be unique among the cases and
// made of letters, digits and underscores.
struct Case {
    std::string name;
    TypedMask mask;
};

// The palette size is not taken from the mask but from the encoder's result, which carries it
// beside the bytes; the decoder needs it as part of the shape. The output is exactly as large as
// the mask's pixels.
std::vector<std::uint8_t> decode_all(const compact::CompactBody& body, const TypedMask& mask,
                                     unsigned threads) {
    std::vector<std::uint8_t> out(mask.pixels.size());
    compact::decode_compact(body.bytes, shape_of(mask, body.palette_size), out, threads);
    return out;
}

std::vector<Case> round_trip_cases() {
    std::vector<Case> cases;
    const ValueType types[] = {ValueType::u8,  ValueType::u16, ValueType::u32, ValueType::u64,
                               ValueType::i16, ValueType::i32, ValueType::i64};
    for (const ValueType type : types) {
        const std::string name = value_type_name(type);
        const bool wide = type != ValueType::u8;
        // Signed types get negative labels: the first label wraps below zero.
        const std::uint64_t first = is_signed(type) ? std::uint64_t(-40) : 3;
        cases.push_back(
            {name + "_cells", typed_mask(181, 203, type, cell_labels(181, 203, 13, first, 1, 1))});
        cases.push_back(
            {name + "_bands", typed_mask(97, 150, type, diagonal_bands(97, 150, 5, 9))});
        // An 8-bit mask can tell just 256 labels apart, so the noise is limited to that. Wider
        // types ask for 3000, more than the 40 * 61 = 2440 pixels can show at once.
        cases.push_back({name + "_noise",
                         typed_mask(40, 61, type, noise_labels(40, 61, wide ? 3000 : 256, 1, 2))});
        cases.push_back(
            {name + "_binary_noise", typed_mask(33, 70, type, noise_labels(33, 70, 2, 1, 3))});
    }
    cases.push_back(
        {"u64_spread_noise",
         typed_mask(30, 30, ValueType::u64, noise_labels(30, 30, 500, 0x9E3779B97F4A7C15u, 4))});
    // 520 / 2 = 260 cells each way make 260 * 260 = 67600 cells, against 2^16 = 65536.
    cases.push_back({"u32_many_labels",  // beyond 2^16 labels, 2-pixel cells
                     typed_mask(520, 520, ValueType::u32, cell_labels(520, 520, 2, 0, 1, 5))});
    cases.push_back({"u32_panoptic",
                     typed_mask(200, 180, ValueType::u32, cell_labels(200, 180, 20, 1, 65536, 6))});
    // Rows of some 1,500 edges: the decoder's row buffers grow several
    // times within a row, and the row above keeps its own.
    cases.push_back({"u16_many_edges_a_row",
                     typed_mask(3, 1500, ValueType::u16, noise_labels(3, 1500, 3000, 1, 10))});
    cases.push_back({"u8_1x1", typed_mask(1, 1, ValueType::u8, {7})});
    cases.push_back({"u16_1xN", typed_mask(1, 300, ValueType::u16, noise_labels(1, 300, 4, 1, 7))});
    cases.push_back({"i32_Nx1", typed_mask(300, 1, ValueType::i32, noise_labels(300, 1, 4, 1, 8))});
    cases.push_back({"u8_one_value",
                     typed_mask(64, 64, ValueType::u8, std::vector<std::uint64_t>(64 * 64, 255))});
    // The two ends of the 64-bit range lie side by side, and the sorted palette 0, 1, UINT64_MAX
    // has a gap of nearly 2^64 that must not overflow.
    cases.push_back({"u64_extremes", typed_mask(2, 3, ValueType::u64,
                                                {0, UINT64_MAX, 0, UINT64_MAX, UINT64_MAX, 1})});
    // More rows than one block, so blocks and their first rows are crossed.
    cases.push_back(
        {"u8_blocks", typed_mask(7200, 300, ValueType::u8, cell_labels(7200, 300, 40, 0, 1, 9))});
    return cases;
}

class CompactRoundTrip : public ::testing::TestWithParam<Case> {};

// The one-thread body is the reference: encoding on 5 threads must give the same bytes, and
// decoding on 1 and on 3 threads the same pixels. validate_compact returns nothing to compare; it
// reports a bad body by throwing, which fails the test.
TEST_P(CompactRoundTrip, DecodesToTheMaskOnAnyThreadsAndIsTheSameForAnyThreads) {
    const TypedMask& mask = GetParam().mask;
    const auto body = compact::encode_compact(mask.pixels, mask.type, mask.height, mask.width, 1);
    // Bodies are padded to whole 8-byte words.
    EXPECT_EQ(body.bytes.size() % 8, 0u);
    EXPECT_EQ(compact::encode_compact(mask.pixels, mask.type, mask.height, mask.width, 5).bytes,
              body.bytes);
    EXPECT_EQ(decode_all(body, mask, 1), mask.pixels);
    EXPECT_EQ(decode_all(body, mask, 3), mask.pixels);
    compact::validate_compact(body.bytes, shape_of(mask, body.palette_size));
}

TEST_P(CompactRoundTrip, RowWalkRebuildsTheMask) {
    const TypedMask& mask = GetParam().mask;
    const auto body = compact::encode_compact(mask.pixels, mask.type, mask.height, mask.width);
    const std::size_t bytes = value_bytes(mask.type);
    // The 0xAA fill makes pixels that no run covers stand out in the final comparison, where a
    // zero fill could pass for a real label 0.
    std::vector<std::uint8_t> rebuilt(mask.pixels.size(), 0xAA);
    std::uint32_t next_row = 0;
    compact::walk_compact_rows(
        body.bytes, shape_of(mask, body.palette_size), [&](const CompactRow& row) {
            // Rows must come in order from 0 without gaps or repeats. A failed ASSERT leaves just
            // this callback, not the test, so the walk goes on and the comparisons after it still
            // run.
            ASSERT_EQ(row.row, next_row++);
            ASSERT_EQ(row.starts.size(), row.values.size());
            ASSERT_EQ(row.starts[0], 0u);
            for (std::size_t run = 0; run < row.starts.size(); ++run) {
                // A run ends where the next one starts, and the last ends at the mask's width:
                // with width 10 and starts {0, 4}, the runs cover columns 0 to 3 and 4 to 9.
                const std::uint32_t end =
                    run + 1 < row.starts.size() ? row.starts[run + 1] : mask.width;
                ASSERT_LT(row.starts[run], end);
                // Neighbouring runs must differ in value, so a run is as long as it can be and is
                // never split in two.
                if (run > 0) {
                    ASSERT_NE(row.values[run], row.values[run - 1]);
                }
                for (std::uint32_t column = row.starts[run]; column < end; ++column) {
                    // Copies the value's first bytes in memory, as many as a pixel has. On a
                    // little-endian machine these are its low bytes.
                    std::memcpy(&rebuilt[(std::size_t{row.row} * mask.width + column) * bytes],
                                &row.values[run], bytes);
                }
            }
        });
    EXPECT_EQ(next_row, mask.height);
    EXPECT_EQ(rebuilt, mask.pixels);
}

TEST_P(CompactRoundTrip, RegionsMatchTheWholeDecode) {
    const TypedMask& mask = GetParam().mask;
    const auto body = compact::encode_compact(mask.pixels, mask.type, mask.height, mask.width);
    const std::size_t bytes = value_bytes(mask.type);
    std::mt19937 random(11);
    for (int trial = 0; trial < 12; ++trial) {
        std::uniform_int_distribution<std::uint64_t> row(0, mask.height - 1),
            column(0, mask.width - 1);
        // Initialisers in braces are evaluated from left to right, so the fixed seed draws the
        // same corners on each run.
        const std::uint64_t rows[] = {row(random), row(random)};
        const std::uint64_t columns[] = {column(random), column(random)};
        const std::uint64_t top = std::min(rows[0], rows[1]), bottom = std::max(rows[0], rows[1]);
        const std::uint64_t left = std::min(columns[0], columns[1]),
                            right = std::max(columns[0], columns[1]);
        // The two corners are both inside the region, whose end is exclusive, hence the + 1. Drawn
        // rows 7 and 3 give top 3 and end 8, which is 5 rows; equal draws still give one row.
        const MaskRegion region{top, left, bottom + 1, right + 1};
        std::vector<std::uint8_t> out(region_pixel_count(region) * bytes);
        compact::decode_compact_region(body.bytes, shape_of(mask, body.palette_size), region, out);
        const std::size_t row_bytes = (right + 1 - left) * bytes;
        for (std::uint64_t y = top; y <= bottom; ++y) {
            const auto* expected = &mask.pixels[(y * mask.width + left) * bytes];
            // The region is packed with its own row length, not the mask's, so row y of the mask
            // is compared with row y - top of the output.
            ASSERT_TRUE(std::equal(expected, expected + row_bytes, &out[(y - top) * row_bytes]))
                << "row " << y;
        }
    }
}

TEST_P(CompactRoundTrip, PaletteIsTheSortedDistinctValues) {
    const TypedMask& mask = GetParam().mask;
    const auto body = compact::encode_compact(mask.pixels, mask.type, mask.height, mask.width);
    const auto palette =
        compact::compact_palette_values(body.bytes, shape_of(mask, body.palette_size));
    // The expected palette is built without the codec, by sorting the pixels and dropping repeats.
    // Working in the unsigned type of the same width keeps the stored bit patterns comparable as
    // they are.
    with_storage_type(mask.type, [&](auto unsigned_value) {
        using U = decltype(unsigned_value);
        std::vector<U> values(mask.pixels.size() / sizeof(U));
        std::memcpy(values.data(), mask.pixels.data(), mask.pixels.size());
        // Flipping the sign bit turns signed order into unsigned order: for i16, -40 is 0xFFD8 and
        // becomes 0x7FD8, which sorts before 3, which becomes 0x8003. For unsigned types the mask
        // is 0 and changes nothing.
        const U sign = is_signed(mask.type) ? U(U(1) << (8 * sizeof(U) - 1)) : U(0);
        std::sort(values.begin(), values.end(),
                  [sign](U a, U b) { return U(a ^ sign) < U(b ^ sign); });
        values.erase(std::unique(values.begin(), values.end()), values.end());
        // Stops here if the counts differ, because `stored` below is sized by the expected values
        // and then filled with the palette's own number of bytes.
        ASSERT_EQ(body.palette_size, values.size());
        std::vector<U> stored(values.size());
        std::memcpy(stored.data(), palette.data(), palette.size());
        EXPECT_EQ(stored, values);
    });
}

INSTANTIATE_TEST_SUITE_P(Masks, CompactRoundTrip, ::testing::ValuesIn(round_trip_cases()),
                         [](const ::testing::TestParamInfo<Case>& param_info) {
                             return param_info.param.name;
                         });

// One case has no rows, one no columns and one neither. The encoder gives no bytes and no palette,
// and the readers must accept that with an empty output.
TEST(CompactEmpty, MaskWithoutPixelsRoundTrips) {
    for (const auto& [height, width] :
         {std::pair<std::uint32_t, std::uint32_t>{0, 5}, {4, 0}, {0, 0}}) {
        const auto body = compact::encode_compact({}, ValueType::u16, height, width);
        EXPECT_TRUE(body.bytes.empty());
        EXPECT_EQ(body.palette_size, 0u);
        const compact::CompactShape shape{height, width, ValueType::u16, 0};
        std::vector<std::uint8_t> out;
        compact::decode_compact(body.bytes, shape, out);
        compact::validate_compact(body.bytes, shape);
    }
}

// Unchanged rows are flagged where rows repeat, and coded as edges carried
// without a shift where rows have few edges: both decode.
TEST(CompactRowCoding, BothWaysOfCodingUnchangedRowsRoundTrip) {
    // A pixel's value is column / 7 + row / 50, so a row has 28 edges and equals the row above
    // except at rows 50, 100, 150, 200 and 250. The largest value is 28 + 5 = 33, well within 8
    // bits.
    std::vector<std::uint64_t> banded(300 * 200);
    for (std::size_t pixel = 0; pixel < banded.size(); ++pixel)
        banded[pixel] = (pixel % 200) / 7 + (pixel / 200) / 50;
    const struct {
        TypedMask mask;
        bool flags;
    } cases[] = {
        {typed_mask(300, 200, ValueType::u8, banded), true},
        {typed_mask(300, 200, ValueType::u16, cell_labels(300, 200, 150, 0, 1, 41)), false},
    };
    for (const auto& [mask, flags] : cases) {
        const auto body = compact::encode_compact(mask.pixels, mask.type, mask.height, mask.width);
        // A round trip alone would pass with either coding, so the parsed layout is asked which
        // one the encoder chose.
        EXPECT_EQ(compact::read_body(body.bytes, shape_of(mask, body.palette_size)).row_flags,
                  flags);
        EXPECT_EQ(decode_all(body, mask, 1), mask.pixels);
    }
}

// The worked example of docs/format.md's compact body, byte for byte.
TEST(CompactWorkedExample, EncoderWritesTheDocumentedBody) {
    // The rows are 1 1 2 and 1 2 2: the single edge moves from column 2 to column 1. Comparing
    // bytes catches a change of the encoder's output even when it would still round trip.
    const TypedMask mask = typed_mask(2, 3, ValueType::u8, {1, 1, 2, 1, 2, 2});
    const auto body = compact::encode_compact(mask.pixels, mask.type, mask.height, mask.width);
    EXPECT_EQ(body.bytes,
              hex("42 02 01 01 01 13 00 46 FC 01 00 00 60 28 FF FF 8F 82 F2 FF BF 57 E6 FF 1D 08 "
                  "04 00 00 08 01 00 00 00 00 00 00 00 00 00"));
    EXPECT_EQ(body.palette_size, 2u);
}

}  // namespace
}  // namespace korvane::testing
