/*
 * Converts the 20-byte header to and from its struct and holds the two basic checks. Parsing
 * accepts any field values, so validate_header runs on its result, while validate_buffer_size
 * needs only the length.
 */
#include "codec/format/header.hpp"

#include <stdexcept>

#include "codec/format/little_endian.hpp"

namespace korvane {

Header parse_header(std::span<const std::uint8_t, kHeaderSize> bytes) noexcept {
    Header header{};
    header.magic = load_le32(bytes.data());
    header.version = bytes[4];
    header.symbol_bit_width = bytes[5];
    header.count_bit_width = bytes[6];
    header.line_count_bit_width = bytes[7];
    header.unique_symbols_count = load_le32(bytes.data() + 8);
    header.mask_height = load_le32(bytes.data() + 12);
    header.mask_width = load_le32(bytes.data() + 16);
    return header;
}

void serialize_header(const Header& header, std::span<std::uint8_t, kHeaderSize> out) noexcept {
    store_le32(out.data(), header.magic);
    out[4] = header.version;
    out[5] = header.symbol_bit_width;
    out[6] = header.count_bit_width;
    out[7] = header.line_count_bit_width;
    store_le32(out.data() + 8, header.unique_symbols_count);
    store_le32(out.data() + 12, header.mask_height);
    store_le32(out.data() + 16, header.mask_width);
}

void validate_buffer_size(std::uint64_t length) {
    // Must come before the subtraction below, which is unsigned: a length of 12 would wrap to 2^64
    // - 8, a multiple of 8, and pass as aligned.
    if (length < kHeaderSize) {
        throw std::invalid_argument(kHeaderMissingMessage);
    }
    // A bare header of 20 bytes passes, as does 28; 24 does not.
    if ((length - kHeaderSize) % kBodyWordBytes != 0) {
        throw std::invalid_argument("Data is not aligned.");
    }
}

void validate_header(const Header& header) {
    if (header.magic != kMagic) {
        throw std::invalid_argument("File is not a valid korvane file.");
    }
    // Accepts kVersion alone, so a version 2 header is refused here.
    if (header.version != kVersion) {
        throw std::invalid_argument("This file was created with a different version of korvane.");
    }
}

}  // namespace korvane
