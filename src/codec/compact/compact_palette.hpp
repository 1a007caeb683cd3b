// The palette of a compact body: the mask's distinct values, ascending in
// the type's order, stored as maximal ranges of consecutive values, so a
// label map numbered 0..n-1 takes a few bytes whatever n is.
//
// Values are handled as order keys: their bits, with the sign bit flipped
// for signed types, so that unsigned order on keys is the type's order.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "codec/compact/byte_io.hpp"
#include "codec/format/value_type.hpp"

namespace korvane::compact {

std::uint64_t order_key(std::uint64_t bits, ValueType type) noexcept;
// The value's bits, zero-extended, of an order key.
std::uint64_t value_of_key(std::uint64_t key, ValueType type) noexcept;

struct KeyRange {
    std::uint64_t first;
    std::uint64_t count;  // >= 1
};

// Writes ascending distinct keys: the number of ranges, then for each its
// gap (the first key for the first range; after that the keys skipped
// since the previous range, less 1) and its length less 1, as varints.
void write_palette(std::span<const std::uint64_t> keys, std::vector<std::uint8_t>& out);

// Reads the ranges back, checking they hold exactly `size` keys of `type`.
std::vector<KeyRange> read_palette(ByteCursor& in, ValueType type, std::uint64_t size);

// Index to value, through a table when the palette is small enough to
// hold, else by a search of the ranges.
class PaletteLookup {
public:
    PaletteLookup(std::vector<KeyRange> ranges, ValueType type, std::uint64_t table_limit);

    std::uint64_t value(std::uint64_t index) const noexcept {
        return table_.empty() && size_ > 0 ? search(index) : table_[index];
    }
    bool has_table() const noexcept { return !table_.empty() || size_ == 0; }
    std::span<const std::uint64_t> table() const noexcept { return table_; }
    std::uint64_t size() const noexcept { return size_; }

private:
    std::uint64_t search(std::uint64_t index) const noexcept;

    std::vector<KeyRange> ranges_;
    std::vector<std::uint64_t> starts_;  // index of each range's first key
    std::vector<std::uint64_t> table_;
    ValueType type_;
    std::uint64_t size_ = 0;
};

}  // namespace korvane::compact
