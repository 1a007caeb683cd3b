// The wide query walk's own parts: each kernel set's scans of a row of
// palette indices against the scalar set's, and bodies that no writer
// produces but every reader accepts.
#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <tuple>
#include <vector>

#include "codec/api/kernel_dispatch.hpp"
#include "codec/api/wide_decoder.hpp"
#include "codec/api/wide_stats.hpp"
#include "codec/format/value_type.hpp"
#include "codec/reference/bit_writer.hpp"
#include "test_support.hpp"

namespace korvane {
namespace {

constexpr std::uint32_t kIndex = 0x00050003;
// Differs from kIndex in one byte only, as a neighbouring label's index may.
constexpr std::uint32_t kOther = 0x00050002;

// Sizes around whole vectors of every set, and a stretch of kIndex ending
// at each place in them: before the start, inside, and only past the end.
TEST(WideIndexScan, EveryKernelSetFindsTheScalarSetsPrefix) {
    for (const KernelHooks* set : testing::runnable_kernel_hooks()) {
        SCOPED_TRACE(set->name);
        for (std::size_t size = 0; size <= 41; ++size) {
            for (std::size_t differs = 0; differs <= size + 2; ++differs) {
                std::vector<std::uint32_t> row(size + 3 + set->index_scan_reads_past, kIndex);
                row[differs] = kOther;
                EXPECT_EQ(set->index_equal_prefix(row.data(), size, kIndex),
                          std::min(differs, size))
                    << "size " << size << ", differs at " << differs;
            }
        }
    }
}

TEST(WideIndexScan, EveryKernelSetFillsExactlyItsStretch) {
    for (const KernelHooks* set : testing::runnable_kernel_hooks()) {
        SCOPED_TRACE(set->name);
        for (std::size_t start = 0; start < 4; ++start) {
            for (std::size_t size = 0; size <= 41; ++size) {
                std::vector<std::uint32_t> row(start + size + 9, kOther);
                set->index_fill(row.data() + start, size, kIndex);
                for (std::size_t i = 0; i < row.size(); ++i) {
                    const bool inside = i >= start && i < start + size;
                    ASSERT_EQ(row[i], inside ? kIndex : kOther)
                        << "start " << start << ", size " << size << ", at " << i;
                }
            }
        }
    }
}

// The counts and boxes of a decoded 16-bit mask, in value order.
struct PixelStats {
    std::map<std::uint16_t, std::uint64_t> counts;
    std::map<std::uint16_t, ValueBox> boxes;
};

PixelStats stats_of_pixels(const std::vector<std::uint16_t>& pixels, std::uint32_t width) {
    PixelStats expected;
    for (std::size_t i = 0; i < pixels.size(); ++i) {
        const auto r = static_cast<std::uint32_t>(i / width);
        const auto c = static_cast<std::uint32_t>(i % width);
        ++expected.counts[pixels[i]];
        auto [box, fresh] = expected.boxes.try_emplace(pixels[i], ValueBox{r, c, r + 1, c + 1});
        box->second = {std::min(box->second.top, r), std::min(box->second.left, c),
                       std::max(box->second.bottom, r + 1), std::max(box->second.right, c + 1)};
    }
    return expected;
}

// A palette that lists 5 twice, changed runs that write a value over itself
// and a run of length 0: the answers still match the decoded pixels.
TEST(WideStats, RunsNoWriterStoresCountAsDecoded) {
    constexpr unsigned kSymbolBits = 2, kCountBits = 3, kLineBits = 3;
    BitWriter body;
    for (const std::uint64_t value : {5u, 9u, 5u}) body.put(value, 16);
    auto first_row_run = [&](std::uint64_t index, std::uint64_t length) {
        body.put(index, kSymbolBits);
        body.put(length, kCountBits);
    };
    auto changed_run = [&](std::uint64_t skip, std::uint64_t index, std::uint64_t length) {
        body.put(skip, kCountBits);
        body.put(index, kSymbolBits);
        body.put(length, kCountBits);
    };
    body.put(2, kLineBits);  // row 0: 5 5 9 9
    first_row_run(0, 2);
    first_row_run(1, 2);
    body.put(3, kLineBits);  // row 1: 5 over 5 5, the other 5 over 9, nothing: 5 5 5 9
    changed_run(0, 0, 2);
    changed_run(0, 2, 1);
    changed_run(0, 1, 0);
    body.put(2, kLineBits);  // row 2: 9 written over itself, and again: 5 5 5 9
    changed_run(3, 1, 1);
    changed_run(0, 1, 0);
    const std::vector<std::uint8_t> bytes = body.finish();
    const Header header{0x6E72766B, kWideVersion, kSymbolBits, kCountBits, kLineBits, 3, 3, 4};

    std::vector<std::uint16_t> pixels(12);
    decode_wide_mask(bytes, header, ValueType::u16,
                     std::span(reinterpret_cast<std::uint8_t*>(pixels.data()), 2 * pixels.size()));
    ASSERT_EQ(pixels, (std::vector<std::uint16_t>{5, 5, 9, 9, 5, 5, 5, 9, 5, 5, 5, 9}));
    const PixelStats expected = stats_of_pixels(pixels, 4);
    for (const KernelSet* set : testing::runnable_kernel_sets()) {
        SCOPED_TRACE(set->name);
        const WideValueStats stats = set->wide_stats(ValueType::u16)(bytes, header, ValueType::u16,
                                                                     StatsWanted::counts_and_boxes);
        ASSERT_EQ(stats.values, (std::vector<std::uint8_t>{5, 0, 9, 0}));
        ASSERT_EQ(stats.counts,
                  (std::vector<std::uint64_t>{expected.counts.at(5), expected.counts.at(9)}));
        ASSERT_EQ(stats.boxes.size(), 2u);
        for (std::size_t i = 0; i < 2; ++i) {
            const ValueBox& box = stats.boxes[i];
            const ValueBox& want = expected.boxes.at(stats.values[2 * i]);
            EXPECT_EQ(std::tie(box.top, box.left, box.bottom, box.right),
                      std::tie(want.top, want.left, want.bottom, want.right));
        }
    }
}

}  // namespace
}  // namespace korvane
