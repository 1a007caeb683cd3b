#include "codec/decode/wide_decoder.hpp"

#include <algorithm>
#include <cstring>
#include <limits>
#include <numeric>
#include <stdexcept>
#include <vector>

#include "codec/decode/wide_walker.hpp"

namespace korvane {

namespace {

using wide_walk::walk_wide_runs;

// Writes every pixel: row 0 from its runs, every later row as a copy of the
// row above with its changed runs written over it.
template <class U>
class Filler {
public:
    Filler(U* output, const Header& header) noexcept
        : row_(output), width_(header.mask_width), last_row_(header.mask_height - 1) {}

    void palette(std::span<const U> values) noexcept { palette_ = values; }

    void first_row_run(std::uint64_t column, std::uint64_t length, std::uint32_t index) noexcept {
        std::fill_n(row_ + column, length, palette_[index]);
    }

    void changed_run(std::uint64_t, std::uint64_t column, std::uint64_t length,
                     std::uint32_t index) noexcept {
        std::fill_n(row_ + column, length, palette_[index]);
    }

    void row_done(std::uint64_t row) noexcept {
        row_ += width_;
        if (row < last_row_) std::memcpy(row_, row_ - width_, width_ * sizeof(U));
    }

private:
    U* row_;
    std::size_t width_;
    std::uint64_t last_row_;
    std::span<const U> palette_;
};

// Builds each row in one row buffer, which always holds the row above, and
// copies the region's columns out of the rows it covers.
template <class U>
class RegionFiller {
public:
    RegionFiller(U* output, const Header& header, const MaskRegion& region)
        : out_(output), row_(header.mask_width), region_(region) {}

    void palette(std::span<const U> values) noexcept { palette_ = values; }

    void first_row_run(std::uint64_t column, std::uint64_t length, std::uint32_t index) noexcept {
        std::fill_n(row_.begin() + static_cast<std::ptrdiff_t>(column), length, palette_[index]);
    }

    void changed_run(std::uint64_t, std::uint64_t column, std::uint64_t length,
                     std::uint32_t index) noexcept {
        std::fill_n(row_.begin() + static_cast<std::ptrdiff_t>(column), length, palette_[index]);
    }

    void row_done(std::uint64_t row) noexcept {
        if (row < region_.top || row >= region_.bottom) return;
        const std::size_t width = region_width(region_);
        std::memcpy(out_ + (row - region_.top) * width, row_.data() + region_.left,
                    width * sizeof(U));
    }

private:
    U* out_;
    std::vector<U> row_;
    MaskRegion region_;
    std::span<const U> palette_;
};

template <class U>
struct NoVisitor {
    void palette(std::span<const U>) noexcept {}
    void first_row_run(std::uint64_t, std::uint64_t, std::uint32_t) noexcept {}
    void changed_run(std::uint64_t, std::uint64_t, std::uint64_t, std::uint32_t) noexcept {}
    void row_done(std::uint64_t) noexcept {}
};

}  // namespace

std::size_t decode_wide_mask(std::span<const std::uint8_t> body, const Header& header,
                             ValueType type, std::span<std::uint8_t> output) {
    return with_wide_storage_type(type, [&](auto unsigned_value) -> std::size_t {
        using U = decltype(unsigned_value);
        if (pixel_count(header) == 0) return 0;
        if (output.size() / sizeof(U) != pixel_count(header) || output.size() % sizeof(U) != 0) {
            throw std::invalid_argument("Output size does not match the header's mask size");
        }
        Filler<U> filler(reinterpret_cast<U*>(output.data()), header);
        return walk_wide_runs<U>(body, header, filler);
    });
}

void decode_wide_region(std::span<const std::uint8_t> body, const Header& header, ValueType type,
                        const MaskRegion& region, std::span<std::uint8_t> output) {
    with_wide_storage_type(type, [&](auto unsigned_value) {
        using U = decltype(unsigned_value);
        const std::uint64_t pixels = region_pixel_count(region);
        if (output.size() % sizeof(U) != 0 || output.size() / sizeof(U) != pixels) {
            throw std::invalid_argument("Output size does not match the region's size");
        }
        if (pixels == 0) return;
        RegionFiller<U> filler(reinterpret_cast<U*>(output.data()), header, region);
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
