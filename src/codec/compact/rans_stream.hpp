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
#include <span>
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

// Codes `symbols` (in decode order) into a stream appended to `out`.
void encode_stream(std::span<const CodedSymbol> symbols, std::vector<std::uint8_t>& out);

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
    // `stream` is one block's stream, as encode_stream wrote it.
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

// Chunks of raw bits as encode_stream takes them, high chunk first,
// appended to `out`.
inline void put_long_bits(std::vector<CodedSymbol>& out, std::uint32_t value, unsigned bits) {
    while (bits > 0) {
        const unsigned chunk = bits < kScaleBits ? bits : kScaleBits;
        bits -= chunk;
        out.push_back(raw_bits_symbol((value >> bits) & ((1u << chunk) - 1), chunk));
    }
}

}  // namespace korvane::compact
