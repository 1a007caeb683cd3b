/*
 * Checks the arguments of the wide-mask calls, then hands the work to the active kernel set's
 * function for the value type. Each entry point gets that set through one helper, which refuses
 * 8-bit values first. Whole-mask decoding and validation return 0 for a mask without pixels before
 * any kernel runs.
 */
#include "codec/decode/wide_decoder.hpp"

#include <stdexcept>

#include "codec/dispatch/kernel_set.hpp"

namespace korvane {

namespace {

// The active set, for a version-2 type.
const KernelSet& wide_kernels(ValueType type) {
    if (type == ValueType::u8) throw std::invalid_argument("8-bit masks are stored as version 1");
    return active_kernel_set();
}

// Exactly the header's pixel count of `type`'s width.
void check_output_size(std::span<const std::uint8_t> output, ValueType type, const Header& header) {
    const std::size_t bytes = value_bytes(type);
    // Dividing the size avoids the overflow a product of pixels and width could bring. The
    // remainder refuses a partial value: 7 bytes for three 2-byte pixels fail, though 7 / 2 is 3.
    if (output.size() % bytes != 0 || output.size() / bytes != pixel_count(header)) {
        throw std::invalid_argument("Output size does not match the header's mask size");
    }
}

}  // namespace

std::size_t decode_wide_mask_in_blocks(std::span<const std::uint8_t> body, const Header& header,
                                       ValueType type, std::span<std::uint8_t> output,
                                       const DecodeBlocks& blocks) {
    const KernelSet& kernels = wide_kernels(type);
    // The kernel needs pixels, as its walk always starts with a first row. An empty mask's output
    // size goes unchecked.
    if (pixel_count(header) == 0) return 0;
    check_output_size(output, type, header);
    return kernels.wide_decoder(type)(body, header, output, blocks);
}

std::size_t decode_wide_mask(std::span<const std::uint8_t> body, const Header& header,
                             ValueType type, std::span<std::uint8_t> output, unsigned threads) {
    return decode_wide_mask_in_blocks(body, header, type, output, {.threads = threads});
}

void decode_wide_region(std::span<const std::uint8_t> body, const Header& header, ValueType type,
                        const MaskRegion& region, std::span<std::uint8_t> output) {
    // The region and the output are checked where every width's region
    // decoder starts (region_filler.hpp).
    wide_kernels(type).wide_region_decoder(type)(body, header, region, output);
}

std::size_t validate_wide_body(std::span<const std::uint8_t> body, const Header& header,
                               ValueType type) {
    const KernelSet& kernels = wide_kernels(type);
    // Comes after the type check, so u8 throws even for an empty mask.
    if (pixel_count(header) == 0) return 0;
    return kernels.wide_validator(type)(body, header);
}

}  // namespace korvane
