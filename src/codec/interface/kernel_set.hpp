// The codec's hot paths as one set per instruction level: the table of
// entry points each set fills (the choice among them is api/kernel_dispatch.hpp).
//
// Every build has the scalar set, compiled for the build's own level
// (plain x86-64 unless KORVANE_ARCH raises it). On x86-64, unless built with
// KORVANE_SIMD=OFF, there is an AVX2 set as well: the same code compiled for
// x86-64-v3 with the AVX2 and BMI2 kernels, used where the processor has
// them. Nothing outside the sets is compiled for more than the baseline, so
// the module loads and works on any processor of its architecture.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "codec/format/header.hpp"
#include "codec/format/value_type.hpp"
#include "codec/interface/decode_blocks.hpp"
#include "codec/interface/label_stats.hpp"
#include "codec/interface/mask_region.hpp"
#include "codec/interface/mask_shape.hpp"
#include "codec/interface/row_blocks.hpp"
#include "codec/interface/wide_tuning.hpp"

namespace korvane {

// encode_wide_mask's work (wide_encoder.hpp) for one value width: a shape
// that passed validate_mask_shape, with pixels, and exactly its bytes, its
// rows split into blocks on threads as `split` allows.
using WideEncoder = std::vector<std::uint8_t>(std::span<const std::uint8_t> pixels,
                                              const MaskShape& mask, ValueType type,
                                              WideTuning tuning, BlockSplit split);

// collect_wide_stats's walk (wide_stats.hpp) for one value width: a header
// with pixels.
using WideStatsWalk = WideValueStats(std::span<const std::uint8_t> body, const Header& header,
                                     ValueType type, StatsWanted wanted);

// The wide decoder's work (wide_decoder.hpp) for one value width, once the
// output's size was checked against the header; the region decoder checks
// its region and output itself, as the 8-bit one does.
using WideDecoder = std::size_t(std::span<const std::uint8_t> body, const Header& header,
                                std::span<std::uint8_t> output, const DecodeBlocks& blocks);
using WideRegionDecoder = void(std::span<const std::uint8_t> body, const Header& header,
                               const MaskRegion& region, std::span<std::uint8_t> output);
using WideBodyCheck = std::size_t(std::span<const std::uint8_t> body, const Header& header);

// The compact encoder's row split (compact/row_scan.hpp) for one value
// width, values in native byte order at any alignment: the start of every
// run of row[0, width) (width >= 1), then `width`, into `starts`, so run i
// covers [starts[i], starts[i + 1]); returns the number of runs. Reads the
// row only; `starts` has room for width + kCompactStartsSlack entries, a
// few of them stored past the last one reported.
using CompactRunStarts = std::size_t(const std::uint8_t* row, std::size_t width,
                                     std::uint32_t* starts);
inline constexpr std::size_t kCompactStartsSlack = 4;

struct KernelSet {
    // "avx2" or "scalar": the path pykorvane.simd reports.
    const char* name;

    // encode_mask's fast path (run_encoder.hpp): a shape that passed
    // validate_mask_shape, with pixels, narrower than kMaxTableWidth, its
    // rows split into blocks on threads as `split` allows.
    std::vector<std::uint8_t> (*encode_runs)(const std::uint8_t* data, const MaskShape& mask,
                                             std::uint64_t step_limit, BlockSplit split);
    // decode_mask_in_blocks and validate_body (decoder.hpp).
    std::size_t (*fill_mask)(std::span<const std::uint8_t> body, const Header& header,
                             std::span<std::uint8_t> output, const DecodeBlocks& blocks);
    std::size_t (*validate_body)(std::span<const std::uint8_t> body, const Header& header);
    // decode_mask_streamed (decoder.hpp).
    std::size_t (*fill_mask_streamed)(std::span<const std::uint8_t> body, const Header& header,
                                      std::span<std::uint8_t> output);
    // decode_region (decoder.hpp).
    void (*fill_region)(std::span<const std::uint8_t> body, const Header& header,
                        const MaskRegion& region, std::span<std::uint8_t> output);
    // collect_mask_stats (mask_stats.hpp) for a header with pixels.
    MaskStats (*collect_mask_stats)(std::span<const std::uint8_t> body, const Header& header,
                                    StatsWanted wanted);

    // Masks of wider values, one encoder per width, each compiled in a
    // file of its own that CMake generates (generic/wide_instance.cpp.in).
    WideEncoder* encode_wide_16;
    WideEncoder* encode_wide_32;
    WideEncoder* encode_wide_64;

