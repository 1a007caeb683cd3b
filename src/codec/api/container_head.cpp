/*
 * Turns the first bytes of a container into a ContainerHead, and derives from it the sizes, bounds
 * and spans that later steps need. check_head builds the head, directly or through validate_head;
 * validate_possible_head and validate_capacity then hold it against the mask's shape and the
 * container's length, before body_of and check_trailer locate the body and what follows it.
 * read_bound_of_start stands apart: it takes bytes that nobody has checked and answers with a
 * length where the others throw. Nothing is kept between calls, so the caller has to run the
 * checks in that order.
 */
#include "codec/api/container_head.hpp"

#include <algorithm>
#include <limits>
#include <stdexcept>
#include <string>

#include "codec/api/decoder.hpp"
#include "codec/api/metadata_section.hpp"
#include "codec/format/body_capacity.hpp"
#include "codec/format/corrupt_data.hpp"
#include "codec/format/little_endian.hpp"

namespace korvane::container {

namespace {

// Bytes 5 to 7: the field widths of versions 1 and 2.
constexpr std::size_t kWidthsOffset = 5;
constexpr std::size_t kWidthsSize = 3;

// The little-endian load puts the type code, the word's first byte, in the low 8 bits, and the
// shift by 64 - 56 = 8 drops it. A code followed by the bytes 5, 1 and five zeros gives 5 + 256 =
// 261 words. The caller guarantees eight readable bytes, since only the pointer is passed on.
std::uint64_t load_body_words(std::span<const std::uint8_t> word) noexcept {
    return load_le64(word.data()) >> (64 - kBodyWordsBits);
}

void check_compact_widths(std::span<const std::uint8_t> start) {
    const auto widths = start.subspan(kWidthsOffset, kWidthsSize);
    if (std::any_of(widths.begin(), widths.end(), [](std::uint8_t b) { return b != 0; })) {
        throw std::invalid_argument(
            "Data is not a valid korvane file: reserved header bytes 5 to 7 are not zero.");
    }
}

// The most distinct values of a 1-byte type, which bounds its palette.
std::uint64_t byte_type_values(ValueType type) noexcept {
    return type == ValueType::boolean ? 2 : std::uint64_t{1} << kPaletteEntryBits;
}

void check_palette_fits_byte_type(const ContainerHead& head) {
    // Wider types leave here because their palettes have no such small limit. A bool mask whose
    // header counts 3 palette entries is refused below.
    if (value_bytes(head.value_type) != 1) return;
    const std::uint64_t values = byte_type_values(head.value_type);
    if (head.header.unique_symbols_count > values) {
        throw_corrupt("the palette has " + std::to_string(head.header.unique_symbols_count) +
                      " entries, more than the " + std::to_string(values) + " values of " +
                      value_type_name(head.value_type));
    }
}

}  // namespace

std::size_t ContainerHead::size() const noexcept { return header_size(header); }

ContainerHead check_head(std::span<const std::uint8_t> start, Versions versions) {
    if (start.size() < kHeaderSize) throw std::invalid_argument(kHeaderMissingMessage);
    ContainerHead head;
    head.header = parse_header(start.first<kHeaderSize>());
    // A version 1 head keeps the defaults of value_type (u8) and body_words (0), so the code below
    // can treat it like any other head.
    if (versions == Versions::first_only) {
        validate_header(head.header);
        return head;
    }
    validate_any_version_header(head.header);
    // Reads the header word once: a buffer written meanwhile cannot make the
    // type and the length disagree with what was checked.
    head.value_type = container_value_type(head.header, start);
    if (head.compact()) {
        // Both steps rely on container_value_type having refused a start too short for the header
        // word; the subspan itself checks nothing.
        check_compact_widths(start);
        head.body_words = load_body_words(start.subspan(kHeaderSize, kValueTypeWordSize));
    }
    return head;
}

ContainerHead validate_head(std::span<const std::uint8_t> container, Versions versions) {
    validate_buffer_size(container.size());
    return check_head(container, versions);
}

namespace {

// `bound` grown by the largest metadata section, saturating.
std::uint64_t with_largest_section(std::uint64_t bound) noexcept {
    // The comparison comes before the addition because an unsigned sum would wrap round to a tiny
    // bound, and a reader would then stop too early.
    return bound > UINT64_MAX - kSectionMostBytes ? UINT64_MAX : bound + kSectionMostBytes;
}

}  // namespace

std::uint64_t read_bound(const ContainerHead& head) noexcept {
    if (!head.compact()) {
        const std::uint64_t fields =
            head.header.version == kWideVersion
                ? container_read_bound(head.header, palette_entry_bits(head.value_type))
                : container_read_bound(head.header);
        return with_largest_section(fields);
    }
    // At most 2^56 words: the sum stays far below 2^64.
    return head.size() + (head.body_words + kWordsPastFields) * kBodyWordBytes + kSectionMostBytes;
}

std::uint64_t read_bound_of_start(std::span<const std::uint8_t> start) noexcept {
    // A short start or a wrong magic asks for the 20 shared bytes and no more, as nothing after
    // them can be interpreted. The size test has to come first, because the magic is loaded
    // straight from the pointer.
    if (start.size() < kHeaderSize || load_le32(start.data()) != kMagic) return kHeaderSize;
    const Header header = parse_header(start.first<kHeaderSize>());
    ContainerHead head;
    head.header = header;
    // Without all 28 bytes, or with a code that is not in the table, control leaves this block and
    // the bound is taken from the header alone.
    if (header.version == kWideVersion && start.size() >= kLongestHeader) {
        // Palette entries as wide as the value type, once its code is in;
        // before, as wide as the widest type's.
        const auto type = value_type_for_version(kWideVersion, start[kHeaderSize]);
        if (type) {
            head.value_type = *type;
            return read_bound(head);
        }
    }
    if (header.version != kCompactVersion)
        return with_largest_section(container_read_bound(header));
    // The length word is not complete yet, so loading it would read past the span. The answer is
    // the header's own 28 bytes.
    if (start.size() < kLongestHeader) return kLongestHeader;
    // value_type stays at its default here, which does no harm: the version 3 bound uses only the
    // header size and the recorded words.
    head.body_words = load_body_words(start.subspan(kHeaderSize, kValueTypeWordSize));
    return read_bound(head);
}

void validate_possible_head(const ContainerHead& head) {
    if (!head.compact()) {
        // The general header check runs first, so when both would fail its error is the one
        // reported.
        validate_possible_header(head.header);
        check_palette_fits_byte_type(head);
        return;
    }
    check_palette_fits_byte_type(head);
    const Header& header = head.header;
    const std::uint64_t pixels = pixel_count(header);
    // A 2 by 3 mask has 6 pixels and so at most 6 distinct values; 7 entries are refused. With 0
    // pixels this already rejects every palette that is not empty, which is why the next check
    // looks at the body alone.
    if (header.unique_symbols_count > pixels) {
        throw_corrupt("the palette has " + std::to_string(header.unique_symbols_count) +
                      " entries, more than the mask's " + std::to_string(pixels) + " pixels");
    }
    if (pixels == 0 && head.body_words != 0) {
        throw_corrupt("a mask without pixels has a body of " + std::to_string(head.body_words) +
                      " words");
    }
    if (pixels != 0 && (header.unique_symbols_count == 0 || head.body_words == 0)) {
        throw_corrupt("a mask with pixels has an empty palette or body");
    }
}

// The subtractions are unsigned, so for versions 1 and 2 `length` must be at least kHeaderSize or
// the remainder wraps to a huge value. Version 3 makes its own check before it subtracts.
void validate_capacity(const ContainerHead& head, std::uint64_t length) {
    if (head.header.version == kWideVersion) {
        validate_body_capacity(head.header, length - kHeaderSize,
                               palette_entry_bits(head.value_type));
        return;
    }
    if (!head.compact()) {
        validate_body_capacity(head.header, length - kHeaderSize);
        return;
    }
    if (length < head.size()) throw std::invalid_argument(kHeaderMissingMessage);
    const std::uint64_t after_header = length - head.size();
    // The division rounds down, so a partial word at the end does not count. With 8-byte words, 60
    // bytes less a 28-byte header leave 32, room for 4 words; a recorded 5 is refused.
    if (head.body_words > after_header / kBodyWordBytes) {
        throw_corrupt("the header records a body of " +
                      std::to_string(head.body_words * kBodyWordBytes) + " bytes, but " +
                      std::to_string(after_header) + " follow the header");
    }
}

std::span<const std::uint8_t> body_of(std::span<const std::uint8_t> container,
                                      const ContainerHead& head) {
    // Taking a subspan beyond the end is undefined behaviour, so the length is tested here for
    // every version, whatever the caller checked earlier.
    if (container.size() < head.size()) throw std::invalid_argument(kHeaderMissingMessage);
    const auto rest = container.subspan(head.size());
    if (!head.compact()) return rest;
    // Repeats the capacity check so that first() below stays within `rest`. It also shows that the
    // product is no larger than the container's size, so the cast to size_t loses nothing.
    validate_capacity(head, container.size());
    return rest.first(static_cast<std::size_t>(head.body_words * kBodyWordBytes));
}

bool check_trailer(std::span<const std::uint8_t> container, const ContainerHead& head,
                   std::size_t fields_end, ChecksumPolicy policy) {
    // fields_end counts from the start of the body, while check_tail gets an offset into the
    // container. With a 28-byte header and fields ending at 40, that is 68.
    return check_tail(container, head, head.size() + fields_end, policy);
}

void write_compact_head(const ContainerHead& head,
                        std::span<std::uint8_t, kLongestHeader> out) noexcept {
    serialize_header(head.header, out.first<kHeaderSize>());
    // The inverse of load_body_words: the length moves up 8 bits and the type code fills the low
    // byte. body_words must not exceed kMostBodyWords, as higher bits would be shifted out without
    // an error.
    const std::uint64_t word =
        (head.body_words << (64 - kBodyWordsBits)) | static_cast<std::uint8_t>(head.value_type);
    store_le64(out.data() + kHeaderSize, word);
}

}  // namespace korvane::container
