/*
 * Routes whole-container operations to the first-version or the wide codec. Encoding picks the
 * version from the value type and options, while the reading calls switch on the version in an
 * already parsed ContainerHead and hand the codec the body alone. Decoding, verifying and
 * collecting statistics each learn from the codec where the body's fields end, and only then can
 * the trailer be checked. Reading a region or the palette stops at the body.
 */
#include "codec/container/container.hpp"

#include <stdexcept>

#include "codec/decode/decoder.hpp"
#include "codec/decode/wide_decoder.hpp"
#include "codec/encode/wide_encoder.hpp"

namespace korvane::container {

namespace {

// The size has to be settled here because encode passes encode_checked_mask a bare pointer without
// a length. A 2 by 3 mask of 4-byte values must come as exactly 24 bytes.
void check_pixel_bytes(std::span<const std::uint8_t> pixels, ValueType type,
                       const MaskShape& shape) {
    std::size_t bytes = 0;
    if (__builtin_mul_overflow(shape.height * shape.width, value_bytes(type), &bytes) ||
        bytes != pixels.size()) {
        throw std::invalid_argument("Mask buffer does not hold height * width values");
    }
}

// For whole masks only: decode_region's output covers just the region, so it does not come through
// here.
void check_output_bytes(std::span<const std::uint8_t> output, const ContainerHead& head) {
    // The header's two 32-bit extents and a value of at most 8 bytes: the
    // product stays below 2^67 only in theory; an output that large does
    // not exist, so a wrapped product can only fail to match.
    std::uint64_t bytes = 0;
    if (__builtin_mul_overflow(pixel_count(head.header), value_bytes(head.value_type), &bytes) ||
        bytes != output.size()) {
        throw std::invalid_argument("The output does not hold the mask's values");
    }
}

}  // namespace

// `compact` is tested first and so wins over the type. Otherwise only u8 gets the first version;
// bool and the other one-byte types need the wide header, which records their type.
std::uint8_t version_for(ValueType type, bool compact) noexcept {
    if (compact) return kCompactVersion;
    return type == ValueType::u8 ? kVersion : kWideVersion;
}

std::vector<std::uint8_t> encode(std::span<const std::uint8_t> pixels, ValueType type,
                                 const MaskShape& shape, const EncodeOptions& options) {
    check_pixel_bytes(pixels, type, shape);
    std::vector<std::uint8_t> container;
    switch (version_for(type, options.compact)) {
        case kVersion:
            container = encode_checked_mask(pixels.data(), shape, options.threads);
            break;
        case kWideVersion:
            container = encode_checked_wide_mask(pixels, type, shape, options.threads);
            break;
        default:
            throw std::invalid_argument("Compact containers are not supported yet");
    }
    // Sealing comes last, once the codec has produced the complete container, and changes it in
    // place.
    if (options.checksum) seal_container(container);
    return container;
}

// The output's size is checked before the body is touched. The result is check_trailer's answer,
// not whether the pixels were written.
bool decode(std::span<const std::uint8_t> container, const ContainerHead& head,
            std::span<std::uint8_t> output, ChecksumPolicy checksum, unsigned threads) {
    check_output_bytes(output, head);
    const auto body = body_of(container, head);
    std::size_t fields_end = 0;
    switch (head.header.version) {
        case kVersion:
            fields_end = decode_mask(body, head.header, output, threads);
            break;
        case kWideVersion:
            fields_end = decode_wide_mask(body, head.header, head.value_type, output, threads);
            break;
        default:
            throw std::invalid_argument("Compact containers are not supported yet");
    }
    // The pixels are already in `output` by now, so a trailer that fails its check leaves decoded
    // data behind; callers must not take a filled buffer as proof of success.
    return check_trailer(container, head, fields_end, checksum);
}

// Takes no ChecksumPolicy and returns nothing, since no end of fields is found to check a trailer
// against. A caller who needs the checksum looked at uses verify or decode.
void decode_region(std::span<const std::uint8_t> container, const ContainerHead& head,
                   const MaskRegion& region, std::span<std::uint8_t> output) {
    const auto body = body_of(container, head);
    switch (head.header.version) {
        case kVersion:
            // Qualified because the enclosing function has the same name; this names the
            // body-level one outright.
            korvane::decode_region(body, head.header, region, output);
            return;
        case kWideVersion:
            decode_wide_region(body, head.header, head.value_type, region, output);
            return;
        default:
            throw std::invalid_argument("Compact containers are not supported yet");
    }
}

// Follows the same steps as decode with validation in place of pixel writing, so it needs no
// output buffer. The trailer is reached only if the body's validation returns without throwing.
bool verify(std::span<const std::uint8_t> container, const ContainerHead& head,
            ChecksumPolicy checksum) {
    const auto body = body_of(container, head);
    std::size_t fields_end = 0;
    switch (head.header.version) {
        case kVersion:
            fields_end = validate_body(body, head.header);
            break;
        case kWideVersion:
            fields_end = validate_wide_body(body, head.header, head.value_type);
            break;
        default:
            throw std::invalid_argument("Compact containers are not supported yet");
    }
    return check_trailer(container, head, fields_end, checksum);
}

// The trailer is not looked at here, so the values come back whatever the checksum says.
std::vector<std::uint8_t> palette(std::span<const std::uint8_t> container,
                                  const ContainerHead& head) {
    const auto body = body_of(container, head);
    switch (head.header.version) {
        case kVersion:
            return palette_values(body, head.header);
        case kWideVersion:
            return wide_palette_values(body, head.header, head.value_type);
        default:
            throw std::invalid_argument("Compact containers are not supported yet");
    }
}

// The caller picks between this and wide_stats by the header's version, because the results differ
// in shape: MaskStats has a slot for each byte value, WideValueStats lists the values that occur.
MaskStats stats(std::span<const std::uint8_t> container, const ContainerHead& head,
                StatsWanted wanted, ChecksumPolicy checksum) {
    const auto body = body_of(container, head);
    if (head.header.version != kVersion) {
        throw std::invalid_argument("Compact containers are not supported yet");
    }
    const MaskStats result = collect_mask_stats(body, head.header, wanted);
    // The returned bool is dropped, so a trailer problem reaches the caller only as an exception,
    // and then no statistics are returned.
    check_trailer(container, head, result.body_end, checksum);
    return result;
}

// The counterpart of stats for wide containers: the value type goes along, since the header's
// fields alone do not tell how to read the palette's entries.
WideValueStats wide_stats(std::span<const std::uint8_t> container, const ContainerHead& head,
                          StatsWanted wanted, ChecksumPolicy checksum) {
    const auto body = body_of(container, head);
    if (head.header.version != kWideVersion) {
        throw std::invalid_argument("Compact containers are not supported yet");
    }
    WideValueStats result = collect_wide_stats(body, head.header, head.value_type, wanted);
    check_trailer(container, head, result.body_end, checksum);
    return result;
}

}  // namespace korvane::container
