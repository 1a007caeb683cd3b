// The wide decoder of the kernel set being compiled, declared for its
// dispatch table: defined in wide_decode_walk.hpp, and instantiated by
// KORVANE_DEFINE_WIDE_DECODE once per set and width, in a file CMake
// generates for each (kernels/wide_instance.cpp.in).
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "codec/decode/decoder.hpp"
#include "codec/decode/mask_region.hpp"
#include "codec/dispatch/kernel_namespace.hpp"
#include "codec/format/header.hpp"

namespace korvane {
inline namespace KORVANE_KERNEL_NAMESPACE {
namespace wide_walk {

// decode_wide_mask_in_blocks for a header with pixels and an output of
// exactly its pixel count of U, aligned for U.
template <class U>
std::size_t fill_wide(std::span<const std::uint8_t> body, const Header& header,
                      std::span<std::uint8_t> output, const DecodeBlocks& blocks);

// decode_wide_region: checks the region and the output's size as the 8-bit
// region decoder does (region_filler.hpp), for an output aligned for U.
template <class U>
void fill_wide_region(std::span<const std::uint8_t> body, const Header& header,
                      const MaskRegion& region, std::span<std::uint8_t> output);

// validate_wide_body.
template <class U>
std::size_t validate_wide(std::span<const std::uint8_t> body, const Header& header);

#define KORVANE_DECLARE_WIDE_DECODE(U)                                                      \
    extern template std::size_t fill_wide<U>(std::span<const std::uint8_t>, const Header&,  \
                                             std::span<std::uint8_t>, const DecodeBlocks&); \
    extern template void fill_wide_region<U>(std::span<const std::uint8_t>, const Header&,  \
                                             const MaskRegion&, std::span<std::uint8_t>);   \
    extern template std::size_t validate_wide<U>(std::span<const std::uint8_t>, const Header&);
KORVANE_DECLARE_WIDE_DECODE(std::uint16_t)
KORVANE_DECLARE_WIDE_DECODE(std::uint32_t)
KORVANE_DECLARE_WIDE_DECODE(std::uint64_t)
#undef KORVANE_DECLARE_WIDE_DECODE

}  // namespace wide_walk
}  // namespace KORVANE_KERNEL_NAMESPACE
}  // namespace korvane

// The definitions for values as wide as U, after wide_decode_walk.hpp.
#define KORVANE_DEFINE_WIDE_DECODE(U)                                                      \
    template std::size_t korvane::KORVANE_KERNEL_NAMESPACE::wide_walk::fill_wide<U>(       \
        std::span<const std::uint8_t>, const korvane::Header&, std::span<std::uint8_t>,    \
        const korvane::DecodeBlocks&);                                                     \
    template void korvane::KORVANE_KERNEL_NAMESPACE::wide_walk::fill_wide_region<U>(       \
        std::span<const std::uint8_t>, const korvane::Header&, const korvane::MaskRegion&, \
        std::span<std::uint8_t>);                                                          \
    template std::size_t korvane::KORVANE_KERNEL_NAMESPACE::wide_walk::validate_wide<U>(   \
        std::span<const std::uint8_t>, const korvane::Header&);
