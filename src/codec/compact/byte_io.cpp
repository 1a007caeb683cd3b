/*
 * Writes integers in a length that grows with their value, as whole bytes or as packed bits, and
 * reads them back. Each writer has a mirror: put_varint and ByteCursor::varint, put_gamma and
 * BitReader::gamma. The readers keep a position that only moves forward, and the longer reads get
 * their bounds checks from byte() and bit().
 */
#include "codec/compact/byte_io.hpp"

#include <bit>

#include "codec/compact/compact_limits.hpp"
#include "codec/format/corrupt_data.hpp"

namespace korvane::compact {

// Seven bits per byte, lowest first, with the top bit set on all but the last: 300 becomes 0xAC
// 0x02, and 0 a single zero byte.
void put_varint(std::vector<std::uint8_t>& out, std::uint64_t value) {
    while (value >= 0x80) {
        out.push_back(static_cast<std::uint8_t>(value | 0x80));
        value >>= 7;
    }
    out.push_back(static_cast<std::uint8_t>(value));
}

std::uint8_t ByteCursor::byte() {
    if (position_ >= bytes_.size()) throw_corrupt("the body ends inside its layout");
    return bytes_[position_++];
}

std::uint64_t ByteCursor::varint() {
    std::uint64_t value = 0;
    for (unsigned index = 0; index < kMaxVarintBytes; ++index) {
        const std::uint8_t next = byte();
        const unsigned shift = 7 * index;
        const std::uint64_t bits = next & 0x7Fu;
        // At shift 63 only one bit still fits; higher ones would be lost in the shift without
        // notice.
        if (shift == 63 && bits > 1) throw_corrupt("a length field exceeds 64 bits");
        value |= bits << shift;
        if ((next & 0x80) == 0) return value;
    }
    throw_corrupt("a length field exceeds 64 bits");
}

std::span<const std::uint8_t> ByteCursor::take(std::uint64_t count) {
    // Compared in 64 bits and without adding to position_, so a huge count can neither wrap nor be
    // narrowed first.
    if (count > remaining()) throw_corrupt("a part of the body ends past the body");
    const auto part = bytes_.subspan(position_, static_cast<std::size_t>(count));
    position_ += static_cast<std::size_t>(count);
    return part;
}

void BitWriter::put_bits(std::uint64_t value, unsigned count) {
    for (unsigned index = 0; index < count; ++index) {
        // used_ starts at 8, so the first bit adds a byte before back() is called.
        if (used_ == 8) {
            bytes_.push_back(0);
            used_ = 0;
        }
        bytes_.back() =
            static_cast<std::uint8_t>(bytes_.back() | (((value >> index) & 1u) << used_));
        ++used_;
    }
}

// 5 has width 3 and is written 0 0 1 0 1. For 0 the width is 0, and width - 1 would wrap to a huge
// count.
void BitWriter::put_gamma(std::uint32_t value) {
    const auto width = static_cast<unsigned>(std::bit_width(value));
    put_bits(0, width - 1);
    for (unsigned index = width; index-- > 0;) put_bits((value >> index) & 1u, 1);
}

std::vector<std::uint8_t> BitWriter::finish() && { return std::move(bytes_); }

unsigned BitReader::bit() {
    if (position_ >= bytes_.size() * 8) throw_corrupt("the entropy tables end early");
    const unsigned value = (bytes_[position_ / 8] >> (position_ % 8)) & 1u;
    ++position_;
    return value;
}

std::uint32_t BitReader::gamma() {
    unsigned zeros = 0;
    while (bit() == 0) {
        if (++zeros >= kMaxGammaBits) throw_corrupt("a table entry exceeds 32 bits");
    }
    // The loop above has already consumed the leading 1. After two zeros, the bits 0 and 1 take
    // the value from 1 to 2 to 5.
    std::uint32_t value = 1;
    for (unsigned index = 0; index < zeros; ++index) value = (value << 1) | bit();
    return value;
}

}  // namespace korvane::compact
