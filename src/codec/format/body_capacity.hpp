// What a header lets a body be, before any of the body is read: the most
// bytes a reader can need, and which headers no writer produces.
#pragma once

#include <cstdint>

#include "codec/format/header.hpp"

namespace korvane {

// Words a reader looks at past the word holding the last field: the
// checksum trailer, and one more that tells whether anything follows it.
inline constexpr std::uint64_t kWordsPastFields = 2;

// The most container bytes (header included) any reader needs for
// `header`: the largest body whose fields the header's widths and shape
// permit, plus kWordsPastFields words. Whatever lies beyond never changes a
// result, so readers of files and streams stop there: a small mask followed
// by gigabytes costs only the small mask. Saturates at UINT64_MAX for
// headers whose bound does not fit; always 20 + 8n otherwise. For version 2
// (value_type.hpp), whose value type lies past the 20 bytes, it counts the
// header word and palette entries of the widest type. Accepts any
// header: one whose fields cannot be read at all (a width above 64, no
// pixels) needs no body.
std::uint64_t container_read_bound(const Header& header) noexcept;

// container_read_bound once the value type is known: palette entries of
// `palette_entry_bits` each.
std::uint64_t container_read_bound(const Header& header, unsigned palette_entry_bits) noexcept;

// Cheap checks run before the output is allocated: throws
// std::invalid_argument ("Data is corrupt: ...") when no body of
// `body_size` bytes can be consistent with `header`, so that a small
// corrupt container never makes a reader allocate a huge output first.
// A header with no pixels always passes; nothing of it is decoded. For
// version 2 the body counts from byte 20, the value type's header word
// included, and palette entries are counted at their narrowest.
void validate_body_capacity(const Header& header, std::uint64_t body_size);

// validate_body_capacity once the value type is known:
// palette entries of `palette_entry_bits` each.
void validate_body_capacity(const Header& header, std::uint64_t body_size,
                            unsigned palette_entry_bits);

// Throws std::invalid_argument ("Data is corrupt: ...") for a header that no
// writer produces, although the length and header checks pass it: a field
// width above 64 bits, more palette entries than there are 8-bit values (in
// version 2, than there are pixels), and palette entries in a header
// without pixels. The package's readers
// apply it so that header(), labels() and verify() agree on such headers.
void validate_possible_header(const Header& header);

}  // namespace korvane
