// BitPacker: the encoder's fast field writer over a buffer sized in
// advance, in the body's bit order (LSB first).
//
// After each field the pending bits (fewer than 8) sit in a register and
// every complete byte is already in memory: a field costs an OR, one
// unaligned 8-byte store and a few shifts, with no branch. The buffer must
// be zero-filled, hold every bit that will be written, and have 8 bytes of
// room past the last one: each store writes 8 bytes at the first byte not
// yet complete.
#pragma once

#include <cstddef>
#include <cstdint>

#include "codec/format/little_endian.hpp"
#include "codec/platform/kernel_namespace.hpp"

namespace korvane {
inline namespace KORVANE_KERNEL_NAMESPACE {

class BitPacker {
public:
    // The widest field put() takes: with up to 7 pending bits it still fits
    // one 64-bit register, and the byte shift stays below 64.
    static constexpr unsigned kMaxPutBits = 56;
    // Bytes past the stream's last bit that the stores may write.
    static constexpr std::size_t kStoreRoom = 8;

    explicit BitPacker(std::uint8_t* buffer) noexcept : base_(buffer), next_(buffer) {}

    // A stream whose first field starts at bit `first_bit` (< 8) of the
    // buffer's first byte; the bits below it stay 0.
    BitPacker(std::uint8_t* buffer, unsigned first_bit) noexcept
        : base_(buffer), next_(buffer), pending_bits_(first_bit) {}

    // Appends the low `bits` bits of `value`; requires bits <= kMaxPutBits
    // and value < 2^bits.
    void put(std::uint64_t value, unsigned bits) noexcept {
        pending_ |= value << pending_bits_;
        pending_bits_ += bits;
        store_le64(next_, pending_);
        next_ += pending_bits_ >> 3;
        pending_ >>= pending_bits_ & 56;
        pending_bits_ &= 7;
    }

    // Appends `bits` zero bits, any number: the buffer already holds zeros.
    void put_zeros(std::uint64_t bits) noexcept {
        const std::uint64_t total = pending_bits_ + bits;
        if (total < 8) {
            pending_bits_ = static_cast<unsigned>(total);
            return;
        }
        store_le64(next_, pending_);
        next_ += total / 8;
        pending_ = 0;
        pending_bits_ = static_cast<unsigned>(total % 8);
    }

    // Bits written so far.
    std::uint64_t position() const noexcept {
        return static_cast<std::uint64_t>(next_ - base_) * 8 + pending_bits_;
    }

    // ORs `value` into bits written earlier as zeros at `position`; requires
    // value < 2^kMaxPutBits and that those bits fit what was reserved.
    void patch(std::uint64_t position, std::uint64_t value) noexcept {
        const std::uint64_t complete_bits = static_cast<std::uint64_t>(next_ - base_) * 8;
        if (position >= complete_bits) {
            pending_ |= value << (position - complete_bits);
            return;
        }
        std::uint8_t* const at = base_ + position / 8;  // at most next_
        store_le64(at, load_le64(at) | (value << (position % 8)));
        // Bits of the field at or past next_ also live in the register, whose
        // next store rewrites those bytes.
        const std::uint64_t stored = complete_bits - position;
        if (stored < 64) pending_ |= value >> stored;
    }

    // Stores the pending bits; the buffer then holds the whole stream.
    void flush() noexcept { store_le64(next_, pending_); }

    // Bytes complete so far: those before the one the pending bits go to.
    std::size_t complete_bytes() const noexcept { return static_cast<std::size_t>(next_ - base_); }

    // Goes on in `buffer`, whose first byte stands for the one the pending
    // bits go to; positions count from there on. Nothing is stored in the
    // old buffer any more (a patch() must not reach back into it).
    void move_to(std::uint8_t* buffer) noexcept {
        base_ = buffer;
        next_ = buffer;
    }

private:
    std::uint8_t* base_;
    std::uint8_t* next_;         // first byte not yet complete
    std::uint64_t pending_ = 0;  // bits from next_ * 8 on, lowest first
    unsigned pending_bits_ = 0;  // below 8 between calls
};

}  // namespace KORVANE_KERNEL_NAMESPACE
}  // namespace korvane
