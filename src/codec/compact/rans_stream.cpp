/*
 * Appends a finished stream to a byte vector: two coder states, then the words, each low byte
 * first whatever the host's byte order.
 */
#include "codec/compact/rans_stream.hpp"

namespace korvane::compact {

void write_stream(std::uint32_t first, std::uint32_t second, const std::uint16_t* words,
                  const std::uint16_t* end, std::vector<std::uint8_t>& out) {
    const std::size_t at = out.size();
    out.resize(at + 4 * kStates + 2 * static_cast<std::size_t>(end - words));
    std::uint8_t* byte = out.data() + at;
    const auto put_word = [&byte](std::uint16_t word) {
        byte[0] = static_cast<std::uint8_t>(word);
        byte[1] = static_cast<std::uint8_t>(word >> 8);
        byte += 2;
    };
    // RansDecoder's constructor reads them in this order: the first symbol's state first, each
    // high word before its low word.
    for (const std::uint32_t state : {first, second}) {
        put_word(static_cast<std::uint16_t>(state >> 16));
        put_word(static_cast<std::uint16_t>(state));
    }
    for (; words != end; ++words) put_word(*words);
}

}  // namespace korvane::compact
