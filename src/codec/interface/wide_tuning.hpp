// How tests and fuzzers steer the wide encoder onto paths that small masks
// would not take. The container is the same whatever the tuning.
#pragma once

#include <cstddef>
#include <cstdint>

namespace korvane {

// Which way the palette is gathered (wide_palette.hpp).
enum class PaletteGathering : std::uint8_t {
    automatic,  // by the mask: a table of keys, else a hash, else sorting
    hashed,     // a hash of at most kTunedHashValues values, else sorting
    sorted,     // sorting the run starts' values, each read again while packing
};

// The hash's size under PaletteGathering::hashed: small masks fill it,
// so that the hash gives up part way, as it does on large ones.
inline constexpr std::size_t kTunedHashValues = 4;

struct WideTuning {
    // The most rows of step a table entry carries (>= 1): small values
    // reach the split of long stretches of unchanged rows on small masks.
    std::uint64_t step_limit = ~std::uint64_t{0};
    PaletteGathering palette = PaletteGathering::automatic;
};

}  // namespace korvane
