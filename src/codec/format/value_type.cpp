/*
 * Turns the value-type code of a container into a ValueType and back, and derives byte width, sign
 * and name from that type. A reader runs validate_any_version_header first, then
 * container_value_type, which leaves it to wide_value_type to accept or refuse the code byte; a
 * writer calls write_value_type_word. Nothing here keeps state between calls.
 */
#include "codec/format/value_type.hpp"

#include <algorithm>
#include <cstdio>
#include <stdexcept>

namespace korvane {

namespace {

constexpr std::uint8_t kSignedBit = 0x80;

[[noreturn]] void throw_unknown_value_type(std::uint8_t code) {
    char hex[8];
    std::snprintf(hex, sizeof hex, "0x%02X", code);
    throw std::invalid_argument(std::string("Data is not a valid korvane file: value type code ") +
                                hex + " is unknown.");
}

}  // namespace

std::optional<ValueType> wide_value_type(std::uint8_t code) noexcept {
    // The enum has a fixed underlying type, so casting any byte to it is defined; 0x04, for one,
    // simply falls to the default.
    switch (static_cast<ValueType>(code)) {
        case ValueType::u16:
        case ValueType::u32:
        case ValueType::u64:
        case ValueType::i16:
        case ValueType::i32:
        case ValueType::i64:
            return static_cast<ValueType>(code);
        default:
            return std::nullopt;
    }
}

std::size_t value_bytes(ValueType type) noexcept {
    // Clearing the sign bit lets signed and unsigned types share a case: 0x83 becomes 3, hence 8
    // bytes.
    switch (static_cast<std::uint8_t>(type) & ~kSignedBit) {
        case 1:
            return 2;
        case 2:
            return 4;
        case 3:
            return 8;
        default:
            return 1;
    }
}

bool is_signed(ValueType type) noexcept {
    return (static_cast<std::uint8_t>(type) & kSignedBit) != 0;
}

const char* value_type_name(ValueType type) noexcept {
    switch (type) {
        case ValueType::u16:
            return "uint16";
        case ValueType::u32:
            return "uint32";
        case ValueType::u64:
            return "uint64";
        case ValueType::i16:
            return "int16";
        case ValueType::i32:
            return "int32";
        case ValueType::i64:
            return "int64";
        case ValueType::u8:
            break;
    }
    return "uint8";
}

void validate_any_version_header(const Header& header) {
    if (header.version == kWideVersion) {
        // The version is changed in a copy, so validate_header sees kVersion while the caller's
        // header keeps its 2.
        Header as_first_version = header;
        as_first_version.version = kVersion;
        validate_header(as_first_version);  // the magic, with its message
        return;
    }
    validate_header(header);
}

ValueType container_value_type(const Header& header, std::span<const std::uint8_t> container) {
    if (header.version != kWideVersion) return ValueType::u8;
    // Must precede subspan, whose behaviour is undefined when the range runs past the span.
    if (container.size() < kWideHeaderSize) throw std::invalid_argument(kHeaderMissingMessage);
    const auto word = container.subspan(kHeaderSize, kValueTypeWordSize);
    const std::optional<ValueType> type = wide_value_type(word[0]);
    if (!type) throw_unknown_value_type(word[0]);
    if (std::any_of(word.begin() + 1, word.end(), [](std::uint8_t b) { return b != 0; })) {
        throw std::invalid_argument(
            "Data is not a valid korvane file: reserved header bytes 21 to 27 are not zero.");
    }
    return *type;
}

void write_value_type_word(ValueType type,
                           std::span<std::uint8_t, kValueTypeWordSize> out) noexcept {
    // Zeros go in first, as filling afterwards would erase the code; container_value_type refuses
    // a word whose other bytes are not zero.
    std::fill(out.begin(), out.end(), std::uint8_t{0});
    out[0] = static_cast<std::uint8_t>(type);
}

}  // namespace korvane
