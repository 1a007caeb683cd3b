/*
 * Compares the size a header, region or row asks for with an optional ceiling, and returns
 * silently or throws PixelLimitExceeded. Nothing is allocated for the data here, so a caller must
 * run the check before it sizes its output.
 */
#include "entry/pixel_limit.hpp"

#include <string>

namespace korvane {

namespace {

// `what` opens the message, hence the capitalised "Mask" and "Region". Callers dereference their
// limit for it only after ruling out nullopt.
[[noreturn]] void throw_above_limit(const std::string& what, std::uint64_t height,
                                    std::uint64_t width, std::uint64_t pixels,
                                    std::uint64_t max_pixels) {
    throw PixelLimitExceeded(what + " of " + std::to_string(height) + " x " +
                             std::to_string(width) + " = " + std::to_string(pixels) +
                             " pixels exceeds the limit of " + std::to_string(max_pixels) +
                             " pixels; pass max_pixels=None (or a larger limit) if the data "
                             "is trusted");
}

}  // namespace

void check_region_pixel_limit(const MaskRegion& region, std::optional<std::uint64_t> max_pixels) {
    const std::uint64_t pixels = region_pixel_count(region);
    // The limit is inclusive, and 0 is a real limit, unlike nullopt: it refuses any region with
    // pixels.
    if (!max_pixels || pixels <= *max_pixels) return;
    throw_above_limit("Region", region_height(region), region_width(region), pixels, *max_pixels);
}

void check_row_limit(std::uint64_t width, std::size_t value_size,
                     std::optional<std::uint64_t> max_row_bytes) {
    // A width is at most 2^32 - 1 and a value at most 8 bytes: no overflow.
    const std::uint64_t bytes = width * value_size;
    // With 1000 values of 8 bytes, a limit of 8000 passes and 7999 throws.
    if (!max_row_bytes || bytes <= *max_row_bytes) return;
    throw PixelLimitExceeded("Row of " + std::to_string(width) + " x " +
                             std::to_string(value_size) + " bytes = " + std::to_string(bytes) +
                             " bytes, which a query holds, exceeds the limit of " +
                             std::to_string(*max_row_bytes) +
                             " bytes; pass max_row_bytes=None (or a larger limit) if the data "
                             "is trusted");
}

void check_pixel_limit(const Header& header, std::optional<std::uint64_t> max_pixels) {
    const std::uint64_t pixels = pixel_count(header);
    // Under a limit of 100, a 10 x 10 mask passes and a 10 x 11 one, 110 pixels, throws.
    if (!max_pixels || pixels <= *max_pixels) return;
    throw_above_limit("Mask", header.mask_height, header.mask_width, pixels, *max_pixels);
}

}  // namespace korvane
