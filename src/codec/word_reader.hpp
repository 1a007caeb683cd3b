// WordReader reads LSB-first fields from a body held as consecutive 64-bit
// little-endian words, in place (the body need not be aligned).
//
// It never reads outside the body: a field is read only after checking
// that it ends within the body's bits, and a word is loaded only when the
// field takes bits from it, so a field ending on the last bit of the body
// touches nothing beyond it and a 0-bit field touches nothing at all.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "codec/corrupt_data.hpp"
#include "codec/little_endian.hpp"

namespace korvane {

// Largest value a field of `bits` bits (0 to 64) can hold: its low-bit mask.
inline std::uint64_t field_mask(unsigned bits) noexcept {
    return bits >= 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << bits) - 1;
}

class WordReader {
public:
    // `body` must be a whole number of words.
    explicit WordReader(std::span<const std::uint8_t> body) noexcept
        : body_(body.data()), total_bits_(std::uint64_t{body.size()} * 8) {}

    // Reads a field of `bits` bits (at most 64). Throws CorruptData when the
    // field would end beyond the body.
    std::uint64_t read(unsigned bits) {
        if (bits == 0) return 0;
        if (bits > total_bits_ - position_) {
            throw_corrupt("a field reaches beyond the end of the body");
        }
        const std::uint64_t word_index = position_ / 64;
        const unsigned offset = static_cast<unsigned>(position_ % 64);
        std::uint64_t value = word(word_index) >> offset;
        if (offset + bits > 64) {
            // The field's high bits start the next word, which exists
            // because the field ends within the body.
            value |= word(word_index + 1) << (64 - offset);
        }
        position_ += bits;
        return value & field_mask(bits);
    }

    std::uint64_t bits_left() const noexcept { return total_bits_ - position_; }

private:
    std::uint64_t word(std::uint64_t index) const noexcept {
        return load_le64(body_ + index * 8);
    }

    const std::uint8_t* body_;
    std::uint64_t total_bits_;
    std::uint64_t position_ = 0;
};

}  // namespace korvane
