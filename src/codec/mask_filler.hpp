// The decoder's writing half: the runs of a walked body into the mask's
// pixels, behind decode_mask (decoder.hpp).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <stdexcept>

#include "codec/header.hpp"
#include "codec/run_walker.hpp"
#include "codec/simd.hpp"

namespace korvane::inline KORVANE_KERNEL_NAMESPACE {

// Private to the one kernel file of each set that includes this header.
namespace {

// Fills `length` bytes at `out` with `value` without a library call: runs
// are mostly short, where a call costs more than the stores. Writes exactly
// out[0, length).
inline void fill_run(std::uint8_t* out, std::uint8_t value, std::size_t length) noexcept {
    const std::uint64_t pattern = value * 0x0101010101010101ull;
    // Two possibly overlapping stores cover any length from n to 2n.
    auto store_pair = [&](auto half) {
        using Word = decltype(half);
        const auto word = static_cast<Word>(pattern);
        std::memcpy(out, &word, sizeof word);
        std::memcpy(out + length - sizeof word, &word, sizeof word);
    };
    // Shortest first: busy masks, where the cost per run matters, have
    // mostly runs of a few pixels.
    if (length < 4) {
        if (length >= 2) {
            store_pair(std::uint16_t{});
        } else if (length == 1) {
            out[0] = value;
        }
    } else if (length < 8) {
        store_pair(std::uint32_t{});
    } else if (length <= 16) {
        store_pair(std::uint64_t{});
    } else {
        std::memset(out, value, length);
    }
}

// Writes the walked runs into the output: each later row starts as a copy
// of the row above, made when that row is done, and its changed runs
// overwrite the copy.
class MaskFiller {
public:
    MaskFiller(std::span<std::uint8_t> output, const Header& header) noexcept
        : out_(output.data()), width_(header.mask_width), height_(header.mask_height) {}

    void first_row_run(std::uint64_t column, std::uint64_t length, std::uint8_t value) noexcept {
        fill_run(out_ + column, value, static_cast<std::size_t>(length));
    }

    void changed_run(std::uint64_t row, std::uint64_t column, std::uint64_t length,
                     std::uint8_t value) noexcept {
        fill_run(out_ + row * width_ + column, value, static_cast<std::size_t>(length));
    }

    void row_done(std::uint64_t row) noexcept {
        if (row + 1 >= height_) return;
        std::uint8_t* next = out_ + (row + 1) * width_;
        std::memcpy(next, next - width_, width_);
    }

private:
    std::uint8_t* out_;
    std::size_t width_;
    std::uint64_t height_;
};

}  // namespace

// decode_mask for a header that passed validate_header and
// validate_body_capacity.
inline std::size_t fill_mask(std::span<const std::uint8_t> body, const Header& header,
                             std::span<std::uint8_t> output) {
    if (pixel_count(header) == 0) return 0;
    if (output.size() != pixel_count(header)) {
        throw std::invalid_argument("Output size does not match the header's mask size");
    }
    MaskFiller filler(output, header);
    return walk_runs(body, header, filler);
}

}  // namespace korvane::KORVANE_KERNEL_NAMESPACE
