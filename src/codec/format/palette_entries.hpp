// The palette at the front of a body: the 8-bit palette's values, and the
// entries of a wider one, read through the word reader.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "codec/format/corrupt_data.hpp"
#include "codec/format/header.hpp"
#include "codec/format/word_reader.hpp"

namespace korvane {

// The palette stored at the start of `body`, sorted and without repeats.
// Reads only the palette's bytes; `header` must have passed
// validate_body_capacity for this body, which guarantees they exist.
// The encoder stores exactly the mask's values; other writers may list
// values that no pixel holds.
std::vector<std::uint8_t> palette_values(std::span<const std::uint8_t> body, const Header& header);

// `entries` palette entries as wide as U. Throws the corrupt-data error for
// a palette that runs past the body.
template <class U>
std::vector<U> read_palette_entries(WordReader& reader, std::uint32_t entries) {
    constexpr unsigned kEntryBits = 8 * sizeof(U);
    // Checked before allocating, so the palette never outgrows the body.
    if (std::uint64_t{entries} * kEntryBits > reader.bits_left()) throw_palette_past_body();
    std::vector<U> values(entries);
    for (U& value : values) value = static_cast<U>(reader.read(kEntryBits));
    return values;
}

}  // namespace korvane