    // The encoder of `type`'s width; u8 is not a wide type.
    WideEncoder* wide_encoder(ValueType type) const noexcept {
        return of_width(type, encode_wide_16, encode_wide_32, encode_wide_64);
    }

    // Their query walks, one per width as the encoders.
    WideStatsWalk* wide_stats_16;
    WideStatsWalk* wide_stats_32;
    WideStatsWalk* wide_stats_64;

    // The query walk of `type`'s width; u8 is not a wide type.
    WideStatsWalk* wide_stats(ValueType type) const noexcept {
        return of_width(type, wide_stats_16, wide_stats_32, wide_stats_64);
    }

    // Their decoders: whole masks, regions, and the walk with nothing
    // written, one per width as the encoders.
    WideDecoder* decode_wide_16;
    WideDecoder* decode_wide_32;
    WideDecoder* decode_wide_64;
    WideRegionDecoder* decode_wide_region_16;
    WideRegionDecoder* decode_wide_region_32;
    WideRegionDecoder* decode_wide_region_64;
    WideBodyCheck* validate_wide_16;
    WideBodyCheck* validate_wide_32;
    WideBodyCheck* validate_wide_64;

    // The compact encoder's row split, one per value width.
    CompactRunStarts* compact_run_starts_8;
    CompactRunStarts* compact_run_starts_16;
    CompactRunStarts* compact_run_starts_32;
    CompactRunStarts* compact_run_starts_64;

    CompactRunStarts* compact_run_starts(ValueType type) const noexcept {
        return value_bytes(type) == 1 ? compact_run_starts_8
                                      : of_width(type, compact_run_starts_16, compact_run_starts_32,
                                                 compact_run_starts_64);
    }

    WideDecoder* wide_decoder(ValueType type) const noexcept {
        return of_width(type, decode_wide_16, decode_wide_32, decode_wide_64);
    }
    WideRegionDecoder* wide_region_decoder(ValueType type) const noexcept {
        return of_width(type, decode_wide_region_16, decode_wide_region_32, decode_wide_region_64);
    }
    WideBodyCheck* wide_validator(ValueType type) const noexcept {
        return of_width(type, validate_wide_16, validate_wide_32, validate_wide_64);
    }

    // The one of three, for 2-, 4- and 8-byte values, that serves `type`.
    template <class Function>
    static Function* of_width(ValueType type, Function* bytes_2, Function* bytes_4,
                              Function* bytes_8) noexcept {
        switch (value_bytes(type)) {
            case 2:
                return bytes_2;
            case 4:
                return bytes_4;
            default:
                return bytes_8;
        }
    }
};

// The row kernels of one set on their own, so that tests and fuzzers can hold
// them against the scalar set's (run_edges.hpp, run_entries.hpp,
// run_fields.hpp, row_stream.hpp). Kept apart from KernelSet, in files of
// their own: taking a kernel's address there leaves its one call in the
// set's kernel_set.cpp free to be inlined.
struct KernelHooks {
    const char* name;
    std::size_t (*plain_run_starts)(const std::uint8_t* row, std::size_t width,
                                    std::uint32_t* starts);
    std::size_t (*changed_run_edges)(const std::uint8_t* row, const std::uint8_t* above,
                                     std::size_t width, std::uint32_t* starts, std::uint32_t* ends);
    // run_fields::gather (run_fields.hpp) for the widths given.
    std::uint64_t (*gather_run_fields)(std::uint64_t entry, unsigned edge_bits, unsigned skip_bits,
                                       unsigned symbol_bits, unsigned count_bits);
    // run_entries::changed_row_entries (run_entries.hpp) with ends[-1] = 0
    // and the entry layout of `edge_bits`; returns the OR of the skips and
    // lengths, and the number of non-zero skips.
    std::pair<std::uint64_t, std::uint64_t> (*changed_row_entries)(
        const std::uint8_t* row, const std::uint32_t* starts, const std::uint32_t* ends,
        std::size_t runs, unsigned edge_bits, std::uint64_t* entries, std::uint8_t* present);
    // row_stream::copy_row then row_stream::finish (row_stream.hpp).
    void (*stream_row)(std::uint8_t* dst, const std::uint8_t* src, std::size_t size);
    // index_scan::equal_prefix and index_scan::fill (index_scan.hpp), over
    // rows with index_scan_reads_past indices of room after their end.
    std::size_t (*index_equal_prefix)(const std::uint32_t* indices, std::size_t size,
                                      std::uint32_t index);
    void (*index_fill)(std::uint32_t* indices, std::size_t size, std::uint32_t index);
    std::size_t index_scan_reads_past;
};

}  // namespace korvane
