// The optional integrity trailer of a container ("sealed" containers).
//
// A sealed container carries one extra 8-byte word right after the word
// that holds the last field of its body:
//
//   bytes 0-3  CRC-32C of every container byte before the trailer (header,
//              palette, rows and padding), little-endian
//   bytes 4-7  kTrailerTag
//
// The length stays 20 + 8n, and readers that ignore words after the last
// field decode a sealed container unchanged. Whether a container is sealed
// follows from its structure alone: exactly one word after the fields, and
// that word carries the tag. Readers that check seals refuse the near
// misses that damage makes of a sealed container, so that damage never
// switches the check off: a first word after the fields whose tag is within
// two bits of kTrailerTag, and a tagged word with further words after it.
// Anything else is an unsealed container whose trailing words, if any,
// mean nothing.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "codec/format/header.hpp"

namespace korvane {

inline constexpr std::size_t kTrailerSize = kBodyWordBytes;
// Any value works as long as its last byte is not zero: padding is zero, so
// a zeroed (torn) tail can never pass for a trailer.
inline constexpr std::array<std::uint8_t, 4> kTrailerTag = {'C', '3', '2', 'C'};
static_assert(kTrailerTag.back() != 0, "a zeroed tail must never read as a trailer");
static_assert(sizeof(std::uint32_t) + kTrailerTag.size() == kTrailerSize);

// A tag this close to another (in bits of its four bytes) is that tag
// damaged, not chance: two flipped bits are far likelier than random bytes
// landing so near (about 1 in 8 million).
inline constexpr int kDamagedTagBits = 2;

// The bits in which two four-byte tags differ.
int tag_bit_distance(std::span<const std::uint8_t, 4> tag,
                     const std::array<std::uint8_t, 4>& reference) noexcept;

enum class ChecksumPolicy {
    ignore,             // trailing words mean nothing (the fixed module's readers)
    verify_if_present,  // a sealed container must match its checksum
    require,            // and an unsealed one is refused
};

// Appends the trailer to a complete container (header and body).
void seal_container(std::vector<std::uint8_t>& container);

// Whether `container` is sealed, given the number of body bytes that hold
// its fields (whole words, as the run walker reports them). Reads only the
// last word.
bool is_sealed(std::span<const std::uint8_t> container, std::size_t fields_end) noexcept;

// Whether the first word after the fields carries the tag or a near miss
// of it: what makes check_seal refuse a container it does not call sealed.
bool looks_like_trailer(std::span<const std::uint8_t> container, std::size_t fields_end) noexcept;

// Applies `policy` to a container whose fields end `fields_end` bytes into
// the body. Returns whether a checksum was verified. Unless `policy` is
// `ignore`, throws std::invalid_argument ("Data is corrupt: ...") when a
// sealed container's checksum does not match, when the trailer is damaged
// or followed by further words (see above), and when `policy` requires a
// seal that is absent.
bool check_seal(std::span<const std::uint8_t> container, std::size_t fields_end,
                ChecksumPolicy policy);

}  // namespace korvane
