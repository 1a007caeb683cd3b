/*
 * Builds whole containers from masks and reads them back, sending each call to the 8-bit, wide or
 * compact coder by version and value type. Encoding checks the buffer, produces head and body, and
 * then adds the optional metadata section and checksum. The readers cut the body out with body_of
 * and run the matching coder; those that go through the whole body then pass the end of its fields
 * to check_trailer. int8 and bool borrow the 8-bit coders, so their palettes and, in compact
 * bodies, their bytes are mapped on the way.
 */
#include "codec/api/container.hpp"

#include <stdexcept>

#include "codec/api/byte_types.hpp"
#include "codec/api/compact_queries.hpp"
#include "codec/api/decoder.hpp"
#include "codec/api/kernel_dispatch.hpp"
#include "codec/api/metadata_section.hpp"
#include "codec/api/wide_decoder.hpp"
#include "codec/api/wide_encoder.hpp"
#include "codec/compact/compact_body.hpp"
#include "codec/format/checked_math.hpp"

namespace korvane::container {

namespace {

void check_pixel_bytes(std::span<const std::uint8_t> pixels, ValueType type,
                       const MaskShape& shape) {
    // The shape was checked before: height * width fits in 63 bits.
    const auto bytes = checked_mul<std::size_t>(shape.height * shape.width, value_bytes(type));
    // An overflowing product counts as a mismatch. Wrapped, 2^61 pixels of 8 bytes would come to 0
    // and match an empty buffer.
    if (!bytes || *bytes != pixels.size()) {
        throw std::invalid_argument("Mask buffer does not hold height * width values");
    }
}

void check_output_bytes(std::span<const std::uint8_t> output, const ContainerHead& head) {
    // Pixels (below 2^64) times a value's bytes may wrap: no output is that
    // large, so a wrapped product is refused as a mismatch.
    const auto bytes =
        checked_mul<std::uint64_t>(pixel_count(head.header), value_bytes(head.value_type));
    if (!bytes || *bytes != output.size()) {
        throw std::invalid_argument("The output does not hold the mask's values");
    }
}

// The compact coder sees int8 and bool as the uint8 values of byte_types.hpp.
compact::CompactShape compact_shape(const ContainerHead& head) noexcept {
    const ValueType coded = is_byte_type(head.value_type) ? ValueType::u8 : head.value_type;
    return {head.header.mask_height, head.header.mask_width, coded,
            head.header.unique_symbols_count};
}

// Returns head and body only; encode adds the section and the checksum. The head is filled in
// last, since the palette size and the body's length are known only once the mask is encoded.
std::vector<std::uint8_t> encode_compact_container(std::span<const std::uint8_t> pixels,
                                                   ValueType type, const MaskShape& shape,
                                                   unsigned threads) {
    // The casts would drop high bits, so the shape has to be checked before this function is
    // called.
    const auto height = static_cast<std::uint32_t>(shape.height);
    const auto width = static_cast<std::uint32_t>(shape.width);
    compact::CompactBody body;
    if (is_byte_type(type)) {
        // This is a second buffer of one byte per pixel, alive during the encode. For int8, -1
        // (0xFF) becomes 0x7F and 1 becomes 0x81, which keeps -1 below 1.
        const std::vector<std::uint8_t> mapped = as_unsigned_bytes(pixels, type);
        body = compact::encode_compact(mapped, ValueType::u8, height, width, threads,
                                       active_kernel_set());
    } else {
        body = compact::encode_compact(pixels, type, height, width, threads, active_kernel_set());
    }
    // Has to come before the palette size is narrowed to 32 bits for the head.
    if (body.palette_size > kMaxPaletteEntries) {
        throw std::invalid_argument("Mask has more distinct values than a container can list");
    }
    // The head records the length in whole words, so a remainder would vanish in the division
    // below. It is a logic_error because the coder, not the caller's mask, would be the cause.
    if (body.bytes.size() % kBodyWordBytes != 0 ||
        body.bytes.size() / kBodyWordBytes > kMostBodyWords) {
        throw std::logic_error("the compact coder returned a body of no whole words");
    }
    ContainerHead head;
    head.header = header_for_shape(shape, kCompactVersion);
    head.header.unique_symbols_count = static_cast<std::uint32_t>(body.palette_size);
    head.value_type = type;
    head.body_words = body.bytes.size() / kBodyWordBytes;
    // Sized once for both parts: the head fills the first kLongestHeader bytes and the body starts
    // right behind it.
    std::vector<std::uint8_t> container(kLongestHeader + body.bytes.size());
    write_compact_head(head, std::span(container).first<kLongestHeader>());
    std::copy(body.bytes.begin(), body.bytes.end(), container.begin() + kLongestHeader);
    return container;
}

}  // namespace

// A compact mask without pixels is answered without its body, as the other
// versions' are: its rows hold nothing, and walking 2^32 - 1 rows of no
// columns would cost seconds for a 28-byte header.
bool compact_body_holds_pixels(const ContainerHead& head) noexcept {
    return head.header.mask_height != 0 && head.header.mask_width != 0;
}

namespace {

// The palette of a container of int8 or bool values, in the type's order;
// throws for a bool palette listing another byte. Reads only the palette.
std::vector<std::uint8_t> byte_type_palette(std::span<const std::uint8_t> body,
                                            const ContainerHead& head) {
    // Stays empty for a compact mask without pixels, which leaves the check and the sort nothing
    // to do.
    std::vector<std::uint8_t> values;
    if (!head.compact()) {
        values = palette_values(body, as_first_version(head.header));
    } else if (compact_body_holds_pixels(head)) {
        values = compact::compact_palette_values(body, compact_shape(head));
        // The flip comes before the check and the sort, which both expect the type's own bytes. A
        // compact int8 palette of 0x7F, 0x81 becomes 0xFF, 0x01, that is -1 and 1.
        flip_bytes(values, byte_flip(head.value_type));
    }
    check_byte_palette(values, head.value_type);
    // The result does not depend on the stored order: int8 entries listed as 0x01, 0xFF come out
    // as 0xFF, 0x01.
    sort_in_type_order(values, head.value_type);
    return values;
}

}  // namespace

// The compact choice overrides the type: bool gives kCompactVersion with it and kWideVersion
// without. encode picks its coder by this result, so both have to change together.
std::uint8_t version_for(ValueType type, bool compact) noexcept {
    if (compact) return kCompactVersion;
    return type == ValueType::u8 ? kVersion : kWideVersion;
}

std::vector<std::uint8_t> encode(std::span<const std::uint8_t> pixels, ValueType type,
                                 const MaskShape& shape, const EncodeOptions& options) {
    // encode_checked_mask below gets a bare pointer without a length, so the buffer's size has to
    // be settled here, before a coder reads it.
    check_pixel_bytes(pixels, type, shape);
    // Before the mask is read: a refused section costs no encode.
    if (options.metadata) check_content_size(options.metadata->size());
    std::vector<std::uint8_t> container;
    switch (version_for(type, options.compact)) {
        case kVersion:
            container = encode_checked_mask(pixels.data(), shape, options.threads);
            break;
        case kWideVersion:
            container = is_byte_type(type)
                            ? encode_byte_type_mask(pixels, type, shape, options.threads)
                            : encode_checked_wide_mask(pixels, type, shape, options.threads);
            break;
        default:
            container = encode_compact_container(pixels, type, shape, options.threads);
    }
    // The section has to be in place before the seal; appending it afterwards would alter a
    // container already sealed.
    if (options.metadata) append_section(container, *options.metadata);
    if (options.checksum) seal_container(container);
    return container;
}

bool decode(std::span<const std::uint8_t> container, const ContainerHead& head,
            std::span<std::uint8_t> output, ChecksumPolicy checksum, unsigned threads) {
    check_output_bytes(output, head);
    const auto body = body_of(container, head);
    const bool byte_type = is_byte_type(head.value_type);
    // Called only for its exception; the palette itself is dropped. Coming before the decoders, it
    // leaves the output untouched when a bool palette lists a byte other than 0 and 1.
    if (byte_type) byte_type_palette(body, head);
    std::size_t fields_end = 0;
    switch (head.header.version) {
        case kVersion:
            fields_end = decode_mask(body, head.header, output, threads);
            break;
        case kWideVersion:
            fields_end =
                byte_type ? decode_mask(body, as_first_version(head.header), output, threads)
                          : decode_wide_mask(body, head.header, head.value_type, output, threads);
            break;
        default:
            // Without pixels the output is empty too, as check_output_bytes has made sure, so
            // there is nothing to write.
            if (compact_body_holds_pixels(head)) {
                compact::decode_compact(body, compact_shape(head), output, threads);
                // The compact coder wrote the mapped bytes, so an int8 -1 stands in the output as
                // 0x7F until this turns it into 0xFF. The version-2 branch has no such step, its
                // palette holding the values themselves.
                if (byte_type) flip_bytes(output, byte_flip(head.value_type));
            }
            fields_end = body.size();
    }
    // Needs fields_end and so runs after the decoders: if it throws, the output already holds the
    // pixels.
    return check_trailer(container, head, fields_end, checksum);
}

// Takes no checksum policy and does not look at the trailer; decode and verify do that.
void decode_region(std::span<const std::uint8_t> container, const ContainerHead& head,
                   const MaskRegion& region, std::span<std::uint8_t> output) {
    const auto body = body_of(container, head);
    const bool byte_type = is_byte_type(head.value_type);
    if (byte_type) byte_type_palette(body, head);
    switch (head.header.version) {
        case kVersion:
            // The qualifier selects the 8-bit reader of the outer namespace, which shares its name
            // with this function.
            korvane::decode_region(body, head.header, region, output);
            return;
        case kWideVersion:
            if (byte_type) {
                korvane::decode_region(body, as_first_version(head.header), region, output);
            } else {
                decode_wide_region(body, head.header, head.value_type, region, output);
            }
            return;
        default:
            // The region is checked against the mask's sides before the compact coder works with
            // it.
            validate_region(head.header, region);
            compact::decode_compact_region(body, compact_shape(head), region, output);
            if (byte_type) flip_bytes(output, byte_flip(head.value_type));
    }
}

// Follows the same choices as decode, with validators in place of the decoders and no output. A
// version or type added to one needs its case in the other as well.
bool verify(std::span<const std::uint8_t> container, const ContainerHead& head,
            ChecksumPolicy checksum) {
    const auto body = body_of(container, head);
    const bool byte_type = is_byte_type(head.value_type);
    if (byte_type) byte_type_palette(body, head);
    std::size_t fields_end = 0;
    switch (head.header.version) {
        case kVersion:
            fields_end = validate_body(body, head.header);
            break;
        case kWideVersion:
            fields_end = byte_type ? validate_body(body, as_first_version(head.header))
                                   : validate_wide_body(body, head.header, head.value_type);
            break;
        default:
            if (compact_body_holds_pixels(head)) {
                compact::validate_compact(body, compact_shape(head));
            }
            fields_end = body.size();
    }
    return check_trailer(container, head, fields_end, checksum);
}

std::vector<std::uint8_t> palette(std::span<const std::uint8_t> container,
                                  const ContainerHead& head) {
    const auto body = body_of(container, head);
    // Byte types leave here because their palettes need the check and the type's order, so the
    // switch below deals only with uint8 and the wider types.
    if (is_byte_type(head.value_type)) return byte_type_palette(body, head);
    switch (head.header.version) {
        case kVersion:
            return palette_values(body, head.header);
        case kWideVersion:
            return wide_palette_values(body, head.header, head.value_type);
        default:
            if (!compact_body_holds_pixels(head)) return {};
            return compact::compact_palette_values(body, compact_shape(head));
    }
}

namespace {

// The stats of a body of 8-bit values: a version-1 body, read under
// `header` (a byte type's version-2 body passes its header as version 1's),
// or a compact one.
MaskStats byte_stats(std::span<const std::uint8_t> body, const ContainerHead& head,
                     const Header& header, StatsWanted wanted) {
    if (!head.compact()) return collect_mask_stats(body, header, wanted);
    if (compact_body_holds_pixels(head)) {
        return compact_mask_stats(body, compact_shape(head), wanted);
    }
    MaskStats none;
    // The whole body counts as read, just as after a real walk, so the caller's trailer check
    // starts from the same place.
    none.body_end = body.size();
    return none;
}

}  // namespace

// Passes the header on as it is and maps no bytes back: the results are indexed by the stored
// byte. For int8 and bool, wide_stats does that mapping.
MaskStats stats(std::span<const std::uint8_t> container, const ContainerHead& head,
                StatsWanted wanted, ChecksumPolicy checksum) {
    const auto body = body_of(container, head);
    const MaskStats result = byte_stats(body, head, head.header, wanted);
    check_trailer(container, head, result.body_end, checksum);
    return result;
}

WideValueStats wide_stats(std::span<const std::uint8_t> container, const ContainerHead& head,
                          StatsWanted wanted, ChecksumPolicy checksum) {
    const auto body = body_of(container, head);
    WideValueStats result;
    if (is_byte_type(head.value_type)) {
        // Run for its exception alone, before a bool palette with a foreign byte can reach the
        // tally.
        byte_type_palette(body, head);
        const MaskStats bytes = byte_stats(body, head, as_first_version(head.header), wanted);
        // Version 2 stores the values themselves, compact bodies them flipped.
        const std::uint8_t stored_flip = head.compact() ? byte_flip(head.value_type) : 0;
        // An int8 -1 is counted in slot 0xFF of a version-2 body, where the flip is 0, and in slot
        // 0x7F of a compact one, where it is 0x80. XORing the slot with the flip gives 0xFF both
        // times.
        result = byte_type_stats(bytes, head.value_type, stored_flip, wanted);
    } else if (!head.compact()) {
        result = collect_wide_stats(body, head.header, head.value_type, wanted);
    } else if (compact_body_holds_pixels(head)) {
        result = compact_wide_stats(body, compact_shape(head), wanted);
    } else {
        result.body_end = body.size();
    }
    // Each branch above has to leave body_end set, since the trailer is looked for from there.
    check_trailer(container, head, result.body_end, checksum);
    return result;
}

}  // namespace korvane::container
