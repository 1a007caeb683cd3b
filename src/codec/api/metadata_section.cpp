/*
 * Finds, checks and appends the metadata section between a container's body and its trailer.
 * Reading works backwards: find_section takes the last word, steps over a trailer, and lets the
 * footer's length lead to the head word, which must confirm it. When no section turns up that way,
 * refuse_lost_section looks forward from the body's end for a head word, so that a damaged section
 * is reported and not ignored. check_tail joins both to the checksum check once the fields' end is
 * known, and append_section writes the layout these readers expect.
 */
#include "codec/api/metadata_section.hpp"

#include <algorithm>
#include <stdexcept>
#include <string>

#include "codec/format/corrupt_data.hpp"
#include "codec/format/little_endian.hpp"

namespace korvane::container {

namespace {

// The limit is a whole number of words, so padding an allowed length never takes it above the
// limit, and kSectionMostBytes can count the content without rounding.
static_assert(kMetadataMostBytes % kBodyWordBytes == 0);

using Word = std::array<std::uint8_t, kBodyWordBytes>;

Word read_word(const ContainerBytes& container, std::uint64_t offset) {
    Word word{};
    container.read(offset, word);
    return word;
}

// The returned span points into `word`, so the word must outlive it.
std::span<const std::uint8_t, 4> tag_of(const Word& word) noexcept {
    return std::span<const std::uint8_t, 4>(word.data() + 4, 4);
}

std::uint32_t length_of(const Word& word) noexcept { return load_le32(word.data()); }

// Also true for an undamaged tag, whose distance is 0; callers that must tell damage from a sound
// tag test exact as well.
bool near(const Word& word, const std::array<std::uint8_t, 4>& tag) noexcept {
    return tag_bit_distance(tag_of(word), tag) <= kDamagedTagBits;
}

bool exact(const Word& word, const std::array<std::uint8_t, 4>& tag) noexcept {
    return tag_bit_distance(tag_of(word), tag) == 0;
}

// Rounds up to whole words: with words of 8 bytes, 13 becomes 16, while 0 and 16 stay as they are.
// Taking 64 bits keeps the addition from wrapping for any 32-bit length.
std::uint64_t padded(std::uint64_t length) noexcept {
    return (length + kBodyWordBytes - 1) / kBodyWordBytes * kBodyWordBytes;
}

// Meaningful for a compact head, which records its body's length; the calls here are made, or
// their result used, only when head.compact() holds.
std::uint64_t body_end(const ContainerHead& head) noexcept {
    return head.size() + head.body_words * kBodyWordBytes;
}

// Where a footer of `length` bytes at `footer` puts the head word, if it
// can lie after the header.
std::optional<std::uint64_t> head_word_at(const ContainerHead& head, std::uint64_t footer,
                                          std::uint32_t length) noexcept {
    if (length > kMetadataMostBytes) return std::nullopt;
    // The distance from footer back to head word is the padded content plus the head word itself:
    // 16 + 8 = 24 bytes for 13 bytes of content.
    const std::uint64_t before = padded(length) + kBodyWordBytes;
    // Compared before subtracting, because the offsets are unsigned and a footer too near the
    // start would wrap round.
    if (footer < head.size() + before) return std::nullopt;
    return footer - before;
}

// The checks of a section whose footer at `footer` carries the exact tag.
MetadataSection section_at(const ContainerHead& head, const ContainerBytes& container,
                           std::uint64_t footer, std::uint32_t length) {
    // Tested ahead of head_word_at, which returns nothing for this case too; after it, an empty
    // result can only mean that the section reaches into the header.
    if (length > kMetadataMostBytes) {
        throw_corrupt("the metadata section of " + std::to_string(length) +
                      " bytes is above its limit of " + std::to_string(kMetadataMostBytes));
    }
    const auto start = head_word_at(head, footer, length);
    if (!start) throw_corrupt("the metadata section reaches back past the header");
    const Word head_word = read_word(container, *start);
    // Both copies of the length must agree, since the footer's copy alone decided where the head
    // word was looked for.
    if (!exact(head_word, kSectionHeadTag) || length_of(head_word) != length) {
        throw_corrupt("the metadata section's footer disagrees with its head");
    }
    // What lies before the section must still be able to hold the body.
    validate_capacity(head, *start);
    // Only a compact head says where the body ends; for the others check_tail compares the start
    // with the fields' end after the walk.
    if (head.compact() && *start != body_end(head)) {
        throw_corrupt("the metadata section does not follow the body");
    }
    // The end excludes any trailer, and the content stays empty until read_content fills it.
    return {*start, footer + kBodyWordBytes, {}};
}

// A footer within a few bits of its tag is damage only when its head word
// confirms the section: otherwise it is a body word like any other.
bool damaged_footer_confirmed(const ContainerHead& head, const ContainerBytes& container,
                              std::uint64_t footer, const Word& word) {
    // The length comes from a word that may be plain body data, so an impossible one means no
    // section here and is not an error.
    const auto start = head_word_at(head, footer, length_of(word));
    if (!start) return false;
    const Word head_word = read_word(container, *start);
    return exact(head_word, kSectionHeadTag) && length_of(head_word) == length_of(word);
}

// The word at `fields_end` starts a section, or a damaged one, that was
// not found from the end.
[[noreturn]] void throw_lost_section(const ContainerBytes& container, std::uint64_t fields_end,
                                     const Word& word) {
    const std::uint32_t length = length_of(word);
    // The caller saw a tag within a few bits of the head tag; if it is not exact, the length
    // beside it is not used to look further.
    if (!exact(word, kSectionHeadTag)) throw_corrupt("the metadata section is damaged");
    if (length > kMetadataMostBytes) {
        throw_corrupt("the metadata section of " + std::to_string(length) +
                      " bytes is above its limit of " + std::to_string(kMetadataMostBytes));
    }
    // Goes forward as the writer did: a head word at 40 with 5 bytes of content puts the footer at
    // 40 + 8 + 8 = 56.
    const std::uint64_t footer = fields_end + kBodyWordBytes + padded(length);
    if (footer + kBodyWordBytes > container.size()) {
        throw_corrupt("the metadata section reaches past the end of the container");
    }
    const Word footer_word = read_word(container, footer);
    // An intact footer here was not seen from the end, so the section itself is whole and
    // something other than a lone trailer comes after it.
    if (exact(footer_word, kSectionFootTag) && length_of(footer_word) == length) {
        throw_corrupt("data follows the metadata section");
    }
    throw_corrupt("the metadata section is damaged");
}

// Refuses a word at `fields_end` that starts a section not found from the
// end.
void refuse_lost_section(const ContainerBytes& container, std::uint64_t fields_end) {
    // With no whole word left after the fields there is nothing to inspect, and reading one would
    // pass the container's end.
    if (container.size() < fields_end + kBodyWordBytes) return;
    const Word word = read_word(container, fields_end);
    if (near(word, kSectionHeadTag)) throw_lost_section(container, fields_end, word);
}

// `length` must be the one section_at has accepted, which bounds the allocation by
// kMetadataMostBytes. Content and padding come in one read, and the section receives the content
// only after its padding has proved to be zero.
void read_content(const ContainerBytes& container, std::uint32_t length, MetadataSection& section) {
    std::vector<std::uint8_t> padded_content(static_cast<std::size_t>(padded(length)));
    container.read(section.start + kBodyWordBytes, padded_content);
    if (std::any_of(padded_content.begin() + length, padded_content.end(),
                    [](std::uint8_t b) { return b != 0; })) {
        throw_corrupt("the metadata section's padding is not zero");
    }
    padded_content.resize(length);
    section.content = std::move(padded_content);
}

}  // namespace

void MemoryBytes::read(std::uint64_t offset, std::span<std::uint8_t> out) const {
    // Subtracting from the size, once the offset is known to lie within it, avoids the overflow
    // that offset + out.size() could have.
    if (offset > bytes_.size() || out.size() > bytes_.size() - offset) {
        throw std::logic_error("a read past the container's end");
    }
    const auto from = bytes_.subspan(static_cast<std::size_t>(offset), out.size());
    std::copy(from.begin(), from.end(), out.begin());
}

std::optional<MetadataSection> find_section(const ContainerHead& head,
                                            const ContainerBytes& container, bool with_content) {
    const std::uint64_t size = container.size();
    // Too short for a head word and a footer; past this point, stepping back two words from the
    // end stays within the container and after the header.
    if (size < head.size() + 2 * kBodyWordBytes) {
        if (head.compact()) refuse_lost_section(container, body_end(head));
        return std::nullopt;
    }
    const Word last = read_word(container, size - kBodyWordBytes);
    // A trailer tag with a few wrong bits still counts as a trailer here, so the footer before it
    // is found and the damage can be reported below.
    const bool after_trailer = near(last, kTrailerTag);
    // In a container of 96 bytes the footer is expected at 80 when a trailer follows it, and at 88
    // otherwise.
    const std::uint64_t footer = size - (after_trailer ? 2 : 1) * kBodyWordBytes;
    const Word word = footer >= head.size() ? read_word(container, footer) : Word{};
    std::optional<MetadataSection> section;
    if (footer >= head.size() && exact(word, kSectionFootTag)) {
        section = section_at(head, container, footer, length_of(word));
    } else if (footer >= head.size() && near(word, kSectionFootTag) &&
               damaged_footer_confirmed(head, container, footer, word)) {
        throw_corrupt("the metadata section's footer is damaged");
    }
    if (!section) {
        if (head.compact()) refuse_lost_section(container, body_end(head));
        return std::nullopt;
    }
    // Reported only once a section is found: without one, a word resembling the trailer's tag may
    // be ordinary body data.
    if (!exact(last, kTrailerTag) && after_trailer)
        throw_corrupt("the checksum trailer is damaged");
    if (with_content) read_content(container, length_of(word), *section);
    return section;
}

bool check_tail(std::span<const std::uint8_t> container, const ContainerHead& head,
                std::uint64_t fields_end, ChecksumPolicy policy) {
    // Returns before anything is read, so this policy does not report even a damaged section.
    if (policy == ChecksumPolicy::ignore) return false;
    const MemoryBytes bytes(container);
    // A section takes two words at least: with less after the fields, the
    // last word is a body word or the trailer, whatever it looks like.
    const bool room = container.size() >= fields_end + 2 * kBodyWordBytes;
    const auto section = room ? find_section(head, bytes, false) : std::nullopt;
    if (!section) {
        // Needed for heads that do not record their body's end, where find_section could not look
        // for a lost section; here the walk has supplied the offset.
        refuse_lost_section(bytes, fields_end);
        // Trailers are located from byte 20, where the header word counts
        // as body.
        return check_seal(container, static_cast<std::size_t>(fields_end - kHeaderSize), policy);
    }
    if (section->start != fields_end) {
        throw_corrupt("the metadata section does not follow the body");
    }
    // The section's end stands in for the fields' end, so the trailer is looked for behind the
    // section.
    return check_seal(container, static_cast<std::size_t>(section->end - kHeaderSize), policy);
}

void check_content_size(std::size_t bytes) {
    if (bytes > kMetadataMostBytes) {
        throw std::invalid_argument("Metadata of " + std::to_string(bytes) +
                                    " bytes is above the limit of " +
                                    std::to_string(kMetadataMostBytes) + " bytes");
    }
}

void append_section(std::vector<std::uint8_t>& container, std::span<const std::uint8_t> content) {
    // Comes first so that the cast to 32 bits loses nothing and a refused content leaves the
    // container untouched.
    check_content_size(content.size());
    const auto length = static_cast<std::uint32_t>(content.size());
    const std::size_t at = container.size();
    // The added bytes are zero, which provides the padding read_content insists on; 13 bytes of
    // content add 8 + 16 + 8 = 32. Resizing may move the storage, so the pointers are taken
    // afterwards and `content` must not view this container.
    container.resize(at + 2 * kBodyWordBytes + static_cast<std::size_t>(padded(length)));
    std::uint8_t* const head_word = container.data() + at;
    store_le32(head_word, length);
    std::copy(kSectionHeadTag.begin(), kSectionHeadTag.end(), head_word + 4);
    std::copy(content.begin(), content.end(), head_word + kBodyWordBytes);
    std::uint8_t* const footer = container.data() + container.size() - kBodyWordBytes;
    store_le32(footer, length);
    std::copy(kSectionFootTag.begin(), kSectionFootTag.end(), footer + 4);
}

}  // namespace korvane::container
