// What the encoders of every value width share to pack a mask's row blocks
// side by side, each on a thread of its own: where each block starts in the
// body, the container's memory, and the head of a later block packed aside.
//
// Neighbouring blocks share the byte where one ends and the next begins,
// and the packer stores 8 bytes at a time past its position, so a block
// must not store near its start while the block before it may still store
// near its end. Each later block therefore packs its head, the fields up to
// the first row start at least kHeadBits into the block, into a buffer of
// its own, and only the rest in place: from there on its stores stay clear
// of everything its neighbour writes. The heads are ORed in once all blocks
// are done.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <vector>

#include "codec/dispatch/kernel_namespace.hpp"
#include "codec/encode/bit_packer.hpp"
#include "codec/format/checked_math.hpp"
#include "codec/format/header.hpp"
#include "codec/parallel/run_blocks.hpp"

namespace korvane {
inline namespace KORVANE_KERNEL_NAMESPACE {

// How far into a block the packing goes in place: the block before stores
// at most 8 bytes from the byte its last field ends in, and a head of this
// many bits keeps every in-place store past those.
inline constexpr std::uint64_t kHeadBits = 64;

// A count of body bits, or the refusal of a body that has more than 64-bit
// offsets reach.
inline std::uint64_t body_bit_count(std::optional<std::uint64_t> bits) {
    if (!bits) throw std::length_error("Mask body outgrows 64-bit offsets");
    return *bits;
}

inline std::uint64_t checked_bits(std::uint64_t items, std::uint64_t bits_each) {
    return body_bit_count(checked_mul(items, bits_each));
}

inline std::uint64_t checked_sum(std::uint64_t a, std::uint64_t b) {
    return body_bit_count(checked_add(a, b));
}

// Where each of `blocks` (>= 1) blocks' fields start in the body, and last,
// where the body's bits end: block 0 takes `first_block_bits` (the palette
// and its rows), block k >= 1 later_bits(k) after the blocks before it.
template <class LaterBits>
std::vector<std::uint64_t> block_first_bits(std::size_t blocks, std::uint64_t first_block_bits,
                                            LaterBits&& later_bits) {
    std::vector<std::uint64_t> first_bits(blocks + 1);
    first_bits[1] = first_block_bits;
    for (std::size_t k = 1; k < blocks; ++k) {
        first_bits[k + 1] = checked_sum(first_bits[k], later_bits(k));
    }
    return first_bits;
}

// A later block's head: bytes to OR into the body from byte `at` on.
struct HeadBytes {
    std::size_t at = 0;
    std::vector<std::uint8_t> bytes;
};

// ORs a later block's head into the body.
inline void add_head(const HeadBytes& head, std::uint8_t* body) noexcept {
    std::uint8_t* const at = body + head.at;
    for (std::size_t i = 0; i < head.bytes.size(); ++i) at[i] |= head.bytes[i];
}

// Where a later block's head ends.
struct BlockHead {
    std::size_t entries;  // entries packed into the head
    std::uint64_t bits;   // bits packed into the head
    bool whole_block;     // the block is all head: it never reaches kHeadBits at a row start
};

// Packs a later block from bit `first_bit` of `body` on, its head aside:
// pack(packer, into_body) packs the block's fields through `packer`, which
// starts in the head's buffer, and calls into_body(packer) where the head
// ends (never for a block that is all head), from where the rest goes into
// the body in place. Returns the head, which belongs at the body's byte
// `at`.
template <class Pack>
HeadBytes pack_later_block_at(std::uint8_t* body, std::uint64_t first_bit, const BlockHead& head,
                              Pack&& pack) {
    const auto phase = static_cast<unsigned>(first_bit % 8);
    const auto head_bytes = static_cast<std::size_t>((phase + head.bits + 7) / 8);
    HeadBytes out{static_cast<std::size_t>(first_bit / 8),
                  std::vector<std::uint8_t>(head_bytes + BitPacker::kStoreRoom)};
    BitPacker packer(out.bytes.data(), phase);
    pack(packer, [&](BitPacker& at) { at.move_to(body + out.at + at.complete_bytes()); });
    packer.flush();
    out.bytes.resize(head.whole_block ? head_bytes
                                      : static_cast<std::size_t>(head.bits + phase) / 8);
    return out;
}

// A container of a header of `header_bytes`, left zero for the caller, and
// a body whose bits end at first_bits.back() (block_first_bits), its blocks
// packed on up to `threads` threads: pack_first(body) packs block 0, from
// bit 0 on, and pack_later(k, body) block k >= 1, returning its head.
template <class PackFirst, class PackLater>
std::vector<std::uint8_t> pack_blocks(std::span<const std::uint64_t> first_bits,
                                      std::size_t header_bytes, unsigned threads,
                                      PackFirst&& pack_first, PackLater&& pack_later) {
    const std::uint64_t body_words = first_bits.back() / 64 + (first_bits.back() % 64 != 0);
    const std::optional<std::size_t> checked_bytes = checked_mul(body_words, kBodyWordBytes);
    if (!checked_bytes || *checked_bytes > ~std::size_t{0} - header_bytes - BitPacker::kStoreRoom) {
        throw std::length_error("Mask body outgrows the address space");
    }
    const std::size_t body_bytes = *checked_bytes;
    std::vector<std::uint8_t> container(header_bytes + body_bytes + BitPacker::kStoreRoom);
    std::uint8_t* const body = container.data() + header_bytes;
    const std::size_t blocks = first_bits.size() - 1;
    std::vector<HeadBytes> heads(blocks);
    run_blocks(blocks, threads, [&](std::size_t k) {
        if (k == 0) {
            pack_first(body);
        } else {
            heads[k] = pack_later(k, body);
        }
    });
    for (std::size_t k = 1; k < blocks; ++k) add_head(heads[k], body);
    container.resize(header_bytes + body_bytes);
    return container;
}

}  // namespace KORVANE_KERNEL_NAMESPACE
}  // namespace korvane
