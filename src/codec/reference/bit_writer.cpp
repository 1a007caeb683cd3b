/*
 * Checks fields before packing them and manages the byte buffer behind the stream. The buffer's
 * size is its capacity, while size_ marks where the next word goes, so growth leaves zeroed slack
 * past size_ until finish() trims it.
 */
#include "codec/reference/bit_writer.hpp"

#include <algorithm>
#include <stdexcept>
#include <string>

#include "codec/format/header.hpp"

namespace korvane {

BitWriter::BitWriter(std::vector<std::uint8_t> prefix)
    : bytes_(std::move(prefix)), size_(bytes_.size()) {}

void BitWriter::reserve_bits(std::uint64_t bits) {
    // The extra word leaves room for a partial one: 70 bits give 70 / 64 + 1 = 2 words, 16 bytes.
    const std::uint64_t words = bits / 64 + 1;
    bytes_.resize(size_ + static_cast<std::size_t>(words) * 8);
}

void BitWriter::add_integer(std::uint64_t value, std::int32_t value_bits) {
    if (value_bits > static_cast<std::int32_t>(kMaxFieldBits)) {
        throw std::invalid_argument("value_bits must be less than or equal to 64, got " +
                                    std::to_string(value_bits));
    }
    if (value_bits < 0) {
        throw std::invalid_argument("value_bits must not be negative, got " +
                                    std::to_string(value_bits));
    }
    // Both range checks come first because shifting by a negative count or by 64 is undefined.
    // With width 3, 7 >> 3 is 0 and passes, while 8 >> 3 is 1 and throws; width 0 accepts only 0.
    if (value_bits < static_cast<std::int32_t>(kMaxFieldBits) && (value >> value_bits) != 0) {
        throw std::invalid_argument("Value " + std::to_string(value) + " does not fit in " +
                                    std::to_string(value_bits) + " bits.");
    }
    put(value, static_cast<unsigned>(value_bits));
}

void BitWriter::grow() {
    // Doubling keeps appends amortised constant when no reservation was made.
    constexpr std::size_t kFirstCapacity = 64;
    // The minimum lets an empty buffer grow, and either branch adds at least the 8 bytes
    // store_word() needs.
    bytes_.resize(std::max(kFirstCapacity, bytes_.size() * 2));
}

std::vector<std::uint8_t> BitWriter::finish() {
    if (used_bits_ > 0) {
        // Bits above used_bits_ are still zero, which is the padding.
        store_word(accumulator_);
        accumulator_ = 0;
        used_bits_ = 0;
    }
    bytes_.resize(size_);
    return std::move(bytes_);
}

}  // namespace korvane
