#include "codec/compact/rans_stream.hpp"

#include <algorithm>

namespace korvane::compact {

void encode_stream(std::span<const CodedSymbol> symbols, std::vector<std::uint8_t>& out) {
    std::array<std::uint32_t, kStates> states;
    states.fill(kStateLow);
    std::vector<std::uint16_t> words;  // last word first
    words.reserve(symbols.size() / 4 + 8);
    for (std::size_t index = symbols.size(); index-- > 0;) {
        std::uint32_t& state = states[index % kStates];
        const CodedSymbol symbol = symbols[index];
        const std::uint64_t ceiling = std::uint64_t{symbol.frequency} << (32 - kScaleBits);
        if (state >= ceiling) {
            words.push_back(static_cast<std::uint16_t>(state));
            state >>= 16;
        }
        state = ((state / symbol.frequency) << kScaleBits) + (state % symbol.frequency) +
                symbol.cumulative;
    }
    for (std::size_t index = kStates; index-- > 0;) {
        words.push_back(static_cast<std::uint16_t>(states[index]));
        words.push_back(static_cast<std::uint16_t>(states[index] >> 16));
    }
    out.reserve(out.size() + 2 * words.size());
    for (auto word = words.rbegin(); word != words.rend(); ++word) {
        out.push_back(static_cast<std::uint8_t>(*word));
        out.push_back(static_cast<std::uint8_t>(*word >> 8));
    }
}

}  // namespace korvane::compact
