#include <gtest/gtest.h>

#include <string>

#include "codec/dispatch/kernel_set.hpp"

namespace korvane {
namespace {

// The AVX2 set is used wherever this processor can run it, and the choice
// holds for the life of the process.
TEST(KernelSets, TheAvx2SetIsChosenWhereverItRuns) {
    const KernelSet* avx2 = avx2_kernel_set();
    const KernelSet& expected = avx2 != nullptr ? *avx2 : baseline_kernel_set();
    EXPECT_EQ(&active_kernel_set(), &expected);
    EXPECT_EQ(&active_kernel_set(), &active_kernel_set());
    EXPECT_EQ(std::string(simd_path()), avx2 != nullptr ? "avx2" : "scalar");
    EXPECT_EQ(std::string(baseline_kernel_set().name), "scalar");
    // The AVX2 row kernels are there for tests exactly where the set is.
    EXPECT_EQ(avx2_kernel_hooks() != nullptr, avx2 != nullptr);
}

}  // namespace
}  // namespace korvane
