#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <random>
#include <span>
#include <utility>
#include <vector>

#include "codec/api/decoder.hpp"
#include "codec/api/encoder.hpp"
#include "codec/format/header.hpp"
#include "codec/generic/encode/run_edges.hpp"
#include "codec/generic/encode/run_entries.hpp"
#include "codec/generic/encode/run_packing.hpp"
#include "test_support.hpp"

namespace korvane {
namespace {

using testing::Bytes;
using testing::Mask;

Bytes encode_with_lines(const Mask& mask) {
    const std::int64_t shape[] = {mask.height, mask.width};
    return encode_mask_with_lines(mask.pixels.data(), shape);
}

TEST(RunTableEncoder, MatchesTheLineModelByteForByte) {
    std::mt19937 random(2024);
    for (int trial = 0; trial < 400; ++trial) {
        const Mask mask = trial % 4 == 0
                              ? testing::random_mask_up_to(random, 300, 3)
                              : testing::random_mask_up_to(random, 40, trial % 3 == 0 ? 700 : 90);
        const Bytes expected = encode_with_lines(mask);
        ASSERT_EQ(testing::encode(mask), expected) << mask.height << "x" << mask.width;
        for (const std::uint64_t limit : {1u, 2u, 3u}) {
            ASSERT_EQ(testing::encode_with_step_limit(active_kernel_set(), mask, limit), expected)
                << mask.height << "x" << mask.width << " step limit " << limit;
        }
    }
}

TEST(RunTableEncoder, LongStretchesOfRepeatedRows) {
    // Row steps beyond the limit are split over step-only entries, also
    // before the last row and at the very end.
    Mask mask{50, 5, Bytes(250, 4)};
    mask.pixels[0] = 1;
    mask.pixels[23 * 5 + 2] = 9;
    mask.pixels[48 * 5 + 4] = 7;
    const Bytes expected = encode_with_lines(mask);
    for (const std::uint64_t limit : {1u, 2u, 7u, 22u, 23u, 24u, 100u}) {
        EXPECT_EQ(testing::encode_with_step_limit(active_kernel_set(), mask, limit), expected)
            << limit;
    }
}

// Every kernel set encodes as the line model does, byte for byte, row steps
// split or not, and decodes and walks its containers back.
TEST(KernelSets, EncodeAndDecodeAsTheLineModel) {
    for (const KernelSet* set : testing::runnable_kernel_sets()) {
        std::mt19937 random(7);
        for (int trial = 0; trial < 300; ++trial) {
            const Mask mask = testing::random_mask_up_to(random, 40, 150);
            const Bytes expected = encode_with_lines(mask);
            const MaskShape shape{static_cast<std::size_t>(mask.height),
                                  static_cast<std::size_t>(mask.width)};
            for (const std::uint64_t limit :
                 {std::uint64_t{1}, std::uint64_t{3}, ~std::uint64_t{0}}) {
                ASSERT_EQ(set->encode_runs(mask.pixels.data(), shape, limit, {}), expected)
                    << set->name << ", step limit " << limit;
            }
            const Header header = parse_header(std::span(expected).first<kHeaderSize>());
            const auto body = std::span(expected).subspan(kHeaderSize);
            Bytes decoded(mask.pixels.size());
            const std::size_t end = set->fill_mask(body, header, decoded, {});
            ASSERT_EQ(decoded, mask.pixels) << set->name;
            ASSERT_EQ(set->validate_body(body, header), end) << set->name;
            Bytes streamed(mask.pixels.size());
            ASSERT_EQ(set->fill_mask_streamed(body, header, streamed), end) << set->name;
            ASSERT_EQ(streamed, mask.pixels) << set->name;
        }
    }
}

TEST(RunTableEncoder, TablesOverManyChunks) {
    // About 380 000 stored runs: past the heap chunks and into the chunks
    // of whole huge pages, whose edges fall inside rows.
    std::mt19937 random(11);
    Mask mask{800, 700, Bytes(800 * 700)};
    for (std::uint8_t& pixel : mask.pixels) pixel = static_cast<std::uint8_t>(random() % 5);
    EXPECT_EQ(testing::encode(mask), encode_with_lines(mask));
}

// Rows wider than the kernels' stretches of compared columns (4096) and
// than the slices row 0 is scanned in (65536): runs that end at, start at
// and cross their edges, and changes on either side of them.
TEST(KernelSets, RowsWiderThanTheirStretches) {
    for (const std::size_t width : {4096u, 4097u, 8192u + 64u + 5u, 65536u, 65537u, 140000u}) {
        Mask mask{4, static_cast<std::int64_t>(width), Bytes(4 * width)};
        std::uint8_t* const rows[] = {mask.pixels.data(), mask.pixels.data() + width,
                                      mask.pixels.data() + 2 * width,
                                      mask.pixels.data() + 3 * width};
        for (std::size_t c = 0; c < width; ++c) {
            rows[0][c] = static_cast<std::uint8_t>(c < 65536 ? (c / 97) % 3 : 5);
        }
        std::memcpy(rows[1], rows[0], width);
        for (const std::size_t c : {4090u, 4095u, 4096u, 8191u, 8192u, 65535u, 65536u}) {
            if (c < width) rows[1][c] = 9;
        }
        rows[1][width - 1] = 8;
        std::memcpy(rows[2], rows[1], width);
        for (std::size_t c = 4000; c < std::min<std::size_t>(width, 4200); ++c) rows[2][c] = 7;
        std::memset(rows[3], 6, width);
        const Bytes expected = encode_with_lines(mask);
        const MaskShape shape{4, width};
        const MaskShape first_row{1, width};
        const Bytes first_expected = encode_with_lines({1, mask.width, Bytes(rows[0], rows[1])});
        for (const KernelSet* set : testing::runnable_kernel_sets()) {
            ASSERT_EQ(set->encode_runs(mask.pixels.data(), shape, ~std::uint64_t{0}, {}), expected)
                << set->name << " " << width;
            ASSERT_EQ(set->encode_runs(rows[0], first_row, ~std::uint64_t{0}, {}), first_expected)
                << set->name << " " << width;
        }
    }
}

// Row 1 of `mask`, for the kernels of later rows.
std::span<const std::uint8_t> second_row(const Mask& mask) {
    const auto width = static_cast<std::size_t>(mask.width);
    return std::span(mask.pixels).subspan(width, width);
}

// Each kernel set's field gathering (one bit extraction with BMI2) gathers
// the same fields as the scalar twin, for every width combination an entry
// and a body can have.
TEST(RunFieldGather, EveryKernelSetMatchesScalar) {
    for (const KernelHooks* set : testing::runnable_kernel_hooks()) {
        std::mt19937_64 random(5);
        for (unsigned edge = 1; edge < 25; ++edge) {
            for (unsigned symbol = 0; symbol <= 8; ++symbol) {
                for (unsigned count = 1; count <= edge && 2 * count + symbol <= 56; ++count) {
                    for (const unsigned skip : {0u, count}) {
                        const run_fields::Gather gather(edge, skip, symbol, count);
                        for (int i = 0; i < 20; ++i) {
                            const std::uint64_t entry = random();
                            ASSERT_EQ(set->gather_run_fields(entry, edge, skip, symbol, count),
                                      run_fields::gather(entry, gather))
                                << set->name << " " << edge << " " << skip << " " << symbol << " "
                                << count;
                        }
                    }
                }
            }
        }
    }
}

// The runs of generic/encode/run_edges.hpp found pixel by pixel, as the kernels'
// definition says: starts of row 0's runs, then `width`.
std::vector<std::uint32_t> plain_starts_by_pixel(std::span<const std::uint8_t> row) {
    std::vector<std::uint32_t> starts{0};
    for (std::size_t c = 1; c < row.size(); ++c) {
        if (row[c] != row[c - 1]) starts.push_back(static_cast<std::uint32_t>(c));
    }
    starts.push_back(static_cast<std::uint32_t>(row.size()));
    return starts;
}

// [start, end) of every maximal run of pixels that differ from the pixel
// above and share one value.
std::vector<std::pair<std::uint32_t, std::uint32_t>> changed_runs_by_pixel(
    std::span<const std::uint8_t> row, std::span<const std::uint8_t> above) {
    std::vector<std::pair<std::uint32_t, std::uint32_t>> runs;
    for (std::uint32_t c = 0; c < row.size(); ++c) {
        if (row[c] == above[c]) continue;
        if (!runs.empty() && runs.back().second == c && row[c] == row[c - 1]) {
            ++runs.back().second;
        } else {
            runs.emplace_back(c, c + 1);
        }
    }
    return runs;
}

// Each kernel set's edge kernels, the scalar set's included, report the
// runs found pixel by pixel, on rows of every width to 200 with changes
// sparse and dense, so that word and vector steps end at every column.
TEST(RunEdgeKernels, EveryKernelSetFindsTheRunsOfThePixels) {
    for (const KernelHooks* set : testing::runnable_kernel_hooks()) {
        std::mt19937 random(99);
        for (int trial = 0; trial < 4000; ++trial) {
            const Mask mask = testing::random_mask_up_to(random, 2, 200);
            if (mask.height < 2) continue;
            const auto width = static_cast<std::size_t>(mask.width);
            // Exact-size copies: a read past the row, or before the bytes
            // the kernels may read before it, would show under ASan.
            const Bytes above(mask.pixels.begin(), mask.pixels.begin() + mask.width);
            const Bytes behind =
                testing::row_behind(second_row(mask), run_edges::kComparedBytesBeforeRow);
            const std::span<const std::uint8_t> row(
                behind.data() + run_edges::kComparedBytesBeforeRow, width);
            std::vector<std::uint32_t> starts(width + run_edges::kEdgeSlack), ends(starts.size());
            const std::size_t plain = set->plain_run_starts(row.data(), width, starts.data());
            starts.resize(plain + 1);
            ASSERT_EQ(starts, plain_starts_by_pixel(row)) << set->name << " " << width;
            starts.resize(width + run_edges::kEdgeSlack);
            const std::size_t changed =
                set->changed_run_edges(row.data(), above.data(), width, starts.data(), ends.data());
            std::vector<std::pair<std::uint32_t, std::uint32_t>> runs;
            for (std::size_t i = 0; i < changed; ++i) runs.emplace_back(starts[i], ends[i]);
            ASSERT_EQ(runs, changed_runs_by_pixel(row, above)) << set->name << " " << width;
        }
    }
}

// Each kernel set's entry builder writes the entries, marks the values and
// sums the lengths as the scalar twin does, at every run count around its
// vector steps.
TEST(RunEntryKernels, EveryKernelSetMatchesScalar) {
    for (const KernelHooks* set : testing::runnable_kernel_hooks()) {
        std::mt19937 random(42);
        for (int trial = 0; trial < 2000; ++trial) {
            const Mask mask = testing::random_mask_up_to(random, 2, 200);
            if (mask.height < 2) continue;
            const auto width = static_cast<std::size_t>(mask.width);
            const Bytes row =
                testing::row_behind(second_row(mask), run_entries::kGatheredBytesBeforeRow);
            const std::uint8_t* pixels = row.data() + run_entries::kGatheredBytesBeforeRow;
            std::vector<std::uint32_t> starts(width + run_edges::kEdgeSlack);
            std::vector<std::uint32_t> ends(width + run_edges::kEdgeSlack + 1);
            const std::size_t runs = run_edges::changed_run_edges(pixels, mask.pixels.data(), width,
                                                                  starts.data(), ends.data() + 1);
            const auto edge_bits = static_cast<unsigned>(std::bit_width(width));
            // Exact sizes: a write past the last entry shows under ASan.
            std::vector<std::uint64_t> got(runs), expected(runs);
            std::array<std::uint8_t, 256> got_present{}, expected_present{};
            const auto sums = set->changed_row_entries(pixels, starts.data(), ends.data() + 1, runs,
                                                       edge_bits, got.data(), got_present.data());
            const run_entries::RowRunSummary expected_sums = run_entries::changed_row_entries(
                pixels, {starts.data(), ends.data() + 1, runs}, {edge_bits, edge_bits + 8},
                expected.data(), expected_present.data());
            ASSERT_EQ(got, expected) << set->name << " " << width;
            ASSERT_EQ(got_present, expected_present) << set->name;
            ASSERT_EQ(sums.first, expected_sums.or_of_lengths) << set->name;
            ASSERT_EQ(sums.second, expected_sums.unchanged_runs) << set->name;
        }
    }
}

}  // namespace
}  // namespace korvane
