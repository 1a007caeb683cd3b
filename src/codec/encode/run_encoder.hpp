// The encoder's fast path: a mask into a container through a table of its
// stored runs (run_table.hpp, run_packing.hpp), behind encode_mask
// (encoder.hpp).
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "codec/dispatch/kernel_namespace.hpp"
#include "codec/encode/bit_packer.hpp"
#include "codec/encode/encoder.hpp"
#include "codec/encode/palette.hpp"
#include "codec/encode/run_packing.hpp"
#include "codec/encode/run_table.hpp"
#include "codec/format/header.hpp"

namespace korvane::inline KORVANE_KERNEL_NAMESPACE {

inline Header empty_header(const MaskShape& shape) noexcept {
    return header_for_shape(shape, kVersion);
}

// Fills the 20 bytes reserved at the front of the container.
inline void write_header(const Header& header, std::vector<std::uint8_t>& container) {
    serialize_header(header, std::span<std::uint8_t, kHeaderSize>(container.data(), kHeaderSize));
}

// The same container from a table of the stored runs, without line objects:
// the runs are found and packed in two flat passes.
inline std::vector<std::uint8_t> encode_runs(const std::uint8_t* data, const MaskShape& mask,
                                             std::uint64_t step_limit) {
    const RunTable table(data, mask.height, mask.width, step_limit);
    const RunTotals& totals = table.totals();
    Header header = empty_header(mask);
    const std::vector<std::uint32_t> palette = present_values(totals.present);
    set_field_widths(header, palette, totals.run_lengths, totals.row_runs);

    const std::uint64_t body_bytes = (packed_body_bits(table, header) + 63) / 64 * kBodyWordBytes;
    // The packer stores 8 bytes at a time at the first incomplete byte.
    constexpr std::size_t kStoreRoom = 8;
    std::vector<std::uint8_t> container(kHeaderSize + static_cast<std::size_t>(body_bytes) +
                                        kStoreRoom);
    BitPacker packer(container.data() + kHeaderSize);
    for (const std::uint32_t value : palette) packer.put(value, kPaletteEntryBits);
    RunPacker(packer, table.layout(), index_palette(palette), palette_is_identity(palette), header)
        .pack(table);
    packer.flush();
    container.resize(kHeaderSize + static_cast<std::size_t>(body_bytes));
    write_header(header, container);
    return container;
}

}  // namespace korvane::inline KORVANE_KERNEL_NAMESPACE
