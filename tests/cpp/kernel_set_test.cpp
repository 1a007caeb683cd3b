#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "codec/api/kernel_dispatch.hpp"
#include "codec/platform/processor_features.hpp"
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

// A list holds when every name in it does, and a name the probe does not
// know never does. Off x86-64 the probe once reported everything missing,
// so a feature every processor of the architecture has must read present,
// under either compiler's spelling.
TEST(ProcessorFeatures, AListHoldsWhenEveryNameInItDoes) {
#if defined(__x86_64__)
    const std::string everywhere = "sse3";
#elif defined(__aarch64__) && defined(__linux__)
    const std::string everywhere = "neon,+simd";
#else
    GTEST_SKIP() << "no probe for this processor";
    const std::string everywhere;
#endif
    EXPECT_TRUE(processor_supports(""));
    EXPECT_TRUE(processor_supports(everywhere));
    EXPECT_FALSE(processor_supports("neon9"));
    EXPECT_FALSE(processor_supports(everywhere + ",neon9"));
    EXPECT_FALSE(processor_supports("neon9," + everywhere));
}

}  // namespace
}  // namespace korvane
