#include "codec/compact/rans_stream.hpp"

#include <algorithm>
#include <array>

namespace korvane::compact {

namespace {

// 64 bits hold the product of a state and a frequency's reciprocal only
// with 128 bits of room, which GCC and Clang give as an extension.
__extension__ using Wide = unsigned __int128;

// ceil(2^64 / f) for each frequency f >= 2: the high half of state * it is
// state / f for every 32-bit state, the error of the rounding staying
// below 2^-32 while the fractions of a quotient step by 1/f >= 2^-kScaleBits.
// A frequency of 1 has no such 64-bit reciprocal and divides by itself.
struct Reciprocals {
    std::array<std::uint64_t, kScale + 1> of{};
    constexpr Reciprocals() noexcept {
        for (std::uint32_t frequency = 2; frequency <= kScale; ++frequency) {
            of[frequency] = UINT64_MAX / frequency + 1;
        }
    }
};
constexpr Reciprocals kReciprocals;

// One symbol into `state`, the word it pushes out (if any) at `*words`,
// the words written downward from the end of the buffer.
inline void put_symbol(std::uint32_t& state, CodedSymbol symbol, std::uint16_t*& words) noexcept {
    const std::uint32_t frequency = symbol.frequency;
    const std::uint64_t ceiling = std::uint64_t{frequency} << (32 - kScaleBits);
    if (state >= ceiling) {
        *--words = static_cast<std::uint16_t>(state);
        state >>= 16;
    }
    const auto divided =
        static_cast<std::uint32_t>((Wide{state} * kReciprocals.of[frequency]) >> 64);
    const std::uint32_t quotient = frequency == 1 ? state : divided;
    state += quotient * (kScale - frequency) + symbol.cumulative;
}

}  // namespace

void encode_stream(std::span<const CodedSymbol> symbols, std::vector<std::uint8_t>& out) {
    static_assert(kStates == 2, "the loop codes its states in pairs");
    // Each symbol pushes out one word at most, the states two each at the end.
    std::vector<std::uint16_t> buffer(symbols.size() + 2 * kStates);
    std::uint16_t* const end = buffer.data() + buffer.size();
    std::uint16_t* words = end;
    std::uint32_t even = kStateLow, odd = kStateLow;
    std::size_t index = symbols.size();
    if (index % 2 != 0) put_symbol(even, symbols[--index], words);
    while (index > 0) {
        index -= 2;
        put_symbol(odd, symbols[index + 1], words);
        put_symbol(even, symbols[index], words);
    }
    for (const std::uint32_t state : {odd, even}) {
        *--words = static_cast<std::uint16_t>(state);
        *--words = static_cast<std::uint16_t>(state >> 16);
    }
    const std::size_t at = out.size();
    out.resize(at + 2 * static_cast<std::size_t>(end - words));
    for (std::uint8_t* byte = out.data() + at; words != end; ++words, byte += 2) {
        byte[0] = static_cast<std::uint8_t>(*words);
        byte[1] = static_cast<std::uint8_t>(*words >> 8);
    }
}

}  // namespace korvane::compact
