/*
 * Checks how work is shared among threads: run_blocks must call the function once per block index
 * and pass on a failure only when all blocks have run, and thread_budget must turn a requested
 * count, or none, and a pixel count into a number of threads.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cstddef>
#include <optional>
#include <stdexcept>
#include <vector>

#include "codec/parallel/run_blocks.hpp"
#include "codec/parallel/thread_budget.hpp"

namespace korvane {
namespace {

TEST(RunBlocks, RunsEveryBlockOnce) {
    for (const unsigned threads : {1u, 2u, 3u}) {
        for (const std::size_t blocks : {0u, 1u, 2u, 7u}) {
            std::vector<std::atomic<int>> calls(blocks);
            run_blocks(blocks, threads, [&](std::size_t block) { ++calls[block]; });
            for (const auto& count : calls) EXPECT_EQ(count.load(), 1);
        }
    }
}

TEST(RunBlocks, RethrowsTheLowestFailingBlockAfterAllFinish) {
    std::atomic<int> finished = 0;
    try {
        run_blocks(4, 2, [&](std::size_t block) {
            ++finished;
            // Blocks 2 and 3 both throw, in either order in time, yet "two" must come out. The
            // count goes up before the throw, so failing blocks are in the 4 as well.
            if (block >= 2) throw std::runtime_error(block == 2 ? "two" : "three");
        });
        FAIL() << "nothing thrown";
    } catch (const std::runtime_error& error) {
        EXPECT_STREQ(error.what(), "two");
    }
    EXPECT_EQ(finished.load(), 4);
}

TEST(ThreadBudget, RequestedCountsAreClampedAndSmallMasksStayOnOneThread) {
    EXPECT_EQ(thread_budget(3u, 10), 3u);
    EXPECT_EQ(thread_budget(0u, 10), 1u);
    EXPECT_EQ(thread_budget(kMaxThreads + 1, 10), kMaxThreads);
    // One pixel short of two full shares still gives one thread.
    EXPECT_EQ(thread_budget(std::nullopt, 2 * kPixelsPerThread - 1), 1u);
    const unsigned automatic = thread_budget(std::nullopt, std::uint64_t{1} << 40);
    EXPECT_GE(automatic, 1u);
    EXPECT_LE(automatic, usable_cores());
    EXPECT_LE(thread_budget(std::nullopt, 3 * kPixelsPerThread), 3u);
}

}  // namespace
}  // namespace korvane
