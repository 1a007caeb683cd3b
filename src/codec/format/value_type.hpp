// The value types of a mask, and the second container version that stores
// masks of values wider than a byte.
//
// A version-2 container is a version-1 container with three changes: byte 4
// holds 2; the 20 header bytes are followed by one more header word, the
// value-type code in byte 20 and zeros in bytes 21 to 27; and each palette
// entry takes as many bits as a value of that type (8 for int8 and bool,
// whose palettes list their values in the type's order). The body grammar is the
// same, so the header is 28 bytes and a container stays 4 more than a
// multiple of 8 bytes long: a version-1 reader passes its length check and
// refuses the container at its version check.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>

#include "codec/format/header.hpp"

namespace korvane {

// The one table of value-type codes, for every version that stores one
// (byte 20 of versions 2 and 3). The low bits are log2 of a value's bytes
// and bit 7 marks the signed types; bool lies outside that scheme, since
// its values are not the integers of their width. Version 1 stores no code:
// its values are u8's. Which version takes which code is
// value_type_for_version's table.
enum class ValueType : std::uint8_t {
    u8 = 0x00,
    u16 = 0x01,
    u32 = 0x02,
    u64 = 0x03,
    i8 = 0x80,
    i16 = 0x81,
    i32 = 0x82,
    i64 = 0x83,
    boolean = 0x40,  // values 0 and 1 only
};

inline constexpr std::uint8_t kWideVersion = 2;
// Masks of any value type stored for size (codec/api/ and
// codec/compact/): a 28-byte header and a body of its own.
inline constexpr std::uint8_t kCompactVersion = 3;
// The header word after the 20 bytes of version 1.
inline constexpr std::size_t kValueTypeWordSize = kBodyWordBytes;
inline constexpr std::size_t kWideHeaderSize = kHeaderSize + kValueTypeWordSize;
static_assert(kWideHeaderSize % kBodyWordBytes == kHeaderSize % kBodyWordBytes,
              "both versions must keep the same length rule");

// The value type `code` names in a container of `version`, or nullopt for
// a code that version does not store.
std::optional<ValueType> value_type_for_version(std::uint8_t version, std::uint8_t code) noexcept;

// The value type a version-2 code names, or nullopt for a code no writer
// uses (u8's 0 included).
std::optional<ValueType> wide_value_type(std::uint8_t code) noexcept;

// Bytes of one value: 1, 2, 4 or 8.
std::size_t value_bytes(ValueType type) noexcept;
// Bits of a palette entry of `type` in version 2: those of a value.
inline unsigned palette_entry_bits(ValueType type) noexcept {
    return static_cast<unsigned>(value_bytes(type) * 8);
}
bool is_signed(ValueType type) noexcept;
// NumPy's name of the type: "uint8", "int16", ...
const char* value_type_name(ValueType type) noexcept;

// Bytes of the header of a container of `header`'s version.
inline std::size_t header_size(const Header& header) noexcept {
    const bool has_header_word =
        header.version == kWideVersion || header.version == kCompactVersion;
    return has_header_word ? kWideHeaderSize : kHeaderSize;
}

// Bounds of a palette entry's width for a header whose value type is not
// known yet (it lies past the 20 bytes): exact for version 1, the narrowest
// (int8 and bool) and the widest type for version 2.
inline unsigned least_palette_entry_bits(const Header& /*header*/) noexcept {
    return kPaletteEntryBits;
}
inline unsigned most_palette_entry_bits(const Header& header) noexcept {
    return header.version == kWideVersion ? 64 : kPaletteEntryBits;
}

// The header checks of the package's readers, which read every version:
// the magic, then a version of 1, 2 or 3, with validate_header's messages.
void validate_any_version_header(const Header& header);

// The value type of a container whose first 20 bytes passed
// validate_any_version_header: u8 for version 1, else from the header word,
// which must lie within `container` ("Header is missing" otherwise) and
// name a type of the container's version; in version 2 its reserved bytes
// must be zero.
ValueType container_value_type(const Header& header, std::span<const std::uint8_t> container);

// The header word of a version-2 container of `type`.
void write_value_type_word(ValueType type,
                           std::span<std::uint8_t, kValueTypeWordSize> out) noexcept;

// Calls `visit(U{})` with the unsigned type as wide as `type`'s values.
template <class Visit>
decltype(auto) with_storage_type(ValueType type, Visit&& visit) {
    switch (value_bytes(type)) {
        case 2:
            return visit(std::uint16_t{});
        case 4:
            return visit(std::uint32_t{});
        case 8:
            return visit(std::uint64_t{});
        default:
            return visit(std::uint8_t{});
    }
}

// with_storage_type for a type of values wider than a byte: throws
// std::invalid_argument for the 1-byte types (u8 is stored as version 1,
// int8 and bool go through the 8-bit coders) and instantiates nothing for
// them.
template <class Visit>
decltype(auto) with_wide_storage_type(ValueType type, Visit&& visit) {
    if (value_bytes(type) == 1) {
        throw std::invalid_argument("1-byte masks are coded by the 8-bit coders");
    }
    return with_storage_type(type, [&](auto unsigned_value) {
        using U = decltype(unsigned_value);
        if constexpr (sizeof(U) == 1) {
            return visit(std::uint16_t{});  // not reached: refused above
        } else {
            return visit(U{});
        }
    });
}

}  // namespace korvane
