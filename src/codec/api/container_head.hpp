// What a container's header says, read once: the version, the value type,
// the header's size, where the body ends and where a trailer would lie.
//
// Three versions share the first 20 bytes (format/header.hpp). Version 1
// stores 8-bit masks and ends its header there; version 2 (wider values)
// and version 3 (compact bodies, any value type) add one header word whose
// byte 20 is a code of the one value-type table (format/value_type.hpp).
// Version 3 keeps the rest of that word for the body's length in words,
// and bytes 5 to 7, the field widths of the other versions, zero: its body
// describes itself. Every header is 20 + 8k bytes and every body whole
// words, so a container of any version passes an older reader's length
// check and reaches its version check.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "codec/format/header.hpp"
#include "codec/format/integrity.hpp"
#include "codec/format/value_type.hpp"

namespace korvane::container {

// The most header bytes a reader needs before it knows the version: the
// header of versions 2 and 3.
inline constexpr std::size_t kLongestHeader = kWideHeaderSize;
// Version 3's body length: bytes 21 to 27, the header word after its code.
inline constexpr std::size_t kBodyWordsOffset = kHeaderSize + 1;
inline constexpr unsigned kBodyWordsBits = 56;
inline constexpr std::uint64_t kMostBodyWords = (std::uint64_t{1} << kBodyWordsBits) - 1;

// A validated header and what follows from its version.
struct ContainerHead {
    Header header{};
    ValueType value_type = ValueType::u8;
    // Version 3: the body's length in words, as recorded. 0 otherwise.
    std::uint64_t body_words = 0;

    bool compact() const noexcept { return header.version == kCompactVersion; }
    // Header bytes, the word after the first 20 included.
    std::size_t size() const noexcept;
};

// Which versions a reader takes. The fixed module's readers know version 1
// only; the package's know them all.
enum class Versions { first_only, all };

// The header checks that follow the length rule, on the first bytes of a
// container: the magic, the version, then for versions 2 and 3 the header
// word, which must lie within `start` ("Header is missing" otherwise): a
// code of the version's value types, and zeros where the version keeps
// them (bytes 21 to 27 of version 2, bytes 5 to 7 of version 3). Reads no
// byte past the header.
ContainerHead check_head(std::span<const std::uint8_t> start, Versions versions);

// The length rule on the whole container, then check_head.
ContainerHead validate_head(std::span<const std::uint8_t> container, Versions versions);

// The most container bytes (header included) any reader needs: for
// versions 1 and 2 the largest body the widths and shape permit (palette
// entries as wide as the value type), for version 3 the recorded body; then
// the largest metadata section, a trailer and one more word that shows
// whether anything follows it. Saturates at UINT64_MAX.
std::uint64_t read_bound(const ContainerHead& head) noexcept;

// read_bound of a stream that begins with `start`: its first
// kLongestHeader bytes, or all of it if shorter. A start that is refused
// whatever follows gives its own header's length, at most kLongestHeader.
std::uint64_t read_bound_of_start(std::span<const std::uint8_t> start) noexcept;

// Throws std::invalid_argument ("Data is corrupt: ...") for headers that
// no writer produces, although the header checks pass them
// (validate_possible_header for versions 1 and 2; for version 3 more
// palette entries than pixels, and a palette or a body for a mask without
// pixels, or none for one with pixels; in versions 2 and 3 more palette
// entries than an int8 or bool mask has values).
void validate_possible_head(const ContainerHead& head);

// Throws std::invalid_argument ("Data is corrupt: ...") when no container of
// `length` bytes with this header can hold its mask: for versions 1 and 2
// validate_body_capacity, for version 3 a recorded body longer than the
// bytes after the header.
void validate_capacity(const ContainerHead& head, std::uint64_t length);

// The body of `container`: for version 3 exactly the recorded body (a
// container cut shorter is corrupt), otherwise everything after the
// header, trailer included.
std::span<const std::uint8_t> body_of(std::span<const std::uint8_t> container,
                                      const ContainerHead& head);

// Applies `policy` to the metadata section and the trailer of a container
// whose body's fields end `fields_end` bytes into the body (whole words):
// for version 3 the end of the recorded body. Returns whether a checksum
// was verified (check_tail in metadata_section.hpp).
bool check_trailer(std::span<const std::uint8_t> container, const ContainerHead& head,
                   std::size_t fields_end, ChecksumPolicy policy);

// The header bytes of a version-3 container.
void write_compact_head(const ContainerHead& head,
                        std::span<std::uint8_t, kLongestHeader> out) noexcept;

}  // namespace korvane::container

namespace korvane {
using container::ContainerHead;
}  // namespace korvane
