/*
 * Checks the run-start kernels of each runnable kernel set against a plain column-by-column scan.
 * Sample rows are built for an element width, copied to raw bytes and handed to the kernel, whose
 * output must equal the scan's list: the first column of each run, then the row's width as a
 * closing entry. The output buffer is prefilled with a marker, so that writes beyond the allowed
 * slack show up.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "codec/api/kernel_dispatch.hpp"
#include "codec/format/value_type.hpp"
#include "codec/interface/kernel_set.hpp"

namespace korvane {
namespace {

// Far above any column of the sample rows, so a start written by a kernel cannot be mistaken for
// it.
constexpr std::uint32_t kUntouched = 0xDEADBEEF;

template <class U>
std::vector<std::uint32_t> expected_starts(const std::vector<U>& row) {
    // The first run starts at column 0 whatever its value. The row {5, 5, 7} gives {0, 2, 3}: run
    // i covers the columns from starts[i] up to starts[i + 1].
    std::vector<std::uint32_t> starts{0};
    for (std::size_t column = 1; column < row.size(); ++column) {
        if (row[column] != row[column - 1]) starts.push_back(static_cast<std::uint32_t>(column));
    }
    starts.push_back(static_cast<std::uint32_t>(row.size()));
    return starts;
}

// Rows of every width around the kernels' 8-, 32- and 64-column steps:
// runs of random lengths, values that differ in one byte only (the top
// one, which a compare of the wrong width misses), and single-pixel runs
// at the first and last columns.
template <class U>
std::vector<std::vector<U>> sample_rows() {
    // The fixed seed gives every kernel set the same rows, as they are drawn again for each.
    std::mt19937_64 random(29);
    std::vector<std::vector<U>> rows;
    for (std::size_t width = 1; width <= 140; ++width) {
        for (int pattern = 0; pattern < 4; ++pattern) {
            std::vector<U> row(width);
            U value = 0;
            for (std::size_t column = 0; column < width; ++column) {
                const bool change = pattern == 0   ? random() % 9 == 0
                                    : pattern == 1 ? random() % 2 == 0
                                    : pattern == 2 ? column + 1 == width || column == 1
                                                   : false;
                // Flipping the top bit leaves the other bytes alone: a 16-bit 0 becomes 0x8000,
                // and the next change brings back 0.
                if (change) value = static_cast<U>(value ^ (U{1} << (8 * sizeof(U) - 1)));
                // Pattern 0 changes the low byte too, so values do not merely alternate: 0,
                // 0x8001, 0x0002 for 16 bits.
                if (change && pattern == 0) value = static_cast<U>(value + 1);
                row[column] = value;
            }
            rows.push_back(std::move(row));
        }
    }
    return rows;
}

template <class U>
void expect_every_set_finds_the_run_starts(ValueType type) {
    for (const KernelSetRow* set : runnable_kernel_sets()) {
        CompactRunStarts* const run_starts = set->kernels->compact_run_starts(type);
        for (const std::vector<U>& row : sample_rows<U>()) {
            // The row in a buffer of its own size, so that a sanitizer sees
            // any read past it.
            std::vector<std::uint8_t> bytes(row.size() * sizeof(U));
            std::memcpy(bytes.data(), row.data(), bytes.size());
            // A kernel may write up to kCompactStartsSlack entries past the row's width; the last
            // four entries are a guard it must leave alone.
            std::vector<std::uint32_t> starts(row.size() + kCompactStartsSlack + 4, kUntouched);
            const std::size_t runs = run_starts(bytes.data(), row.size(), starts.data());
            const std::vector<std::uint32_t> expected = expected_starts(row);
            // The count excludes the closing entry, hence the + 1. It must hold before the range
            // below is cut from starts by that count.
            ASSERT_EQ(runs + 1, expected.size()) << set->name << ", width " << row.size();
            EXPECT_EQ(std::vector<std::uint32_t>(
                          starts.begin(), starts.begin() + static_cast<std::ptrdiff_t>(runs + 1)),
                      expected)
                << set->name << ", width " << row.size();
            for (std::size_t at = row.size() + kCompactStartsSlack; at < starts.size(); ++at)
                EXPECT_EQ(starts[at], kUntouched) << set->name << ", width " << row.size();
        }
    }
}

TEST(CompactRunStarts, EverySetFindsTheRunStartsOfEveryWidth) {
    expect_every_set_finds_the_run_starts<std::uint8_t>(ValueType::u8);
    expect_every_set_finds_the_run_starts<std::uint16_t>(ValueType::u16);
    expect_every_set_finds_the_run_starts<std::uint32_t>(ValueType::u32);
    expect_every_set_finds_the_run_starts<std::uint64_t>(ValueType::i64);
}

}  // namespace
}  // namespace korvane
