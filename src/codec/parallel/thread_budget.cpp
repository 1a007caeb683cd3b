/*
 * Settles a call's thread count from the request if there is one, otherwise from the mask's size
 * and the cores this process may use.
 */
#include "codec/parallel/thread_budget.hpp"

#include <algorithm>

#if defined(__linux__)
#include <sched.h>
#endif
#include <thread>

namespace korvane {

unsigned usable_cores() noexcept {
#if defined(__linux__)
    cpu_set_t cores;
    CPU_ZERO(&cores);
    if (sched_getaffinity(0, sizeof cores, &cores) == 0) {
        const int count = CPU_COUNT(&cores);
        if (count > 0) return static_cast<unsigned>(count);
    }
#endif
    // Also reached when the affinity call fails; hardware_concurrency may return 0 for unknown,
    // hence the floor.
    return std::max(1u, std::thread::hardware_concurrency());
}

unsigned thread_budget(std::optional<unsigned> requested, std::uint64_t pixels) noexcept {
    if (requested) return std::clamp(*requested, 1u, kMaxThreads);
    if (pixels < 2 * kPixelsPerThread) return 1;
    // At least 2 here: 5 * 2^20 pixels on 4 cores give min(4, 5, 256) = 4.
    const std::uint64_t by_size = pixels / kPixelsPerThread;
    return static_cast<unsigned>(
        std::min<std::uint64_t>({usable_cores(), by_size, std::uint64_t{kMaxThreads}}));
}

}  // namespace korvane
