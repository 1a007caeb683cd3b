/*
 * Checks how one row of a mask is cut into runs and which bit fields those runs become. Plain
 * lines are cut from the row alone, while diff lines also look at the row above and mark the
 * stretches that equal it. The tests first compare the symbols and lengths a line holds, then
 * write the line and compare the stream with a hand-listed sequence of values and widths.
 */
#include <gtest/gtest.h>

#include <tuple>

#include "codec/reference/rle_line.hpp"
#include "test_support.hpp"

namespace korvane {
namespace {

using testing::Bytes;
// In the expected runs below, M marks a stretch of pixels equal to those right above them.
constexpr std::uint32_t M = kUnchangedMarker;

// The two lists run in parallel: counts[i] is the length of the run of symbols[i].
struct Runs {
    std::vector<std::uint32_t> symbols;
    std::vector<std::int32_t> counts;
    bool operator==(const Runs&) const = default;
};

Runs runs_of(const BaseRLELine& line) {
    return {{line.symbols().begin(), line.symbols().end()},
            {line.counts().begin(), line.counts().end()}};
}

Header widths(std::uint8_t symbol, std::uint8_t count, std::uint8_t line_count) {
    Header header{};
    header.symbol_bit_width = symbol;
    header.count_bit_width = count;
    header.line_count_bit_width = line_count;
    return header;
}

// Encodes `line` and the expected fields (value, width) separately; the two
// streams must match bit for bit.
void expect_fields(const BaseRLELine& line, const PaletteIndex& index, const Header& header,
                   const std::vector<std::pair<std::uint64_t, std::int32_t>>& fields) {
    BitWriter actual;
    line.encode(actual, index, header);
    BitWriter expected;
    std::uint64_t bits = 0;
    for (const auto& [value, width] : fields) {
        expected.add_integer(value, width);
        bits += static_cast<std::uint64_t>(width);
    }
    // encoded_bits works from the header alone, so it must agree with the sum of the listed
    // widths: 2 + 1 + 2 + 1 + 2 + 1 + 2 = 11 for the first plain line below.
    EXPECT_EQ(line.encoded_bits(header), bits);
    EXPECT_EQ(actual.finish(), expected.finish());
}

// Value 3 comes back after the 7s and gets a run of its own. The stream holds the number of runs,
// then the palette index and length of each.
TEST(PlainRLELine, CutsMaximalRuns) {
    RunStore store;
    const Bytes row{3, 3, 3, 7, 7, 3};
    const PlainRLELine line(row, store);
    EXPECT_EQ(runs_of(line), (Runs{{3, 7, 3}, {3, 2, 1}}));
    PaletteIndex index{};
    index[3] = 0;
    index[7] = 1;
    expect_fields(line, index, widths(1, 2, 2),
                  {{3, 2}, {0, 1}, {3, 2}, {1, 1}, {2, 2}, {0, 1}, {1, 2}});
}

// With one palette entry the index is 0 bits wide and drops out, which leaves a run count and a
// length of 1 bit each.
TEST(PlainRLELine, SinglePaletteEntryWritesNoIndexBits) {
    RunStore store;
    const Bytes row{4};
    const PlainRLELine line(row, store);
    EXPECT_EQ(runs_of(line), (Runs{{4}, {1}}));
    expect_fields(line, PaletteIndex{}, widths(0, 1, 1), {{1, 1}, {1, 1}});
}

using DiffCase = std::tuple<Bytes, Bytes, Runs>;

class DiffRLELineRuns : public ::testing::TestWithParam<DiffCase> {};

TEST_P(DiffRLELineRuns, FollowColumnSymbols) {
    const auto& [above, row, expected] = GetParam();
    RunStore store;
    // Each case lists the row above first, but the constructor takes the current row first.
    const DiffRLELine line(row, above, store);
    EXPECT_EQ(runs_of(line), expected);
}

// In the first case columns 2 and 3 become 5 over a 3 and a 7, and still form one run. In the
// second the row is all 7s, yet its middle pixel equals the one above, so a marker splits it in
// three.
INSTANTIATE_TEST_SUITE_P(
    Cases, DiffRLELineRuns,
    ::testing::Values(DiffCase{{3, 3, 3, 7, 7, 3}, {3, 3, 5, 5, 7, 3}, {{M, 5, M}, {2, 2, 2}}},
                      DiffCase{{0, 7, 0}, {7, 7, 7}, {{7, M, 7}, {1, 1, 1}}},
                      DiffCase{{1, 2, 3, 4}, {1, 2, 3, 4}, {{M}, {4}}},
                      DiffCase{{1, 2, 3, 4}, {9, 9, 9, 9}, {{9}, {4}}},
                      // Changed pixels of one value form one run even where the row above differs.
                      DiffCase{{1, 2}, {5, 5}, {{5}, {2}}}, DiffCase{{0}, {0}, {{M}, {1}}},
                      DiffCase{{0}, {1}, {{1}, {1}}}));

TEST(DiffRLELine, EncodesSkipsAndDropsTrailingMarkers) {
    RunStore store;
    const Bytes above{3, 3, 3, 7, 7, 3};
    const Bytes row{3, 3, 5, 5, 7, 3};
    const DiffRLELine line(row, above, store);
    PaletteIndex index{};
    index[5] = 1;
    // Only the changed run is stored: one run, skip 2 pixels, index 1, length 2. The last two
    // pixels match the row above and need no field, since no run follows them.
    expect_fields(line, index, widths(2, 3, 2), {{1, 2}, {2, 3}, {1, 2}, {2, 3}});

    const Bytes above2{0, 7, 0};
    const Bytes row2{7, 7, 7};
    const DiffRLELine line2(row2, above2, store);
    index[7] = 0;
    // The first run starts at column 0 and still writes its skip, as 0. The second skips the one
    // unchanged pixel between them.
    expect_fields(line2, index, widths(1, 1, 2),
                  {{2, 2}, {0, 1}, {0, 1}, {1, 1}, {1, 1}, {0, 1}, {1, 1}});
}

// The whole row is one trailing marker, so dropping it leaves no runs to write.
TEST(DiffRLELine, UnchangedRowWritesOnlyAZeroCount) {
    RunStore store;
    const Bytes row{1, 2, 3};
    const DiffRLELine line(row, row, store);
    expect_fields(line, PaletteIndex{}, widths(2, 2, 2), {{0, 2}});
}

}  // namespace
}  // namespace korvane
