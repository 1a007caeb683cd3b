// The wide decoder's entry points for one kernel set and one value width
// (wide_decode_kernels.hpp): the walk of run_walker.hpp with the fillers
// of wide_filler.hpp, on several threads as wide_blocks.hpp cuts the rows,
// and the region decoder and the walk without a visitor every width shares.
// Included by the files that instantiate them, one per set and width
// (wide_decode_kernels.hpp).
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "codec/decode/region_filler.hpp"
#include "codec/decode/run_walker.hpp"
#include "codec/decode/wide_blocks.hpp"
#include "codec/decode/wide_decode_kernels.hpp"
#include "codec/decode/wide_walker.hpp"
#include "codec/dispatch/kernel_namespace.hpp"

namespace korvane {
inline namespace KORVANE_KERNEL_NAMESPACE {
namespace wide_walk {

template <class U>
std::size_t fill_wide(std::span<const std::uint8_t> body, const Header& header,
                      std::span<std::uint8_t> output, const DecodeBlocks& blocks) {
    const std::span values(reinterpret_cast<U*>(output.data()), output.size() / sizeof(U));
    return fill_wide_mask<U>(body, header, values, blocks);
}

template <class U>
void fill_wide_region(std::span<const std::uint8_t> body, const Header& header,
                      const MaskRegion& region, std::span<std::uint8_t> output) {
    fill_region_of<U>(body, header, region, output);
}

template <class U>
std::size_t validate_wide(std::span<const std::uint8_t> body, const Header& header) {
    body_walk::NoVisitor visitor;
    return walk_wide_runs<U>(body, header, visitor);
}

}  // namespace wide_walk
}  // namespace KORVANE_KERNEL_NAMESPACE
}  // namespace korvane
