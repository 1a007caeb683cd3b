/*
 * Appends a checksum trailer to a container and verifies it on reading. seal_container stores the
 * CRC-32C of everything before the trailer, followed by a tag; check_seal asks is_sealed whether
 * such a trailer directly follows the fields, and only then recomputes the checksum over the same
 * bytes.
 */
#include "codec/integrity.hpp"

#include <algorithm>
#include <stdexcept>

#include "codec/corrupt_data.hpp"
#include "codec/crc32c.hpp"
#include "codec/little_endian.hpp"

namespace korvane {

namespace {

constexpr std::size_t kChecksumBytes = sizeof(std::uint32_t);

}  // namespace

void seal_container(std::vector<std::uint8_t>& container) {
    // Computed before the resize, so the trailer is not covered; data() is taken after it, since
    // growing may move the buffer.
    const std::uint32_t checksum = crc32c(container);
    const std::size_t at = container.size();
    container.resize(at + kTrailerSize);
    store_le32(container.data() + at, checksum);
    std::copy(kTrailerTag.begin(), kTrailerTag.end(), container.data() + at + kChecksumBytes);
}

bool is_sealed(std::span<const std::uint8_t> container, std::size_t fields_end) noexcept {
    if (container.size() < kHeaderSize) return false;
    const std::size_t body_size = container.size() - kHeaderSize;
    // fields_end counts from the end of the header. Testing it against body_size first keeps the
    // unsigned subtraction from wrapping.
    if (fields_end > body_size || body_size - fields_end != kTrailerSize) return false;
    const auto tag = container.last(kTrailerTag.size());
    return std::equal(tag.begin(), tag.end(), kTrailerTag.begin());
}

bool check_seal(std::span<const std::uint8_t> container, std::size_t fields_end,
                ChecksumPolicy policy) {
    // A false result means that nothing was verified, whether by policy or for want of a trailer.
    if (policy == ChecksumPolicy::ignore) return false;
    if (!is_sealed(container, fields_end)) {
        if (policy == ChecksumPolicy::require) {
            throw std::invalid_argument("Data has no checksum, but one is required.");
        }
        return false;
    }
    const auto covered = container.first(container.size() - kTrailerSize);
    const std::uint32_t stored = load_le32(container.data() + covered.size());
    if (crc32c(covered) != stored) throw_corrupt("the checksum does not match the contents");
    return true;
}

}  // namespace korvane
