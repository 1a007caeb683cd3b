#include "codec/decoder.hpp"

#include <cstring>
#include <stdexcept>
#include <string>

#include "codec/corrupt_data.hpp"
#include "codec/run_walker.hpp"

namespace korvane {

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

void validate_body_capacity(const Header& header, std::uint64_t body_size) {
    if (pixel_count(header) == 0) return;
    const body_walk::FieldWidths widths = body_walk::field_widths(header);
    if (header.unique_symbols_count == 0) throw_corrupt("the palette is empty");
    if (widths.line_count == 0) throw_corrupt("run counts have 0 bits, so no row can hold a run");
    if (widths.count == 0) throw_corrupt("run lengths have 0 bits, so no row can be covered");
    // The first row's runs must add up to its width, and no run is longer
    // than its count field can say, so the row needs at least this many.
    const std::uint64_t longest_run = field_mask(widths.count);
    const std::uint64_t first_row_runs = header.mask_width / longest_run +
                                         (header.mask_width % longest_run != 0 ? 1 : 0);
    if (first_row_runs > field_mask(widths.line_count)) {
        throw_corrupt("the first row needs " + std::to_string(first_row_runs) +
                      " runs, more than its run count can hold");
    }
    // Smallest possible body: the palette, those runs and a run count for
    // every row. Every term is far below 2^64: the widths are at most 64
    // and the counts at most 2^32.
    const std::uint64_t palette_bits =
        std::uint64_t{header.unique_symbols_count} * kPaletteEntryBits;
    const std::uint64_t least_bits = palette_bits +
                                     first_row_runs * (widths.symbol + widths.count) +
                                     std::uint64_t{header.mask_height} * widths.line_count;
    if (least_bits > body_size * 8) {
        throw_corrupt("the header needs at least " + std::to_string(least_bits) +
                      " bits of body, but the body has " + std::to_string(body_size * 8));
    }
}

std::size_t decode_mask(std::span<const std::uint8_t> body, const Header& header,
                        std::span<std::uint8_t> output) {
    if (pixel_count(header) == 0) return 0;
    if (output.size() != pixel_count(header)) {
        throw std::invalid_argument("Output size does not match the header's mask size");
    }
    MaskFiller filler(output, header);
    return walk_runs(body, header, filler);
}

}  // namespace korvane
