// The entropy coder: range ANS with a 32-bit state refilled 16 bits at a
// time and kStates states taking turns, symbol by symbol, over one stream
// of little-endian 16-bit words.
//
// A stream starts with the states the encoder ended with (each as its high
// word, then its low word) and ends where every state is back at
// kStateLow, which the decoder checks, so a stream cut short or run on is
// caught at its end if not sooner.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <utility>
#include <vector>

#include "codec/compact/compact_limits.hpp"
#include "codec/compact/entropy_table.hpp"
#include "codec/format/corrupt_data.hpp"

namespace korvane::compact {

// A symbol as the encoder codes it: its frequency (kScale for certainty)
// and cumulative frequency.
struct CodedSymbol {
    std::uint16_t frequency;
    std::uint16_t cumulative;
};

// Raw bits (1 to kScaleBits of them) as a symbol of a uniform alphabet.
inline CodedSymbol raw_bits_symbol(std::uint32_t value, unsigned bits) noexcept {
    const unsigned spare = kScaleBits - bits;
    return {static_cast<std::uint16_t>(1u << spare), static_cast<std::uint16_t>(value << spare)};
}

// ceil(2^64 / f) for each frequency f >= 2: the high half of state * it is
// state / f for every 32-bit state, the error of the rounding staying
// below 2^-32 while the fractions of a quotient step by 1/f >= 2^-kScaleBits.
// A frequency of 1 has no such 64-bit reciprocal and divides by itself.
struct FrequencyReciprocals {
    std::array<std::uint64_t, kScale + 1> of{};
    constexpr FrequencyReciprocals() noexcept {
        for (std::uint32_t frequency = 2; frequency <= kScale; ++frequency) {
            of[frequency] = UINT64_MAX / frequency + 1;
        }
    }
};
inline constexpr FrequencyReciprocals kFrequencyReciprocals;

// One symbol into `state`, the word it pushes out (if any) written below
// `words`: a stream's words are written downward from the end of a buffer.
inline void put_symbol(std::uint32_t& state, CodedSymbol symbol, std::uint16_t*& words) noexcept {
    const std::uint32_t frequency = symbol.frequency;
    const std::uint64_t ceiling = std::uint64_t{frequency} << (32 - kScaleBits);
    if (state >= ceiling) {
        *--words = static_cast<std::uint16_t>(state);
        state >>= 16;
    }
    // 128 bits hold the product of a state and a reciprocal; GCC and Clang
    // give them as an extension.
    __extension__ using Wide = unsigned __int128;
    const auto divided =
        static_cast<std::uint32_t>((Wide{state} * kFrequencyReciprocals.of[frequency]) >> 64);
    const std::uint32_t quotient = frequency == 1 ? state : divided;
    state += quotient * (kScale - frequency) + symbol.cumulative;
}

// The stream of states `first` and `second` (those of a stream's first and
// second symbols) and the words [words, end), appended to `out`.
void write_stream(std::uint32_t first, std::uint32_t second, const std::uint16_t* words,
                  const std::uint16_t* end, std::vector<std::uint8_t>& out);

// Codes the symbols `feed` hands to the function it is given, last first,
// at most `most_symbols` of them, into a stream appended to `out`. The
// states take turns symbol by symbol, so whichever symbol comes last, the
// one coded last is the first state's. Each symbol pushes out one word at
// most: the words' room is taken once, uninitialised, and written from its
// end, and the states stay in registers.
template <class Feed>
void encode_backward(std::size_t most_symbols, Feed&& feed, std::vector<std::uint8_t>& out) {
    static_assert(kStates == 2, "the coder swaps two states");
    const auto buffer = std::make_unique_for_overwrite<std::uint16_t[]>(most_symbols);
    std::uint16_t* const end = buffer.get() + most_symbols;
    std::uint16_t* words = end;
    std::uint32_t current = kStateLow, other = kStateLow;
    feed([&](CodedSymbol symbol) {
        put_symbol(current, symbol, words);
        std::swap(current, other);
    });
    // After the first symbol, `other` holds its state.
    write_stream(other, current, words, end, out);
}

// Words a decode loop reads at most between two calls of
// RansDecoder::hold_at_end: one pass of the row loops reads a symbol, a
// number's symbol and its extra bits (32 at most, 3 chunks).
inline constexpr std::size_t kWordsBetweenHolds = 5;

// A copy of a block's stream followed by words of zeros, so that a refill
// can read a word whether it needs one or not and choose without a
// branch (which symbols refill follows the data, not a pattern a predictor
// learns), and a stream read past its end reads zeros until the loop
// reading it holds it at its end.
class RansBuffer {
public:
    // `stream` is one block's stream, as encode_backward wrote it.
    explicit RansBuffer(std::span<const std::uint8_t> stream) {
        if (stream.size() % 2 != 0 || stream.size() < 4 * kStates) {
            throw_corrupt("a block's stream has a broken length");
        }
        copy_.assign(stream.size() + kPadding, 0);
        std::copy(stream.begin(), stream.end(), copy_.begin());
    }
    RansBuffer(const RansBuffer&) = delete;
    RansBuffer& operator=(const RansBuffer&) = delete;

