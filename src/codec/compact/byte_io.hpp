// The body's variable-length fields: LEB128 varints in the byte layout and
// gamma codes in the tables' bit stream, with readers that never read past
// their span and report running out as corrupt data.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace korvane::compact {

void put_varint(std::vector<std::uint8_t>& out, std::uint64_t value);

class ByteCursor {
public:
    explicit ByteCursor(std::span<const std::uint8_t> bytes) noexcept : bytes_(bytes) {}

    std::uint8_t byte();
    std::uint64_t varint();
    std::span<const std::uint8_t> take(std::uint64_t count);
    std::size_t position() const noexcept { return position_; }
    std::size_t remaining() const noexcept { return bytes_.size() - position_; }

private:
    std::span<const std::uint8_t> bytes_;
    std::size_t position_ = 0;
};

// Bits are packed from the low bit of each byte up.
class BitWriter {
public:
    void put_bits(std::uint64_t value, unsigned count);
    // value >= 1: bit_width - 1 zeros, then the value's bits, high first.
    void put_gamma(std::uint32_t value);
    std::vector<std::uint8_t> finish() &&;

private:
    std::vector<std::uint8_t> bytes_;
    unsigned used_ = 8;  // bits used in bytes_.back()
};

class BitReader {
public:
    explicit BitReader(std::span<const std::uint8_t> bytes) noexcept : bytes_(bytes) {}

    unsigned bit();
    std::uint32_t gamma();

private:
    std::span<const std::uint8_t> bytes_;
    std::size_t position_ = 0;  // in bits
};

}  // namespace korvane::compact
