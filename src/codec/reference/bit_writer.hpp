// BitWriter packs unsigned fields of caller-chosen widths into the body bit
// stream, least significant bit first: stream bit q is bit q % 8 of byte
// q / 8, and each value's bit 0 comes first.
//
// Fields gather in a 64-bit accumulator that is stored as one little-endian
// word whenever it fills, so a field costs a shift, an OR and at most one
// store; there is no loop over bytes or bits.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "codec/format/little_endian.hpp"

namespace korvane {

class BitWriter {
public:
    BitWriter() = default;

    // Starts the stream after `prefix` (for example, room for the header
    // that is filled in later). The prefix is returned untouched by finish()
    // and does not count towards the word padding of the stream.
    explicit BitWriter(std::vector<std::uint8_t> prefix);

    // Grows the storage once so that `bits` more bits fit without
    // reallocation. Optional; only a speed hint.
    void reserve_bits(std::uint64_t bits);

    // Appends the low `value_bits` bits of `value`. Throws
    // std::invalid_argument for a width above 64 or a value that does not
    // fit; a failed call leaves the writer unchanged.
    void add_integer(std::uint64_t value, std::int32_t value_bits);

    // The unchecked core of add_integer, for callers that chose the width
    // from the value: requires bits <= 64 and value < 2^bits.
    void put(std::uint64_t value, unsigned bits) {
        accumulator_ |= value << used_bits_;  // used_bits_ < 64 here
        const unsigned total = used_bits_ + bits;
        if (total >= 64) {
            store_word(accumulator_);
            // The bits of `value` that did not fit start the next word.
            accumulator_ = used_bits_ == 0 ? 0 : value >> (64 - used_bits_);
            used_bits_ = total - 64;
        } else {
            used_bits_ = total;
        }
    }

    // Returns the prefix followed by the stream, its last partial word
    // completed with zero bits: the stream part is always a whole number of
    // 8-byte words (none for an empty stream). The writer is spent after.
    std::vector<std::uint8_t> finish();

private:
    void store_word(std::uint64_t word) {
        if (size_ + 8 > bytes_.size()) grow();
        store_le64(bytes_.data() + size_, word);
        size_ += 8;
    }

    void grow();

    std::uint64_t accumulator_ = 0;  // pending bits, bit 0 first
    unsigned used_bits_ = 0;         // pending bit count, always below 64
    std::vector<std::uint8_t> bytes_;
    std::size_t size_ = 0;  // bytes of bytes_ in use
};

}  // namespace korvane
