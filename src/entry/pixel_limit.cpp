#include "entry/pixel_limit.hpp"

#include <string>

#include "codec/decode/decoder.hpp"

namespace korvane {

void check_pixel_limit(const Header& header, std::optional<std::uint64_t> max_pixels) {
    const std::uint64_t pixels = pixel_count(header);
    if (!max_pixels || pixels <= *max_pixels) return;
    throw PixelLimitExceeded("Mask of " + std::to_string(header.mask_height) + " x " +
                             std::to_string(header.mask_width) + " = " + std::to_string(pixels) +
                             " pixels exceeds the limit of " + std::to_string(*max_pixels) +
                             " pixels; pass max_pixels=None (or a larger limit) if the data "
                             "is trusted");
}

}  // namespace korvane
