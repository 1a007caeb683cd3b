/*
 * Maps the value-type byte of a container to a type, its width and its signedness, and checks the
 * header fields around it. One table decides which version may store which code; the code lookup
 * and the type names both go through it. A reader first runs validate_any_version_header on the 20
 * header bytes, then container_value_type, which looks at the word after them only for versions 2
 * and 3.
 */
#include "codec/format/value_type.hpp"

#include <algorithm>
#include <cstdio>
#include <stdexcept>

namespace korvane {

namespace {

constexpr std::uint8_t kSignedBit = 0x80;
// log2 of a value's bytes, in the codes of integer types.
constexpr std::uint8_t kLogBytesBits = 0x03;

[[noreturn]] void throw_unknown_value_type(std::uint8_t code) {
    char hex[8];
    std::snprintf(hex, sizeof hex, "0x%02X", code);
    throw std::invalid_argument(std::string("Data is not a valid korvane file: value type code ") +
                                hex + " is unknown.");
}

}  // namespace

namespace {

// Which versions store each code; version 1 stores none, its values being
// u8's.
struct ValueTypeRow {
    ValueType type;
    const char* name;
    bool in_wide;     // version 2
    bool in_compact;  // version 3
};

// u8 is the one type version 2 refuses, so code 0 is an error there while version 3 accepts it.
constexpr ValueTypeRow kValueTypes[] = {
    {ValueType::u8, "uint8", false, true},    {ValueType::u16, "uint16", true, true},
    {ValueType::u32, "uint32", true, true},   {ValueType::u64, "uint64", true, true},
    {ValueType::i8, "int8", true, true},      {ValueType::i16, "int16", true, true},
    {ValueType::i32, "int32", true, true},    {ValueType::i64, "int64", true, true},
    {ValueType::boolean, "bool", true, true},
};

const ValueTypeRow* row_of(ValueType type) noexcept {
    for (const ValueTypeRow& row : kValueTypes) {
        if (row.type == type) return &row;
    }
    return nullptr;
}

}  // namespace

std::optional<ValueType> value_type_for_version(std::uint8_t version, std::uint8_t code) noexcept {
    // The enum has a fixed underlying type, so casting any byte is well defined; a code without a
    // row, such as 0x04, ends as nullopt.
    const ValueTypeRow* row = row_of(static_cast<ValueType>(code));
    if (row == nullptr) return std::nullopt;
    const bool stored = (version == kWideVersion && row->in_wide) ||
                        (version == kCompactVersion && row->in_compact);
    return stored ? std::optional(row->type) : std::nullopt;
}

std::optional<ValueType> wide_value_type(std::uint8_t code) noexcept {
    return value_type_for_version(kWideVersion, code);
}

std::size_t value_bytes(ValueType type) noexcept {
    if (type == ValueType::boolean) return 1;
    // The low two bits are the exponent: for i16, 0x81 & 0x03 is 1, and 1 << 1 gives 2 bytes.
    return std::size_t{1} << (static_cast<std::uint8_t>(type) & kLogBytesBits);
}

bool is_signed(ValueType type) noexcept {
    return (static_cast<std::uint8_t>(type) & kSignedBit) != 0;
}

const char* value_type_name(ValueType type) noexcept {
    const ValueTypeRow* row = row_of(type);
    return row != nullptr ? row->name : "uint8";
}

void validate_any_version_header(const Header& header) {
    if (header.version == kWideVersion || header.version == kCompactVersion) {
        Header as_first_version = header;
        // The copy poses as version 1 so that validate_header does not refuse a version of 2 or 3;
        // the caller's header keeps its own.
        as_first_version.version = kVersion;
        validate_header(as_first_version);  // the magic, with its message
        return;
    }
    validate_header(header);
}

ValueType container_value_type(const Header& header, std::span<const std::uint8_t> container) {
    if (header.version != kWideVersion && header.version != kCompactVersion) return ValueType::u8;
    // Has to come before subspan, whose behaviour is undefined when the range runs past the
    // container.
    if (container.size() < kWideHeaderSize) throw std::invalid_argument(kHeaderMissingMessage);
    const auto word = container.subspan(kHeaderSize, kValueTypeWordSize);
    const std::optional<ValueType> type = value_type_for_version(header.version, word[0]);
    if (!type) throw_unknown_value_type(word[0]);
    // Version 3 keeps its body's length in the rest of the word.
    if (header.version == kWideVersion &&
        std::any_of(word.begin() + 1, word.end(), [](std::uint8_t b) { return b != 0; })) {
        throw std::invalid_argument(
            "Data is not a valid korvane file: reserved header bytes 21 to 27 are not zero.");
    }
    return *type;
}

void write_value_type_word(ValueType type,
                           std::span<std::uint8_t, kValueTypeWordSize> out) noexcept {
    // Clearing the word first leaves its last seven bytes zero, as container_value_type demands of
    // version 2.
    std::fill(out.begin(), out.end(), std::uint8_t{0});
    out[0] = static_cast<std::uint8_t>(type);
}

}  // namespace korvane
