#include <string>

#include "codec/corrupt_data.hpp"
#include "codec/decoder.hpp"
#include "codec/run_walker.hpp"

namespace korvane {

void validate_body_capacity(const Header& header, std::uint64_t body_size) {
    if (pixel_count(header) == 0) return;
    const body_walk::FieldWidths widths = body_walk::field_widths(header);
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
        std::uint64_t{header.unique_symbols_count} * kPaletteEntryBits;
    const std::uint64_t least_bits = palette_bits +
                                     first_row_runs * (widths.symbol + widths.count) +
                                     std::uint64_t{header.mask_height} * widths.line_count;
    if (least_bits > body_size * 8) {
        throw_corrupt("the header needs at least " + std::to_string(least_bits) +
                      " bits of body, but the body has " + std::to_string(body_size * 8));
    }
}

}  // namespace korvane
