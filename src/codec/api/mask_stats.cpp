/*
 * Answers a mask without pixels with an empty result here and hands any other to the active kernel
 * set.
 */
#include "codec/api/mask_stats.hpp"

#include "codec/api/kernel_dispatch.hpp"

namespace korvane {

MaskStats collect_mask_stats(std::span<const std::uint8_t> body, const Header& header,
                             StatsWanted wanted) {
    if (pixel_count(header) == 0) return {};
    return active_kernel_set().collect_mask_stats(body, header, wanted);
}

}  // namespace korvane
