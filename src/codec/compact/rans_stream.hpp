// The entropy coder: range ANS with a 32-bit state refilled 16 bits at a
// time and kStates states taking turns, symbol by symbol, over one stream
// of little-endian 16-bit words.
//
// A stream starts with the states the encoder ended with (each as its high
// word, then its low word) and ends where every state is back at
// kStateLow, which the decoder checks, so a stream cut short or run on is
// caught at its end if not sooner.
#pragma once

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

class RansDecoder {
public:
    // `stream` is one block's stream, as encode_stream wrote it.
    explicit RansDecoder(std::span<const std::uint8_t> stream) {
        if (stream.size() % 2 != 0 || stream.size() < 4 * kStates) {
            throw_corrupt("a block's stream has a broken length");
        }
        next_ = stream.data();
        end_ = stream.data() + stream.size();
        for (std::uint32_t& state : states_) {
            const std::uint32_t high = word();
            state = (high << 16) | word();
            if (state < kStateLow) throw_corrupt("a coder state lies out of range");
        }
    }

    std::uint32_t decode(const DecodeTable& table) {
        std::uint32_t& state = states_[turn_];
        turn_ = (turn_ + 1) % kStates;
        const std::uint32_t entry = table[state & (kScale - 1)];
        state =
            (((entry >> 12) & (kScale - 1)) + 1) * (state >> kScaleBits) + (entry & (kScale - 1));
        refill(state);
        return entry >> 24;
    }

    std::uint32_t raw_bits(unsigned bits) {
        std::uint32_t& state = states_[turn_];
        turn_ = (turn_ + 1) % kStates;
        const unsigned spare = kScaleBits - bits;
        const std::uint32_t slot = state & (kScale - 1);
        state = (std::uint32_t{1} << spare) * (state >> kScaleBits) + (slot & ((1u << spare) - 1));
        refill(state);
        return slot >> spare;
    }

    // Up to 32 bits, in chunks of kScaleBits, high chunk first.
    std::uint32_t long_bits(unsigned bits) {
        std::uint32_t value = 0;
        while (bits > 0) {
            const unsigned chunk = bits < kScaleBits ? bits : kScaleBits;
            value = (value << chunk) | raw_bits(chunk);
            bits -= chunk;
        }
        return value;
    }

    void check_end() const {
        if (next_ != end_) throw_corrupt("a block's stream runs on past its rows");
        for (const std::uint32_t state : states_) {
            if (state != kStateLow) throw_corrupt("a block's stream does not end where it began");
        }
    }

private:
    std::uint16_t word() {
        if (next_ == end_) throw_corrupt("a block's stream ends early");
        const auto value = static_cast<std::uint16_t>(next_[0] | (next_[1] << 8));
        next_ += 2;
        return value;
    }

    void refill(std::uint32_t& state) {
        if (state < kStateLow) state = (state << 16) | word();
    }

    const std::uint8_t* next_ = nullptr;
    const std::uint8_t* end_ = nullptr;
    std::array<std::uint32_t, kStates> states_{};
    std::size_t turn_ = 0;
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
