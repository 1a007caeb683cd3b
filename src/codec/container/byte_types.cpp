/*
 * Lets one-byte value types use the unsigned-byte encoder by XORing pixels with a per-type flip,
 * under which unsigned comparison follows the type's order; bools are reduced to 0 or 1 instead.
 * Encoding maps the pixels, builds a first-version container, then widens its header and flips the
 * palette back in place. The same flip serves to sort values and to turn statistics counted per
 * stored byte into lists of values.
 */
#include "codec/container/byte_types.hpp"

#include <algorithm>
#include <string>

#include "codec/format/corrupt_data.hpp"
#include "codec/format/limits.hpp"
#include "codec/format/value_order.hpp"

namespace korvane::container {

std::uint8_t byte_flip(ValueType type) noexcept { return order_flip<std::uint8_t>(type); }

std::vector<std::uint8_t> as_unsigned_bytes(std::span<const std::uint8_t> pixels, ValueType type) {
    std::vector<std::uint8_t> bytes(pixels.size());
    // Bytes such as 2 or 255 count as true and become 1, so the encoder sees at most two symbols
    // and check_byte_palette accepts the palette.
    if (type == ValueType::boolean) {
        std::transform(pixels.begin(), pixels.end(), bytes.begin(),
                       [](std::uint8_t b) { return static_cast<std::uint8_t>(b != 0); });
    } else {
        const std::uint8_t flip = byte_flip(type);
        std::transform(pixels.begin(), pixels.end(), bytes.begin(),
                       [flip](std::uint8_t b) { return static_cast<std::uint8_t>(b ^ flip); });
    }
    return bytes;
}

// XOR undoes itself, so the same flip maps to the unsigned order and back.
void flip_bytes(std::span<std::uint8_t> bytes, std::uint8_t flip) noexcept {
    if (flip == 0) return;
    for (std::uint8_t& b : bytes) b = static_cast<std::uint8_t>(b ^ flip);
}

Header as_first_version(const Header& header) noexcept {
    Header first = header;
    first.version = kVersion;
    return first;
}

std::vector<std::uint8_t> encode_byte_type_mask(std::span<const std::uint8_t> pixels,
                                                ValueType type, const MaskShape& shape,
                                                unsigned threads) {
    const std::vector<std::uint8_t> mapped = as_unsigned_bytes(pixels, type);
    const std::vector<std::uint8_t> first = encode_checked_mask(mapped.data(), shape, threads);
    // The type word goes between header and body, so the body moves up by kValueTypeWordSize
    // bytes.
    std::vector<std::uint8_t> container(first.size() + kValueTypeWordSize);
    std::copy_n(first.begin(), kHeaderSize, container.begin());
    Header header = parse_header(std::span(first).first<kHeaderSize>());
    header.version = kWideVersion;
    serialize_header(header, std::span(container).first<kHeaderSize>());
    write_value_type_word(type, std::span(container).subspan<kHeaderSize, kValueTypeWordSize>());
    std::copy(first.begin() + kHeaderSize, first.end(), container.begin() + kWideHeaderSize);
    // The palette's 8-bit entries start the body, one a byte (the body's
    // bits are LSB first): flipped back, they list the values in the type's
    // order, and the runs' indices still name the same values.
    const auto entries = std::span(container).subspan(kWideHeaderSize, header.unique_symbols_count);
    flip_bytes(entries, byte_flip(type));
    return container;
}

void sort_in_type_order(std::span<std::uint8_t> values, ValueType type) noexcept {
    const std::uint8_t flip = byte_flip(type);
    // With a flip of 0x80, 0xFF compares as 0x7F and 0x01 as 0x81, so 0xFF sorts first, as -1 does
    // before 1.
    std::sort(values.begin(), values.end(), [flip](std::uint8_t a, std::uint8_t b) {
        return static_cast<std::uint8_t>(a ^ flip) < static_cast<std::uint8_t>(b ^ flip);
    });
}

void check_byte_palette(std::span<const std::uint8_t> values, ValueType type) {
    // For the other types no byte value is refused here.
    if (type != ValueType::boolean) return;
    const auto stray =
        std::find_if(values.begin(), values.end(), [](std::uint8_t b) { return b > 1; });
    if (stray != values.end()) {
        throw_corrupt("a bool palette lists the byte " + std::to_string(*stray) +
                      ", which is neither 0 nor 1");
    }
}

// `stats` is indexed by the byte as stored, which is the value XOR `stored_flip`; a `stored_flip`
// of 0 means the values were counted unflipped.
WideValueStats byte_type_stats(const MaskStats& stats, ValueType type, std::uint8_t stored_flip,
                               StatsWanted wanted) {
    WideValueStats result;
    result.body_end = stats.body_end;
    const std::uint8_t order_flip = byte_flip(type);
    for (std::size_t k = 0; k < kPixelValues; ++k) {
        // k is the rank in the type's order: with an order flip of 0x80, k = 0 gives 0x80 and k =
        // 0x80 gives 0x00, so the results come out sorted without a sort.
        const auto value = static_cast<std::uint8_t>(k ^ order_flip);
        const auto stored = static_cast<std::uint8_t>(value ^ stored_flip);
        // Absent values are skipped in all the lists, which keeps them parallel; `boxes` stays
        // empty unless wanted.
        if (stats.counts[stored] == 0) continue;
        result.values.push_back(value);
        result.counts.push_back(stats.counts[stored]);
        if (wanted == StatsWanted::counts_and_boxes) result.boxes.push_back(stats.boxes[stored]);
    }
    return result;
}

}  // namespace korvane::container
