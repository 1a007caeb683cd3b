/*
 * Checks a wide mask's type, shape and buffer size, then passes it to the encoder the active
 * kernel set holds for its value type. The three public functions differ in whether they validate
 * the shape and in where tuning and block split come from; all meet in encode_checked_tuned. A
 * mask without pixels gets a header-only container there and reaches no kernel.
 */
#include "codec/api/wide_encoder.hpp"

#include <stdexcept>

#include "codec/api/encoder.hpp"
#include "codec/api/kernel_dispatch.hpp"
#include "codec/format/checked_math.hpp"
#include "codec/reference/bit_writer.hpp"

namespace korvane {

namespace {

// Reserves the header as zero bytes, then fills it in place: the common header first, the value
// type word at its end.
std::vector<std::uint8_t> empty_container(const MaskShape& mask, ValueType type) {
    std::vector<std::uint8_t> container =
        BitWriter{std::vector<std::uint8_t>(kWideHeaderSize)}.finish();
    const auto head = std::span(container).first<kWideHeaderSize>();
    serialize_header(header_for_shape(mask, kWideVersion), head.first<kHeaderSize>());
    write_value_type_word(type, head.last<kValueTypeWordSize>());
    return container;
}

}  // namespace

namespace {

// Expects a shape that passed validate_mask_shape, because the product of its sides is formed
// without an overflow check.
std::vector<std::uint8_t> encode_checked_tuned(std::span<const std::uint8_t> pixels, ValueType type,
                                               const MaskShape& mask, WideTuning tuning,
                                               BlockSplit split) {
    if (type == ValueType::u8) {
        throw std::invalid_argument("8-bit masks are stored as version 1");
    }
    if (mask.height == 0 || mask.width == 0) return empty_container(mask, type);
    // height * width fits: validate_mask_shape checked it.
    const std::optional<std::size_t> bytes =
        checked_mul(mask.height * mask.width, std::size_t{value_bytes(type)});
    // A product too large for size_t fails like a wrong size. A 3 by 5 mask of 16-bit values must
    // bring exactly 30 bytes, as the kernel receives no other promise about the buffer.
    if (!bytes || *bytes != pixels.size()) {
        throw std::invalid_argument("Mask buffer does not hold height * width values");
    }
    return active_kernel_set().wide_encoder(type)(pixels, mask, type, tuning, split);
}

}  // namespace

std::vector<std::uint8_t> encode_wide_mask(std::span<const std::uint8_t> pixels, ValueType type,
                                           std::span<const std::int64_t> shape, unsigned threads) {
    // The shape is validated before the pixels are passed on, so a bad shape is reported ahead of
    // a bad buffer size.
    return encode_checked_wide_mask(pixels, type, validate_mask_shape(shape), threads);
}

std::vector<std::uint8_t> encode_checked_wide_mask(std::span<const std::uint8_t> pixels,
                                                   ValueType type, const MaskShape& mask,
                                                   unsigned threads) {
    // Default tuning and the usual block floor.
    return encode_checked_tuned(pixels, type, mask, WideTuning{},
                                BlockSplit{threads, kMinWideBlockPixels});
}

std::vector<std::uint8_t> encode_wide_mask_tuned(std::span<const std::uint8_t> pixels,
                                                 ValueType type,
                                                 std::span<const std::int64_t> shape,
                                                 WideTuning tuning, BlockSplit split) {
    return encode_checked_tuned(pixels, type, validate_mask_shape(shape), tuning, split);
}

}  // namespace korvane
