// Masks of int8 and bool values through the 8-bit coders.
//
// A version-2 body of 1-byte values has exactly the grammar of a version-1
// body, its palette entries being 8 bits, so the 8-bit encoder, decoder and
// queries serve it; only the palette's order differs, which is the type's.
// The encoder sees int8 values with the sign bit flipped, a map to uint8
// that keeps their order, so that its ascending palette is in signed order
// once its entries are flipped back. Readers need no map: the runs index
// the palette, whose entries are the values themselves. A compact body of
// 1-byte values is the compact body of those mapped uint8 values.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "codec/api/encoder.hpp"
#include "codec/api/mask_stats.hpp"
#include "codec/api/wide_stats.hpp"
#include "codec/format/header.hpp"
#include "codec/format/value_type.hpp"

namespace korvane::container {

// int8 and bool: 1-byte types other than uint8.
inline bool is_byte_type(ValueType type) noexcept {
    return type != ValueType::u8 && value_bytes(type) == 1;
}

// What a value byte of `type` is XORed with to become the uint8 the 8-bit
// coders see (and back): the sign bit for int8.
std::uint8_t byte_flip(ValueType type) noexcept;

// The uint8 values the 8-bit coders see for `pixels` of `type`: int8 with
// the sign bit flipped, bool as 0 and 1 whatever byte held true. Reads each
// pixel once, so a mask written meanwhile gives some mix of its states.
std::vector<std::uint8_t> as_unsigned_bytes(std::span<const std::uint8_t> pixels, ValueType type);

// XORs every byte of `bytes` with `flip`.
void flip_bytes(std::span<std::uint8_t> bytes, std::uint8_t flip) noexcept;

// `header` as a version-1 header, for the 8-bit coders.
Header as_first_version(const Header& header) noexcept;

// The version-2 container of a mask of `type` (a byte type) of `shape`.
std::vector<std::uint8_t> encode_byte_type_mask(std::span<const std::uint8_t> pixels,
                                                ValueType type, const MaskShape& shape,
                                                unsigned threads);

// Sorts `values` (bytes of `type`) into the type's order.
void sort_in_type_order(std::span<std::uint8_t> values, ValueType type) noexcept;

// Throws std::invalid_argument ("Data is corrupt: ...") when a palette of
// `type` lists a byte that is no value of it: anything but 0 and 1 for bool.
void check_byte_palette(std::span<const std::uint8_t> values, ValueType type);

// The stats of a mask of `type` taken by the 8-bit queries, whose counts
// and boxes are indexed by the stored byte, that is the value XORed with
// `stored_flip`: the values present in the type's order.
WideValueStats byte_type_stats(const MaskStats& stats, ValueType type, std::uint8_t stored_flip,
                               StatsWanted wanted);

}  // namespace korvane::container
