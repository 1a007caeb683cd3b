// The region decoder for values of every width: the pixels of one
// rectangle of a walked body, behind decode_region (decoder.hpp) and
// decode_wide_region (wide_decoder.hpp).
//
// The walk goes through every row down to the region's last and stops
// there. One row as wide as the region is tracked (region_rows.hpp): the
// output's first row while the walk is above the region, then each output
// row in turn, which starts as a copy of the one before. Every run is
// clipped to the region's columns and writes only what is left of it, so a
// row above the region costs its runs and nothing for its pixels, and
// memory never exceeds the region's and the palette's.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <stdexcept>
#include <vector>

#include "codec/decode/mask_region.hpp"
#include "codec/decode/region_rows.hpp"
#include "codec/decode/run_fill.hpp"
#include "codec/decode/run_walker.hpp"
#include "codec/dispatch/kernel_namespace.hpp"
#include "codec/format/header.hpp"

namespace korvane {
inline namespace KORVANE_KERNEL_NAMESPACE {

namespace {

template <class T>
class RegionFiller : public RegionRows<T> {
public:
    using RegionRows<T>::RegionRows;

    void first_row_run(std::uint64_t column, std::uint64_t length, T value) noexcept {
        fill(column, length, value);
    }

    void changed_run(std::uint64_t, std::uint64_t column, std::uint64_t length, T value) noexcept {
        fill(column, length, value);
    }

private:
    void fill(std::uint64_t column, std::uint64_t length, T value) noexcept {
        this->fill_clipped(column, length,
                           [value](T* out, std::size_t size) { fill_values(out, value, size); });
    }
};

// The region decode for a header that passed validate_header and
// validate_body_capacity, into `output` of exactly the region's pixel count
// of T, aligned for T: the one check of a region and its output for every
// value width.
template <class T>
void fill_region_of(std::span<const std::uint8_t> body, const Header& header,
                    const MaskRegion& region, std::span<std::uint8_t> output) {
    validate_region(header, region);
    if (output.size() % sizeof(T) != 0 || output.size() / sizeof(T) != region_pixel_count(region)) {
        throw std::invalid_argument("Output size does not match the region's size");
    }
    const std::vector<T> palette = body_walk::read_body_palette<T>(body, header);
    ValueWalk<T> walk(body, header, palette);
    RegionFiller<T> filler(reinterpret_cast<T*>(output.data()), region);
    walk.first_row(filler);
    walk.rows(1, region.bottom, filler);
}

}  // namespace

// decode_region for such a header.
inline void fill_region(std::span<const std::uint8_t> body, const Header& header,
                        const MaskRegion& region, std::span<std::uint8_t> output) {
    fill_region_of<std::uint8_t>(body, header, region, output);
}

}  // namespace KORVANE_KERNEL_NAMESPACE
}  // namespace korvane
