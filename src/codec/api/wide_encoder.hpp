// The encoder of masks whose values are wider than a byte: one version-2
// container (value_type.hpp) per mask.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "codec/api/encoder.hpp"
#include "codec/format/limits.hpp"
#include "codec/format/value_type.hpp"
#include "codec/interface/row_blocks.hpp"
#include "codec/interface/wide_tuning.hpp"

namespace korvane {

// Below this many pixels a block of rows costs more than it saves
// (row_blocks.hpp). A wide pixel takes longer to encode than a byte, which
// argued for a lower floor than 8-bit masks have, but handing a block to a
// thread costs some 50 us on a virtual machine whatever the pixel: measured
// on a quiet 15-core VM, blocks forced on two threads of superpixel label
// maps took 1.28 and 1.23 times one thread's time at 1 Mpx (uint16, int64),
// 1.12 and 1.04 at 2.1 Mpx, 0.71 and 0.68 at 4.2 Mpx (medians of 15
// interleaved runs), while on the same kind of VM shared with other work
// bench/threads.py's uint16 cell labels took 1.11 times one thread's time
// at 4.2 Mpx. The 8-bit floor, 2^22 pixels, keeps both on one thread below
// 8.4 Mpx, from where two threads paid for every mask measured.
inline constexpr std::uint64_t kMinWideBlockPixels = kMinBlockPixels;

// Encodes the mask of shape[0] rows by shape[1] columns of `type` values
// stored row-major in `pixels` (native byte order, any alignment), which
// must hold exactly shape[0] * shape[1] * value_bytes(type) bytes; `type`
// is not u8. Checks the shape as encode_mask does (validate_mask_shape)
// before reading a pixel. Throws std::invalid_argument for a mask with more
// distinct values than kMaxPaletteEntries. `threads` (>= 1, thread_budget)
// is the most threads the call may use; the container is the same whatever
// it is.
//
// Memory beyond the mask and the container: 8 bytes plus one value per
// stored run while the mask is scanned, 64-bit values giving way to 32-bit
// keys once the palette is known, plus the palette's own tables (4 bytes a
// key of dense labels, a few words a value of a hash, or, for the largest
// palettes, nothing: the runs' values become the palette and are read again
// from the mask). Should another thread write the mask meanwhile, a copy of
// it is encoded as well.
std::vector<std::uint8_t> encode_wide_mask(std::span<const std::uint8_t> pixels, ValueType type,
                                           std::span<const std::int64_t> shape,
                                           unsigned threads = 1);

// encode_wide_mask for a shape that passed validate_mask_shape (the
// container layer checks a mask's shape once).
std::vector<std::uint8_t> encode_checked_wide_mask(std::span<const std::uint8_t> pixels,
                                                   ValueType type, const MaskShape& mask,
                                                   unsigned threads = 1);

// encode_wide_mask steered by `tuning` (wide_tuning.hpp), and the rows
// split into blocks on threads as `split` allows, so that tests and fuzzers
// reach long row steps, each way of gathering the palette and block edges
// on small masks. Same output.
std::vector<std::uint8_t> encode_wide_mask_tuned(std::span<const std::uint8_t> pixels,
                                                 ValueType type,
                                                 std::span<const std::int64_t> shape,
                                                 WideTuning tuning, BlockSplit split = {});

}  // namespace korvane
