#include "codec/decode/wide_decoder.hpp"

#include <algorithm>
#include <cstring>
#include <limits>
#include <numeric>
#include <stdexcept>
#include <vector>

#include "codec/decode/wide_blocks.hpp"
#include "codec/decode/wide_filler.hpp"
#include "codec/decode/wide_walker.hpp"

namespace korvane {

namespace {

using wide_walk::walk_wide_runs;

template <class U>
struct NoVisitor {
    void palette(std::span<const U>) noexcept {}
    void first_row_run(std::uint64_t, std::uint64_t, std::uint32_t) noexcept {}
    void changed_run(std::uint64_t, std::uint64_t, std::uint64_t, std::uint32_t) noexcept {}
    void row_done(std::uint64_t) noexcept {}
};

}  // namespace

std::size_t decode_wide_mask_in_blocks(std::span<const std::uint8_t> body, const Header& header,
                                       ValueType type, std::span<std::uint8_t> output,
                                       const DecodeBlocks& blocks) {
    return with_wide_storage_type(type, [&](auto unsigned_value) -> std::size_t {
        using U = decltype(unsigned_value);
        if (pixel_count(header) == 0) return 0;
        if (output.size() / sizeof(U) != pixel_count(header) || output.size() % sizeof(U) != 0) {
            throw std::invalid_argument("Output size does not match the header's mask size");
        }
        const std::span values(reinterpret_cast<U*>(output.data()), output.size() / sizeof(U));
        return wide_walk::fill_wide_mask<U>(body, header, values, blocks);
    });
}

std::size_t decode_wide_mask(std::span<const std::uint8_t> body, const Header& header,
                             ValueType type, std::span<std::uint8_t> output, unsigned threads) {
    return decode_wide_mask_in_blocks(body, header, type, output, {.threads = threads});
}

void decode_wide_region(std::span<const std::uint8_t> body, const Header& header, ValueType type,
                        const MaskRegion& region, std::span<std::uint8_t> output) {
    with_wide_storage_type(type, [&](auto unsigned_value) {
        using U = decltype(unsigned_value);
        validate_region(header, region);
        const std::uint64_t pixels = region_pixel_count(region);
        if (output.size() % sizeof(U) != 0 || output.size() / sizeof(U) != pixels) {
            throw std::invalid_argument("Output size does not match the region's size");
        }
        wide_walk::WideRegionFiller<U> filler(reinterpret_cast<U*>(output.data()), region);
        walk_wide_runs<U>(body, header, filler, region.bottom);
    });
}

std::size_t validate_wide_body(std::span<const std::uint8_t> body, const Header& header,
                               ValueType type) {
    return with_wide_storage_type(type, [&](auto unsigned_value) {
        using U = decltype(unsigned_value);
        NoVisitor<U> visitor;
        return walk_wide_runs<U>(body, header, visitor);
    });
}

}  // namespace korvane
