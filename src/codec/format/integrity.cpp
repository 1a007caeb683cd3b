/*
 * Writes and checks the checksum word that may follow a container's fields. Sealing appends it;
 * the readers locate it from the end of the fields, an offset counted from the start of the body
 * and not of the container. One classifier sorts the word found there into absent, tagged or
 * damaged, and the policy check turns that into a refusal, an unsealed answer or a checksum
 * comparison.
 */
#include "codec/format/integrity.hpp"

#include <algorithm>
#include <bit>
#include <stdexcept>

#include "codec/format/corrupt_data.hpp"
#include "codec/format/crc32c.hpp"
#include "codec/format/little_endian.hpp"

namespace korvane {

namespace {

constexpr std::size_t kChecksumBytes = sizeof(std::uint32_t);
// What the first word after the fields says about a seal. Reads that word
// once, so a container that changes under the reader gets one answer.
enum class TrailerWord { absent, tagged, damaged };

TrailerWord trailer_word(std::span<const std::uint8_t> container, std::size_t fields_end) noexcept {
    if (container.size() < kHeaderSize) return TrailerWord::absent;
    const std::size_t body_size = container.size() - kHeaderSize;
    // Testing the offset first keeps the subtraction from wrapping when the fields are said to end
    // past the body.
    if (fields_end > body_size || body_size - fields_end < kTrailerSize) {
        return TrailerWord::absent;
    }
    std::array<std::uint8_t, kTrailerTag.size()> tag{};
    const auto stored = container.subspan(kHeaderSize + fields_end + kChecksumBytes, tag.size());
    std::copy(stored.begin(), stored.end(), tag.begin());
    const int differing = tag_bit_distance(tag, kTrailerTag);
    if (differing == 0) return TrailerWord::tagged;
    // A stored "C32B" differs from the tag in one bit and counts as damaged; four zero bytes
    // differ in 13 and count as absent.
    return differing <= kDamagedTagBits ? TrailerWord::damaged : TrailerWord::absent;
}

}  // namespace

int tag_bit_distance(std::span<const std::uint8_t, 4> tag,
                     const std::array<std::uint8_t, 4>& reference) noexcept {
    int differing = 0;
    for (std::size_t i = 0; i < reference.size(); ++i) {
        // The xor promotes to int, and popcount takes only unsigned types, hence the cast.
        differing += std::popcount(static_cast<std::uint8_t>(tag[i] ^ reference[i]));
    }
    return differing;
}

void seal_container(std::vector<std::uint8_t>& container) {
    // The checksum must be taken before the resize, or it would cover the trailer's own bytes. The
    // data pointer is fetched after it, since growing may move the storage. A 36-byte container
    // becomes 44 bytes, with the checksum at 36 and the tag at 40.
    const std::uint32_t checksum = crc32c(container);
    const std::size_t at = container.size();
    container.resize(at + kTrailerSize);
    store_le32(container.data() + at, checksum);
    std::copy(kTrailerTag.begin(), kTrailerTag.end(), container.data() + at + kChecksumBytes);
}

bool is_sealed(std::span<const std::uint8_t> container, std::size_t fields_end) noexcept {
    if (container.size() < kHeaderSize) return false;
    const std::size_t body_size = container.size() - kHeaderSize;
    // Exactly one word must remain, so a tagged word with more words behind it is not sealed here,
    // though looks_like_trailer still reports it.
    if (fields_end > body_size || body_size - fields_end != kTrailerSize) return false;
    const auto tag = container.last(kTrailerTag.size());
    return std::equal(tag.begin(), tag.end(), kTrailerTag.begin());
}

bool looks_like_trailer(std::span<const std::uint8_t> container, std::size_t fields_end) noexcept {
    return trailer_word(container, fields_end) != TrailerWord::absent;
}

bool check_seal(std::span<const std::uint8_t> container, std::size_t fields_end,
                ChecksumPolicy policy) {
    // Returns before the container is looked at, so even a damaged trailer passes under this
    // policy.
    if (policy == ChecksumPolicy::ignore) return false;
    const TrailerWord word = trailer_word(container, fields_end);
    // A bit flip in the tag, or words appended after the trailer, must not
    // quietly turn the checksum off.
    if (word == TrailerWord::damaged) throw_corrupt("the checksum trailer is damaged");
    // A tagged word implies that the header, the fields and one trailer fit, so these subtractions
    // cannot wrap.
    if (word == TrailerWord::tagged &&
        container.size() - kHeaderSize - fields_end != kTrailerSize) {
        throw_corrupt("data follows the checksum trailer");
    }
    if (word != TrailerWord::tagged) {
        if (policy == ChecksumPolicy::require) {
            throw std::invalid_argument("Data has no checksum, but one is required.");
        }
        return false;
    }
    // The trailer is now known to be the last 8 bytes, so the covered length is also the offset of
    // the stored checksum.
    const auto covered = container.first(container.size() - kTrailerSize);
    const std::uint32_t stored = load_le32(container.data() + covered.size());
    if (crc32c(covered) != stored) throw_corrupt("the checksum does not match the contents");
    return true;
}

}  // namespace korvane
