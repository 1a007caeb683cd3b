#include "codec/format/body_capacity.hpp"

#include <algorithm>
#include <limits>
#include <stdexcept>
#include <string>

#include "codec/format/checked_math.hpp"
#include "codec/format/corrupt_data.hpp"
#include "codec/format/field_widths.hpp"
#include "codec/format/limits.hpp"
#include "codec/format/value_type.hpp"

namespace korvane {

namespace {

// A palette holds distinct 8-bit values.
constexpr std::uint64_t kMostPaletteEntries = kPixelValues;
constexpr std::uint64_t kWordBits = kBodyWordBytes * 8;

bool has_readable_widths(const Header& header) noexcept {
    return std::max({header.symbol_bit_width, header.count_bit_width,
                     header.line_count_bit_width}) <= kMaxFieldBits;
}

// The most bits the fields can take: every row with as many runs as its
// run count can say and its width allows (the walk refuses more), every
// field at its full width.
std::uint64_t most_field_bits(const Header& header, unsigned palette_entry_bits) noexcept {
    const std::uint64_t symbol = header.symbol_bit_width;
    const std::uint64_t count = header.count_bit_width;
    const std::uint64_t line_count = header.line_count_bit_width;
    const std::uint64_t runs =
        std::min<std::uint64_t>(header.mask_width, field_mask(header.line_count_bit_width));
    const std::uint64_t palette = std::uint64_t{header.unique_symbols_count} * palette_entry_bits;
    const std::uint64_t first_row = saturating_add(line_count, runs * (symbol + count));
    const std::uint64_t later_row =
        saturating_add(line_count, saturating_mul(runs, 2 * count + symbol));
    return saturating_add(saturating_add(palette, first_row),
                          saturating_mul(std::uint64_t{header.mask_height} - 1, later_row));
}

}  // namespace

std::uint64_t container_read_bound(const Header& header) noexcept {
    return container_read_bound(header, most_palette_entry_bits(header));
}

std::uint64_t container_read_bound(const Header& header, unsigned palette_entry_bits) noexcept {
    // The walk reads no field of a header without pixels or with a width
    // it cannot read.
    const bool has_fields = pixel_count(header) != 0 && has_readable_widths(header);
    const std::uint64_t bits = has_fields ? most_field_bits(header, palette_entry_bits) : 0;
    constexpr std::uint64_t kSaturated = std::numeric_limits<std::uint64_t>::max();
    if (bits == kSaturated) return kSaturated;
    const std::uint64_t words = bits / kWordBits + (bits % kWordBits != 0 ? 1 : 0);
    const std::uint64_t body =
        saturating_mul(saturating_add(words, kWordsPastFields), kBodyWordBytes);
    return saturating_add(header_size(header), body);
}

void validate_possible_header(const Header& header) {
    if (!has_readable_widths(header)) throw_width_above_64();
    if (header.version == kWideVersion) {
        // Wide values are many, but a palette never lists more than the
        // pixels hold.
        if (header.unique_symbols_count > pixel_count(header)) {
            throw_corrupt("the palette has " + std::to_string(header.unique_symbols_count) +
                          " entries, more than the mask's " + std::to_string(pixel_count(header)) +
                          " pixels");
        }
    } else if (header.unique_symbols_count > kMostPaletteEntries) {
        throw_corrupt("the palette has " + std::to_string(header.unique_symbols_count) +
                      " entries, more than the " + std::to_string(kMostPaletteEntries) +
                      " values of a pixel");
    }
    if (pixel_count(header) == 0 && header.unique_symbols_count != 0) {
        throw_corrupt("a mask without pixels has " + std::to_string(header.unique_symbols_count) +
                      " palette entries");
    }
}

void validate_body_capacity(const Header& header, std::uint64_t body_size) {
    validate_body_capacity(header, body_size, least_palette_entry_bits(header));
}

void validate_body_capacity(const Header& header, std::uint64_t body_size,
                            unsigned palette_entry_bits) {
    if (header.version == kWideVersion) {
        // The body proper starts after the value type's header word.
        if (body_size < kValueTypeWordSize) throw std::invalid_argument(kHeaderMissingMessage);
        body_size -= kValueTypeWordSize;
    }
    if (pixel_count(header) == 0) return;
    const FieldWidths widths = field_widths(header);
    if (header.unique_symbols_count == 0) throw_corrupt("the palette is empty");
    if (widths.line_count == 0) throw_corrupt("run counts have 0 bits, so no row can hold a run");
    if (widths.count == 0) throw_corrupt("run lengths have 0 bits, so no row can be covered");
    // The first row's runs must add up to its width, and no run is longer
    // than its count field can say, so the row needs at least this many.
    const std::uint64_t longest_run = field_mask(widths.count);
    const std::uint64_t first_row_runs =
        header.mask_width / longest_run + (header.mask_width % longest_run != 0 ? 1 : 0);
    if (first_row_runs > field_mask(widths.line_count)) {
        throw_corrupt("the first row needs " + std::to_string(first_row_runs) +
                      " runs, more than its run count can hold");
    }
    // Smallest possible body: the palette, those runs and a run count for
    // every row. Every term is far below 2^64: the widths are at most 64
    // and the counts at most 2^32.
    const std::uint64_t palette_bits =
        std::uint64_t{header.unique_symbols_count} * palette_entry_bits;
    const std::uint64_t least_bits = palette_bits +
                                     first_row_runs * (widths.symbol + widths.count) +
                                     std::uint64_t{header.mask_height} * widths.line_count;
    if (least_bits > body_size * 8) {
        throw_corrupt("the header needs at least " + std::to_string(least_bits) +
                      " bits of body, but the body has " + std::to_string(body_size * 8));
    }
}

}  // namespace korvane
