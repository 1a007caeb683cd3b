// The head of a later row block, packed aside while the block before it
// may still store near its end (block_packing.hpp), and ORed into the body
// once every block is packed. Shared by the 8-bit and the wide encoders.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "codec/dispatch/kernel_namespace.hpp"

namespace korvane {
inline namespace KORVANE_KERNEL_NAMESPACE {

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

}  // namespace KORVANE_KERNEL_NAMESPACE
}  // namespace korvane
