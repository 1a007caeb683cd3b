#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "codec/dispatch/kernel_set.hpp"
#include "error_message.hpp"

namespace korvane {
namespace {

// The first set of the table this processor runs is the one in use, the
// scalar set is always there and last, and every set's row kernels go by
// its name.
TEST(KernelSets, ThePreferredRunnableSetIsChosen) {
    const auto runnable = runnable_kernel_sets();
    ASSERT_FALSE(runnable.empty());
    EXPECT_EQ(&active_kernel_set(), runnable.front()->kernels);
    EXPECT_EQ(&active_kernel_set(), &active_kernel_set());
    EXPECT_EQ(std::string(simd_path()), runnable.front()->name);
    EXPECT_EQ(std::string(runnable.back()->name), "scalar");
    EXPECT_EQ(std::string(compiled_kernel_sets().back().features), "");
    for (const KernelSetRow* row : runnable) {
        EXPECT_EQ(std::string(row->kernels->name), row->name);
        EXPECT_EQ(std::string(row->hooks->name), row->name);
    }
}

// A chosen set holds from then on; a name this processor cannot run is
// refused with the names it can.
TEST(KernelSets, UseKernelSetOverridesTheChoice) {
    const std::string preferred = simd_path();
    use_kernel_set("scalar");
    EXPECT_EQ(std::string(simd_path()), "scalar");
    const std::string message = testing::error_message([] { use_kernel_set("neon9"); });
    EXPECT_NE(message.find("'neon9'"), std::string::npos) << message;
    EXPECT_NE(message.find("scalar"), std::string::npos) << message;
    EXPECT_EQ(std::string(simd_path()), "scalar");
    use_kernel_set(preferred);
    EXPECT_EQ(std::string(simd_path()), preferred);
}

}  // namespace
}  // namespace korvane