    const std::uint8_t* begin() const noexcept { return copy_.data(); }
    const std::uint8_t* end() const noexcept { return copy_.data() + copy_.size() - kPadding; }

private:
    // The word a refill reads at the end, and the words a loop may read
    // past it before it holds the stream there.
    static constexpr std::size_t kPadding = 2 * (1 + kWordsBetweenHolds);
    std::vector<std::uint8_t> copy_;
};

// The decoder's place in a RansBuffer: a small value that the row decoders
// copy into locals, so that the states live in registers rather than in
// memory every store to a row might alias. A stream that ends early reads
// zeros; hold_at_end(), which the loops call at least every
// kWordsBetweenHolds words, notes it and holds the place at the end, and
// ran_out() and check_end() report it. The place is not clamped at every
// refill: that sat on the chain from one symbol's state to the next's.
class RansDecoder {
public:
    explicit RansDecoder(const RansBuffer& buffer) : next_(buffer.begin()), end_(buffer.end()) {
        static_assert(kStates == 2, "the decoder swaps two states");
        for (std::uint32_t* state : {&state_, &other_}) {
            const std::uint32_t high = word();
            *state = (high << 16) | word();
            if (*state < kStateLow) throw_corrupt("a coder state lies out of range");
        }
    }

    std::uint32_t decode(const DecodeTable& table) noexcept {
        std::uint32_t state = state_;
        const std::uint32_t slot = state & (kScale - 1);
        const std::size_t symbol = table.symbol[slot];
        const DecodeTable::Symbol coded = table.coded[symbol];
        state = coded.frequency * (state >> kScaleBits) + slot - coded.cumulative;
        refill(state);
        state_ = other_;
        other_ = state;
        return static_cast<std::uint32_t>(symbol);
    }

    std::uint32_t raw_bits(unsigned bits) noexcept {
        std::uint32_t state = state_;
        const unsigned spare = kScaleBits - bits;
        const std::uint32_t slot = state & (kScale - 1);
        state = (std::uint32_t{1} << spare) * (state >> kScaleBits) + (slot & ((1u << spare) - 1));
        refill(state);
        state_ = other_;
        other_ = state;
        return slot >> spare;
    }

    // Up to 32 bits, in chunks of kScaleBits, high chunk first. Numbers of
    // one chunk, the common case, take no loop, whose exit mispredicted.
    std::uint32_t long_bits(unsigned bits) noexcept {
        if (bits <= kScaleBits) [[likely]] {
            return bits == 0 ? 0 : raw_bits(bits);
        }
        std::uint32_t value = 0;
        while (bits > 0) {
            const unsigned chunk = bits < kScaleBits ? bits : kScaleBits;
            value = (value << chunk) | raw_bits(chunk);
            bits -= chunk;
        }
        return value;
    }

    // At most kWordsBetweenHolds words after the last call: a place past
    // the end goes back to it, where the word read is zero as the padding
    // is, so the symbols decoded are what they would be had it stayed there.
    void hold_at_end() noexcept {
        if (next_ > end_) [[unlikely]] {
            next_ = end_;
            ran_out_ = true;
        }
    }

    bool ran_out() const noexcept { return ran_out_ || next_ > end_; }

    void check_end() const {
        if (ran_out()) throw_corrupt("a block's stream ends early");
        if (next_ != end_) throw_corrupt("a block's stream runs on past its rows");
        if (state_ != kStateLow || other_ != kStateLow) {
            throw_corrupt("a block's stream does not end where it began");
        }
    }

private:
    std::uint16_t word() {
        if (next_ == end_) throw_corrupt("a block's stream ends early");
        const auto value = static_cast<std::uint16_t>(next_[0] | (next_[1] << 8));
        next_ += 2;
        return value;
    }

    // In arithmetic rather than a choice: the compiler made a choice a
    // branch, which a refill every few symbols, as the data has it,
    // mispredicted.
    void refill(std::uint32_t& state) noexcept {
        const std::uint32_t needed = state < kStateLow ? 1 : 0;
        const std::uint32_t next_word = next_[0] | (std::uint32_t{next_[1]} << 8);
        state = (state << (16 * needed)) | (next_word & (0u - needed));
        next_ += 2 * needed;
    }

    const std::uint8_t* next_;
    const std::uint8_t* end_;
    std::uint32_t state_ = 0;  // the state of the next symbol
    std::uint32_t other_ = 0;
    bool ran_out_ = false;
};

}  // namespace korvane::compact
