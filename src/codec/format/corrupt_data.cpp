/*
 * Builds the messages for bodies that contradict their header and throws them. Each specific
 * function only words its case and hands it to throw_corrupt, the one place that adds the prefix
 * and picks the exception type.
 */
#include "codec/format/corrupt_data.hpp"

#include <stdexcept>

namespace korvane {

void throw_corrupt(const std::string& what) {
    // Supplies the closing period, so callers pass a fragment without one.
    throw std::invalid_argument(kCorruptPrefix + what + ".");
}

void throw_field_past_body() { throw_corrupt("a field reaches beyond the end of the body"); }

void throw_width_above_64() { throw_corrupt("a field width in the header is above 64 bits"); }

void throw_palette_past_body() { throw_corrupt("the palette reaches beyond the end of the body"); }

// The comparison is strict because indexes start at 0: with 4 entries the last usable index is 3,
// and index 4 reads "palette index 4 is not below the palette size 4".
void throw_palette_index(std::uint64_t index, std::uint64_t palette_size) {
    throw_corrupt("palette index " + std::to_string(index) + " is not below the palette size " +
                  std::to_string(palette_size));
}

void throw_too_many_runs(std::uint64_t runs, std::uint64_t width) {
    throw_corrupt("a row has " + std::to_string(runs) + " runs, more than its " +
                  std::to_string(width) + " pixels");
}

void throw_first_row_run_past_row() { throw_corrupt("a run of the first row ends past the row"); }

void throw_first_row_cover(std::uint64_t covered, std::uint64_t width) {
    throw_corrupt("the runs of the first row cover " + std::to_string(covered) + " of its " +
                  std::to_string(width) + " pixels");
}

void throw_changed_run_past_row() { throw_corrupt("a changed run ends past its row"); }

}  // namespace korvane
