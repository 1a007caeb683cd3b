// The compact body: a mask of any value type stored for size rather than
// for speed. Its rows are coded as the edges of the row above moved, ended
// or joined by new ones, and each run's value as one of a few candidates
// taken from its neighbours, all entropy coded with tables the body carries.
// The body is self-describing (its palette, tables and block table are its
// own); the container's header records only the shape, the value type, the
// palette size and the body's length.
//
// What the container layer owns, and this layer does not: the header, the
// version choice, the checksum trailer and the pixel limit. What this layer
// guarantees: every function here reads nothing outside `body`, writes
// nothing outside `output`, takes time bounded by the body's length and the
// mask's size, and throws std::invalid_argument with a message starting
// "Data is corrupt: " for any body it cannot decode.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <vector>

#include "codec/format/value_type.hpp"
#include "codec/interface/kernel_set.hpp"
#include "codec/interface/mask_region.hpp"

namespace korvane::compact {

// The mask a compact body describes, as its container's header records it.
struct CompactShape {
    std::uint32_t height = 0;
    std::uint32_t width = 0;
    ValueType type = ValueType::u8;
    // Distinct values of the mask (1 to 2^32 - 1 for a mask with pixels, 0
    // without).
    std::uint64_t palette_size = 0;
};

// What the encoder hands the container layer.
struct CompactBody {
    std::vector<std::uint8_t> bytes;  // a whole number of 8-byte words
    std::uint64_t palette_size = 0;   // for the header
};

// Encodes the mask of `height` rows by `width` columns of `type` values
// stored row-major in `pixels` (native byte order, any alignment; exactly
// height * width * value_bytes(type) bytes). The caller has checked the
// shape. `threads` (>= 1) is the most threads the call may use; the body is
// the same whatever it is. Safe when another thread writes the mask
// meanwhile: the body then decodes to some mix of old and new pixels.
// `kernels` is the set whose row split the scan takes (the set in use,
// api/kernel_dispatch.hpp); the body is the same for every set.
CompactBody encode_compact(std::span<const std::uint8_t> pixels, ValueType type,
                           std::uint32_t height, std::uint32_t width, unsigned threads,
                           const KernelSet& kernels);
// The same with the scalar set, which every build has.
CompactBody encode_compact(std::span<const std::uint8_t> pixels, ValueType type,
                           std::uint32_t height, std::uint32_t width, unsigned threads = 1);

// Decodes `body` into `output`: exactly height * width values of
// shape.type, native byte order, row-major, aligned for the type. On a
// throw `output` holds partial results.
void decode_compact(std::span<const std::uint8_t> body, const CompactShape& shape,
                    std::span<std::uint8_t> output, unsigned threads = 1);

// Decodes the rectangle `region` (validate_region passed against the
// shape) into `output`, exactly its pixel count of values: starts at the
// block holding the region's first row and stops after its last; memory
// follows the region and the rows' edges, not the mask's width.
void decode_compact_region(std::span<const std::uint8_t> body, const CompactShape& shape,
                           const MaskRegion& region, std::span<std::uint8_t> output);

// The runs of one row, for the queries: run i covers columns
// [starts[i], starts[i + 1]) (the last one to the row's end) and holds the
// value whose bits, zero-extended to 64, are values[i].
struct CompactRow {
    std::uint32_t row = 0;
    std::span<const std::uint32_t> starts;
    std::span<const std::uint64_t> values;
};

// Walks the whole body row by row, top to bottom, handing each row's runs
// to `visit`, and checks all of it as decode_compact does. Memory: one
// row's runs.
void walk_compact_rows(std::span<const std::uint8_t> body, const CompactShape& shape,
                       const std::function<void(const CompactRow&)>& visit);

// Checks the whole body as decode_compact does, without pixel memory.
void validate_compact(std::span<const std::uint8_t> body, const CompactShape& shape);

// The palette the body stores: shape.palette_size values, each as
// value_bytes(shape.type) bytes in native order, ascending in the type's
// order (signed order for signed types). Reads only the palette.
std::vector<std::uint8_t> compact_palette_values(std::span<const std::uint8_t> body,
                                                 const CompactShape& shape);

}  // namespace korvane::compact
