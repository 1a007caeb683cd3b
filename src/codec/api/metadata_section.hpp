// The metadata section: what a container says about its mask besides the
// pixels (colours, names, spacing), between the body and the trailer.
//
//   head word     bytes 0-3 the content's length L, little-endian;
//                 bytes 4-7 kSectionHeadTag
//   content       L bytes (UTF-8 JSON, the package's business), then zero
//                 bytes to a whole word
//   footer word   bytes 0-3 L again; bytes 4-7 kSectionFootTag
//
// It directly follows the word holding the body's last field (for version
// 3 the recorded body), and only the checksum trailer may follow it, so
// its footer is the container's last word or the one before the trailer:
// readers find it from the end, without walking the body. Readers that
// ignore the words after the last field decode such a container unchanged.
// Both tags lie more than kDamagedTagBits * 2 bits from each other and from
// the trailer's, so no damaged tag reads as another.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "codec/api/container_head.hpp"

namespace korvane::container {

inline constexpr std::array<std::uint8_t, 4> kSectionHeadTag = {'M', 'E', 'T', 'A'};
inline constexpr std::array<std::uint8_t, 4> kSectionFootTag = {'A', 'T', 'E', 'M'};
// Colours and names for every value of a 16-bit mask take about 4 MiB; the
// limit leaves room for that and keeps what a reader holds of a hostile
// file's section small next to a mask.
inline constexpr std::uint32_t kMetadataMostBytes = std::uint32_t{1} << 24;
// The most bytes a section takes: its two words and the padded content.
inline constexpr std::uint64_t kSectionMostBytes = 2 * kBodyWordBytes + kMetadataMostBytes;

// A container's bytes read at offsets, from memory or from a file. Each
// byte is read once by the section's reader, so a container that changes
// meanwhile gets one answer.
class ContainerBytes {
public:
    virtual ~ContainerBytes() = default;
    // The container's length (for a file, as far as its readers read).
    virtual std::uint64_t size() const = 0;
    // Fills `out` with the bytes from `offset`; offset + out.size() <= size().
    virtual void read(std::uint64_t offset, std::span<std::uint8_t> out) const = 0;
};

class MemoryBytes final : public ContainerBytes {
public:
    explicit MemoryBytes(std::span<const std::uint8_t> bytes) noexcept : bytes_(bytes) {}
    std::uint64_t size() const override { return bytes_.size(); }
    void read(std::uint64_t offset, std::span<std::uint8_t> out) const override;

private:
    std::span<const std::uint8_t> bytes_;
};

struct MetadataSection {
    std::uint64_t start = 0;            // the head word's offset in the container
    std::uint64_t end = 0;              // just past the footer
    std::vector<std::uint8_t> content;  // with_content only
};

// The section of the container, found from its end: its last word, or the
// one before a trailer, is the footer. Returns nothing when the end holds
// no footer. Throws std::invalid_argument ("Data is corrupt: ...") when it
// holds one that disagrees with its head word, reaches past the body's
// start or its limit, leaves non-zero padding, or that is damaged while
// its head word confirms the section; and for version 3, whose body's end
// is recorded, when the section does not start there or a damaged section
// does. Reads the last two words and the section's two words, and its
// content when `with_content`.
std::optional<MetadataSection> find_section(const ContainerHead& head,
                                            const ContainerBytes& container, bool with_content);

// The trailer rules for a container whose body's fields end at
// `fields_end` (an offset in the container): a section there is found from
// the end and must start at the fields' end, then the trailer is checked
// after it (check_seal). A word at the fields' end within kDamagedTagBits
// of kSectionHeadTag that starts no section is damage. Returns whether a
// checksum was verified; looks at nothing under ChecksumPolicy::ignore.
bool check_tail(std::span<const std::uint8_t> container, const ContainerHead& head,
                std::uint64_t fields_end, ChecksumPolicy policy);

// Throws std::invalid_argument when a section cannot hold `bytes` of
// content: above kMetadataMostBytes.
void check_content_size(std::size_t bytes);

// Appends a section holding `content` (check_content_size) to a container
// without a trailer.
void append_section(std::vector<std::uint8_t>& container, std::span<const std::uint8_t> content);

}  // namespace korvane::container
