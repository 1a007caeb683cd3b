/*
 * Stores a palette as ranges of consecutive order keys and turns a palette index back into a
 * value. Writer and reader mirror each other: keys 0, 1, 2, 5, 6 become ranges {0, 3} and {5, 2},
 * written as the varints 2, 0, 2, 1, 1. The reader tests each range against the type's largest key
 * and the expected size before keeping it, and returns the ranges in the form the lookup takes.
 */
#include "codec/compact/compact_palette.hpp"

#include <algorithm>

#include "codec/format/corrupt_data.hpp"

namespace korvane::compact {

namespace {

std::uint64_t sign_bit(ValueType type) noexcept {
    return is_signed(type) ? std::uint64_t{1} << (8 * value_bytes(type) - 1) : 0;
}

// The largest key of the type.
std::uint64_t key_limit(ValueType type) noexcept {
    const std::size_t bits = 8 * value_bytes(type);
    // Shifting a 64-bit number by 64 is undefined, so the full width has its own case.
    return bits == 64 ? UINT64_MAX : (std::uint64_t{1} << bits) - 1;
}

}  // namespace

// For a signed 8-bit type, -1 (0xFF) becomes 0x7F and 0 becomes 0x80, so -1 sorts first. The same
// XOR undoes itself in value_of_key.
std::uint64_t order_key(std::uint64_t bits, ValueType type) noexcept {
    return bits ^ sign_bit(type);
}
std::uint64_t value_of_key(std::uint64_t key, ValueType type) noexcept {
    return key ^ sign_bit(type);
}

void write_palette(std::span<const std::uint64_t> keys, std::vector<std::uint8_t>& out) {
    std::vector<KeyRange> ranges;
    for (const std::uint64_t key : keys) {
        if (!ranges.empty() && ranges.back().first + ranges.back().count == key) {
            ++ranges.back().count;
        } else {
            ranges.push_back({key, 1});
        }
    }
    put_varint(out, ranges.size());
    std::uint64_t next = 0;  // the first key after the previous range
    for (std::size_t index = 0; index < ranges.size(); ++index) {
        // Ranges are maximal, so at least one key lies between two of them; that one is implied.
        // After {0, 3} next is 3, and a range at 5 stores 5 - 3 - 1 = 1.
        put_varint(out, index == 0 ? ranges[0].first : ranges[index].first - next - 1);
        put_varint(out, ranges[index].count - 1);
        next = ranges[index].first + ranges[index].count;
    }
}

std::vector<KeyRange> read_palette(ByteCursor& in, ValueType type, std::uint64_t size) {
    const std::uint64_t count = in.varint();
    // Each range takes two bytes at least.
    if (count > in.remaining() / 2 || count > size)
        throw_corrupt("the palette does not match its size");
    std::vector<KeyRange> ranges;
    ranges.reserve(static_cast<std::size_t>(count));
    const std::uint64_t limit = key_limit(type);
    std::uint64_t total = 0;
    std::uint64_t last = 0;  // the last key of the previous range
    for (std::uint64_t index = 0; index < count; ++index) {
        const std::uint64_t gap = in.varint();
        const std::uint64_t more = in.varint();
        std::uint64_t first = gap;
        if (index > 0) {
            // Tested by subtraction so that last + 2 + gap cannot wrap. With limit 255 and last
            // 253 only gap 0 passes, giving 255.
            if (last >= limit || gap > limit - last - 1 || limit - last - 1 - gap < 1) {
                throw_corrupt("the palette's values exceed their type");
            }
            first = last + 2 + gap;
        }
        if (first > limit || more > limit - first)
            throw_corrupt("the palette's values exceed their type");
        // total never exceeds size here, and comparing this way avoids overflow in more + 1.
        if (more >= size - total) throw_corrupt("the palette does not match its size");
        ranges.push_back({first, more + 1});
        total += more + 1;
        last = first + more;
    }
    if (total != size) throw_corrupt("the palette does not match its size");
    return ranges;
}

PaletteLookup::PaletteLookup(std::vector<KeyRange> ranges, ValueType type,
                             std::uint64_t table_limit)
    : ranges_(std::move(ranges)), type_(type) {
    starts_.reserve(ranges_.size());
    for (const KeyRange& range : ranges_) {
        starts_.push_back(size_);
        size_ += range.count;
    }
    if (size_ > table_limit) return;
    table_.reserve(static_cast<std::size_t>(size_));
    for (const KeyRange& range : ranges_) {
        for (std::uint64_t offset = 0; offset < range.count; ++offset) {
            table_.push_back(value_of_key(range.first + offset, type_));
        }
    }
}

std::uint64_t PaletteLookup::search(std::uint64_t index) const noexcept {
    // The first start beyond index follows the wanted range. With starts 0 and 3, index 4 lands in
    // the second range at offset 1.
    const auto after = std::upper_bound(starts_.begin(), starts_.end(), index);
    const auto range = static_cast<std::size_t>(after - starts_.begin() - 1);
    return value_of_key(ranges_[range].first + (index - starts_[range]), type_);
}

}  // namespace korvane::compact
