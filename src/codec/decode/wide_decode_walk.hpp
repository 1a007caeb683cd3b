// The wide decoder's entry points for one kernel set and one value width
// (wide_decode_kernels.hpp): the walk of wide_walker.hpp with the fillers
// of wide_filler.hpp, on several threads as wide_blocks.hpp cuts the rows.
// Included by one file of each set (kernels/<set>/wide_decode.cpp), where
// its last lines instantiate them for every width.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "codec/decode/wide_blocks.hpp"
#include "codec/decode/wide_decode_kernels.hpp"
#include "codec/decode/wide_filler.hpp"
#include "codec/decode/wide_walker.hpp"
#include "codec/dispatch/kernel_namespace.hpp"

namespace korvane::inline KORVANE_KERNEL_NAMESPACE::wide_walk {

template <class U>
std::size_t fill_wide(std::span<const std::uint8_t> body, const Header& header,
                      std::span<std::uint8_t> output, const DecodeBlocks& blocks) {
    const std::span values(reinterpret_cast<U*>(output.data()), output.size() / sizeof(U));
    return fill_wide_mask<U>(body, header, values, blocks);
}

template <class U>
void fill_wide_region(std::span<const std::uint8_t> body, const Header& header,
                      const MaskRegion& region, std::span<std::uint8_t> output) {
    WideRegionFiller<U> filler(reinterpret_cast<U*>(output.data()), region);
    walk_wide_runs<U>(body, header, filler, region.bottom);
}

namespace {

template <class U>
struct NoVisitor {
    void palette(std::span<const U>) noexcept {}
    void first_row_run(std::uint64_t, std::uint64_t, std::uint32_t) noexcept {}
    void changed_run(std::uint64_t, std::uint64_t, std::uint64_t, std::uint32_t) noexcept {}
    void row_done(std::uint64_t) noexcept {}
};

}  // namespace

template <class U>
std::size_t validate_wide(std::span<const std::uint8_t> body, const Header& header) {
    NoVisitor<U> visitor;
    return walk_wide_runs<U>(body, header, visitor);
}

}  // namespace korvane::inline KORVANE_KERNEL_NAMESPACE::wide_walk

#define KORVANE_DEFINE_WIDE_DECODE(U)                                                      \
    template std::size_t korvane::KORVANE_KERNEL_NAMESPACE::wide_walk::fill_wide<U>(       \
        std::span<const std::uint8_t>, const korvane::Header&, std::span<std::uint8_t>,    \
        const korvane::DecodeBlocks&);                                                     \
    template void korvane::KORVANE_KERNEL_NAMESPACE::wide_walk::fill_wide_region<U>(       \
        std::span<const std::uint8_t>, const korvane::Header&, const korvane::MaskRegion&, \
        std::span<std::uint8_t>);                                                          \
    template std::size_t korvane::KORVANE_KERNEL_NAMESPACE::wide_walk::validate_wide<U>(   \
        std::span<const std::uint8_t>, const korvane::Header&);
KORVANE_DEFINE_WIDE_DECODE(std::uint16_t)
KORVANE_DEFINE_WIDE_DECODE(std::uint32_t)
KORVANE_DEFINE_WIDE_DECODE(std::uint64_t)
#undef KORVANE_DEFINE_WIDE_DECODE
