// WordReader reads LSB-first fields from a body held as consecutive 64-bit
// little-endian words, in place (the body need not be aligned).
//
// It never reads outside the body. read() takes a field only after checking
// that it ends within the body's bits, and loads a word only when the field
// takes bits from it, so a field ending on the last bit of the body touches
// nothing beyond it and a 0-bit field touches nothing at all. The fast pair
// can_peek()/peek() loads 8 bytes at the byte holding the next bit, which
// can_peek() allows only while those 8 bytes lie inside the body.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "codec/format/corrupt_data.hpp"
#include "codec/format/little_endian.hpp"

namespace korvane {

// Largest value a field of `bits` bits (0 to 64) can hold: its low-bit mask.
inline std::uint64_t field_mask(unsigned bits) noexcept {
    return bits >= 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << bits) - 1;
}

class WordReader {
public:
    // Fields of up to this many bits can be taken from one peek(): a load at
    // the byte holding the next bit drops at most 7 bits below it.
    static constexpr unsigned kPeekBits = 57;

    // `body` must be a whole number of words.
    explicit WordReader(std::span<const std::uint8_t> body) noexcept
        : body_(body.data()),
          total_bits_(std::uint64_t{body.size()} * 8),
          peek_end_(body.size() >= 8 ? (std::uint64_t{body.size()} - 7) * 8 : 0) {}

    // Reads a field of `bits` bits (at most 64). Throws std::invalid_argument
    // ("Data is corrupt: ...") when the field would end beyond the body.
    std::uint64_t read(unsigned bits) {
        if (bits == 0) return 0;
        if (bits > total_bits_ - position_) throw_field_past_body();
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

    // True when peek() may load: the 8 bytes from the byte holding the next
    // bit lie inside the body, so every field of up to kPeekBits bits that
    // starts here also ends inside it.
    bool can_peek() const noexcept { return position_ < peek_end_; }

    // At least kPeekBits bits from the next one on, the next bit lowest;
    // the bits above are unspecified. Requires can_peek().
    std::uint64_t peek() const noexcept {
        return load_le64(body_ + position_ / 8) >> (position_ % 8);
    }

    // Moves past `bits` bits taken from peek().
    void advance(unsigned bits) noexcept { position_ += bits; }

    // The peek path unrolled into a caller's loop, which keeps the cursor
    // in registers: fields(position) is peek() at `position`, allowed while
    // position < peek_end. The caller hands the final position back with
    // seek(), never moving it beyond what it read.
    struct PeekCursor {
        const std::uint8_t* body;
        std::uint64_t position;
        std::uint64_t peek_end;

        std::uint64_t fields() const noexcept {
            return load_le64(body + position / 8) >> (position % 8);
        }

        // How many fields of `bits` bits (at least 1) fields() can still
        // take, one after the other, from `position` on.
        std::uint64_t runs_left(unsigned bits) const noexcept {
            return position < peek_end ? (peek_end - position - 1) / bits + 1 : 0;
        }
    };
    PeekCursor peek_cursor() const noexcept { return {body_, position_, peek_end_}; }
    void seek(const PeekCursor& cursor) noexcept { position_ = cursor.position; }

    std::uint64_t bits_left() const noexcept { return total_bits_ - position_; }

    // Moves past `bits` bits without reading them. Throws as read() does
    // when they would end beyond the body.
    void skip(std::uint64_t bits) {
        if (bits > total_bits_ - position_) throw_field_past_body();
        position_ += bits;
    }

    // The next bit's offset from the start of the body.
    std::uint64_t position() const noexcept { return position_; }

    // Bytes from the start of the body to the end of the word holding the
    // last bit read (0 when nothing was read).
    std::size_t end_offset() const noexcept { return offset_after(position_); }

    // end_offset() for a reader whose next bit is at `position`.
    static std::size_t offset_after(std::uint64_t position) noexcept {
        return static_cast<std::size_t>((position + 63) / 64 * 8);
    }

private:
    std::uint64_t word(std::uint64_t index) const noexcept { return load_le64(body_ + index * 8); }

    const std::uint8_t* body_;
    std::uint64_t total_bits_;
    std::uint64_t peek_end_;  // peek() may load while position_ is below this
    std::uint64_t position_ = 0;
};

}  // namespace korvane
