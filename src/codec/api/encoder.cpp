/*
 * Encodes a mask of bytes into a complete container, by one of two routes that depend on the
 * width. Shapes are validated first, masks without pixels become a bare header, and the rest go to
 * the active kernel set's run encoder or, from kMaxTableWidth columns on, to the line model. The
 * line model builds a line for every row before it writes any, because the field widths in the
 * header and in the body depend on the runs of the whole mask.
 */
#include "codec/api/encoder.hpp"

#include <algorithm>
#include <bit>
#include <stdexcept>
#include <string>

#include "codec/api/kernel_dispatch.hpp"
#include "codec/format/checked_math.hpp"
#include "codec/reference/palette.hpp"

namespace korvane {

MaskShape validate_mask_shape(std::span<const std::int64_t> shape) {
    // Must come first: the two reads below index the span without a check.
    if (shape.size() != 2) throw std::invalid_argument("Mask must be 2D");
    const std::int64_t height = shape[0];
    const std::int64_t width = shape[1];
    // Negative values have to be gone before the casts below, which would turn -1 into a huge
    // unsigned number and report it as too large.
    if (height < 0 || width < 0) {
        throw std::invalid_argument("Mask dimensions must not be negative, got (" +
                                    std::to_string(height) + ", " + std::to_string(width) + ")");
    }
    if (static_cast<std::uint64_t>(height) > kMaxMaskHeight) {
        throw std::invalid_argument("Mask height " + std::to_string(height) +
                                    " is beyond the format: the header stores it in 32 bits");
    }
    if (static_cast<std::uint64_t>(width) > kMaxMaskWidth) {
        throw std::invalid_argument("Mask width " + std::to_string(width) +
                                    " is beyond the format: run lengths must stay below 2^31");
    }
    // With a 64-bit size_t the two limits above already keep the product below 2^63, so this can
    // only refuse a mask where size_t is narrower.
    if (!checked_mul(static_cast<std::size_t>(height), static_cast<std::size_t>(width))) {
        throw std::invalid_argument("Mask size overflows the address space");
    }
    return {static_cast<std::size_t>(height), static_cast<std::size_t>(width)};
}

namespace {

// Room for this many runs per row is set aside up front: typical masks
// have a handful, so the run store rarely has to grow while rows are built.
constexpr std::size_t kExpectedRunsPerRow = 4;

LineList build_lines(const std::uint8_t* data, const MaskShape& shape, LineArena& arena,
                     RunStore& store) {
    store.symbols.reserve(shape.height * kExpectedRunsPerRow);
    store.counts.reserve(shape.height * kExpectedRunsPerRow);
    LineList lines;
    lines.reserve(shape.height);
    const std::size_t width = shape.width;
    // Row 0 has no row above it and is stored plain. It is added without a test, so the mask must
    // have at least one row; the callers deal with empty masks first.
    lines.push_back(arena.make<PlainRLELine>(std::span(data, width), store));
    for (std::size_t r = 1; r < shape.height; ++r) {
        // Each later row is paired with the raw pixels directly above it. At width 4, row 2 starts
        // at byte 8 and is compared with bytes 4 to 7.
        const std::uint8_t* row = data + r * width;
        lines.push_back(
            arena.make<DiffRLELine>(std::span(row, width), std::span(row - width, width), store));
    }
    return lines;
}

// Adds up the same parts that encode_lines writes, palette first and then the lines. The header
// must already hold its final field widths, as each line's size is computed from them.
std::uint64_t body_bits(const LineList& lines, const std::vector<std::uint32_t>& palette,
                        const Header& header) {
    std::uint64_t bits = palette.size() * kPaletteEntryBits;
    for (const auto& line : lines) bits += line->encoded_bits(header);
    return bits;
}

}  // namespace

namespace {

std::vector<std::uint8_t> bare_header(const MaskShape& mask) {
    // The format has no rows to store: a bare header with all widths 0.
    std::vector<std::uint8_t> container(kHeaderSize);
    write_header(empty_header(mask), container);
    return container;
}

// The line model, row by row: one line object per row.
std::vector<std::uint8_t> encode_lines(const std::uint8_t* data, const MaskShape& mask) {
    Header header = empty_header(mask);
    RunStore store;
    LineArena arena(mask.height);
    const LineList lines = build_lines(data, mask, arena, store);
    // The store kept the totals that get_unique_symbols,
    // estimate_count_bit_width and estimate_line_count_bit_width would
    // gather in further passes over every run; the results are the same.
    const std::vector<std::uint32_t> palette = store.values_seen.ascending();
    // Has to follow build_lines, which fills the store's totals, and precede body_bits and the
    // encoding of the lines, which both read the widths from the header.
    set_field_widths(header, palette, static_cast<std::uint32_t>(store.longest_run),
                     store.most_runs_in_line);

    // The writer starts with 20 placeholder bytes, so the body lands right behind the header's
    // place. write_header fills them in once the body is finished.
    BitWriter writer{std::vector<std::uint8_t>(kHeaderSize)};
    writer.reserve_bits(body_bits(lines, palette, header));
    const PaletteIndex index = index_palette(palette);
    for (const std::uint32_t value : palette) writer.put(value, kPaletteEntryBits);
    for (const auto& line : lines) line->encode(writer, index, header);

    std::vector<std::uint8_t> container = writer.finish();
    write_header(header, container);
    return container;
}

}  // namespace

std::vector<std::uint8_t> encode_mask_with_lines(const std::uint8_t* data,
                                                 std::span<const std::int64_t> shape) {
    const MaskShape mask = validate_mask_shape(shape);
    if (mask.height == 0 || mask.width == 0) return bare_header(mask);
    return encode_lines(data, mask);
}

std::vector<std::uint8_t> encode_mask(const std::uint8_t* data, std::span<const std::int64_t> shape,
                                      unsigned threads) {
    return encode_checked_mask(data, validate_mask_shape(shape), threads);
}

std::vector<std::uint8_t> encode_checked_mask(const std::uint8_t* data, const MaskShape& mask,
                                              unsigned threads) {
    // The empty case must be settled before either route is chosen, since encode_lines builds row
    // 0 unconditionally.
    if (mask.height == 0 || mask.width == 0) return bare_header(mask);
    // The line model takes no thread count, so masks this wide are encoded on the calling thread
    // whatever `threads` says.
    if (mask.width >= kMaxTableWidth) return encode_lines(data, mask);
    return active_kernel_set().encode_runs(data, mask, ~std::uint64_t{0},
                                           BlockSplit{threads, kMinBlockPixels});
}

}  // namespace korvane
