// The readers of a compact body: whole decodes (blocks on threads),
// regions (from the block holding the first row), row walks for the
// queries, validation and the palette.
#include <algorithm>
#include <cstring>
#include <stdexcept>

#include "codec/compact/block_decoder.hpp"
#include "codec/compact/body_layout.hpp"
#include "codec/compact/compact_body.hpp"
#include "codec/parallel/run_blocks.hpp"

namespace korvane::compact {

namespace {

// A walk holds the palette as a table up to this many values (32 MiB),
// searching the ranges beyond: a body's palette may be far larger than the
// rows a walk holds.
inline constexpr std::uint64_t kWalkPaletteTable = std::uint64_t{1} << 22;

struct OpenBody {
    BodyLayout layout;
    std::unique_ptr<DecodeTables> tables;
};

OpenBody open_body(std::span<const std::uint8_t> body, const CompactShape& shape) {
    OpenBody open{read_body(body, shape), nullptr};
    open.tables = build_decode_tables(open.layout);
    return open;
}

// Decodes the rows of `block` up to `stop` (exclusive), handing each
// changed row's runs to run(row, start, end, index) as they are decoded,
// then each row to visit(row, decoded_row, unchanged); checks the stream's
// end when it decodes the whole block.
template <class RunSink, class Visit>
void walk_block(const OpenBody& open, const CompactShape& shape, std::size_t block,
                std::uint64_t stop, RunSink&& run, Visit&& visit) {
    const std::uint64_t top = block * open.layout.rows_per_block;
    const std::uint64_t end =
        std::min<std::uint64_t>(shape.height, top + open.layout.rows_per_block);
    BlockDecoder decoder(*open.tables, open.layout.streams[block], open.layout.escape_mode,
                         open.layout.context_set, open.layout.row_flags, shape.palette_size,
                         shape.width);
    for (std::uint64_t index = top; index < end; ++index) {
        if (index >= stop) return;
        const bool unchanged = decoder.next_row(
            index == top, [&](std::uint32_t start, std::uint32_t run_end, std::uint32_t value) {
                run(index, start, run_end, value);
            });
        visit(index, decoder.row(), unchanged);
    }
    decoder.finish();
}

// For walks that take whole rows.
inline constexpr auto kNoRunSink = [](std::uint64_t, std::uint32_t, std::uint32_t,
                                      std::uint32_t) noexcept {};

template <class U>
std::vector<U> palette_table(const OpenBody& open, const CompactShape& shape) {
    const PaletteLookup lookup(open.layout.palette, shape.type, UINT64_MAX);
    std::vector<U> values(lookup.table().size());
    std::transform(lookup.table().begin(), lookup.table().end(), values.begin(),
                   [](std::uint64_t value) { return static_cast<U>(value); });
    return values;
}

// Fills columns [left, right) of a row's runs into `out` (right - left values).
template <class U>
void fill_columns(const DecodedRow& row, std::span<const U> palette, std::uint64_t left,
                  std::uint64_t right, U* out) {
    const auto& edges = row.edges;
    std::size_t run = static_cast<std::size_t>(std::upper_bound(edges.begin(), edges.end(), left) -
                                               edges.begin());
    std::uint64_t start = left;
    while (start < right) {
        const std::uint64_t end =
            run < edges.size() ? std::min<std::uint64_t>(edges[run], right) : right;
        std::fill(out + (start - left), out + (end - left), palette[row.runs[run]]);
        start = end;
        ++run;
    }
}

// Writes runs a vector's width at a time, running past a run's end into
// the runs after it (which overwrite it, a row's runs being written in
// order) wherever the row has room. The vector is wide: the loop's exit,
// which depends on the run's length, mispredicted wherever runs took one
// to three turns of 32 bytes, and 128 bytes take most runs of label maps
// in one (a 2048² superpixel map decoded 15% faster than with 32 bytes
// and 3% faster than with 64; 256 was slower). The value is broadcast into a vector
// register: a pattern built in memory was stored and reloaded for every run.
inline constexpr std::size_t kFillBytes = 128;

template <class U>
using FillVector [[gnu::vector_size(kFillBytes)]] = U;

template <class U>
void fill_run(U* out, std::uint32_t start, std::uint32_t end, std::size_t width, U value) noexcept {
    constexpr std::uint32_t kLanes = kFillBytes / sizeof(U);
    if (std::uint64_t{end} + kLanes <= width) {
        const FillVector<U> pattern = FillVector<U>{} + value;
        for (std::uint32_t column = start; column < end; column += kLanes) {
            std::memcpy(out + column, &pattern, sizeof(pattern));
        }
    } else {
        std::fill(out + start, out + end, value);
    }
}

void check_output(std::size_t size, std::uint64_t pixels, ValueType type) {
    if (size / value_bytes(type) != pixels || size % value_bytes(type) != 0) {
        throw std::invalid_argument("the output does not hold the mask's pixels");
    }
}

template <class U>
void decode_typed(const OpenBody& open, const CompactShape& shape, std::span<std::uint8_t> output,
                  unsigned threads) {
    const std::vector<U> palette = palette_table<U>(open, shape);
    U* const pixels = reinterpret_cast<U*>(output.data());
    const std::size_t width = shape.width;
    run_blocks(open.layout.streams.size(), threads, [&](std::size_t block) {
        // Captured as copies of types a store of pixels cannot alias: by
        // reference, every run reloaded the palette's and the output's
        // addresses through two loads each, and the width after each store.
        const U* const values = palette.data();
        walk_block(
            open, shape, block, UINT64_MAX,
            [pixels, values, width](std::uint64_t row, std::uint32_t start, std::uint32_t end,
                                    std::uint32_t index) {
                fill_run(pixels + static_cast<std::size_t>(row) * width, start, end, width,
                         values[index]);
            },
            [&](std::uint64_t row, const DecodedRow&, bool unchanged) {
                if (unchanged) {
                    U* const out = pixels + static_cast<std::size_t>(row) * width;
                    std::memcpy(out, out - width, width * sizeof(U));
                }
            });
    });
}

template <class U>
void decode_region_typed(const OpenBody& open, const CompactShape& shape, const MaskRegion& region,
                         std::span<std::uint8_t> output) {
    const std::vector<U> palette = palette_table<U>(open, shape);
    U* const pixels = reinterpret_cast<U*>(output.data());
    const auto width = static_cast<std::size_t>(region_width(region));
    const std::uint64_t rows_per_block = open.layout.rows_per_block;
    for (std::uint64_t block = region.top / rows_per_block; block * rows_per_block < region.bottom;
         ++block) {
        walk_block(open, shape, static_cast<std::size_t>(block), region.bottom, kNoRunSink,
                   [&](std::uint64_t row, const DecodedRow& model, bool unchanged) {
                       if (row < region.top) return;
                       U* const out = pixels + static_cast<std::size_t>(row - region.top) * width;
                       if (unchanged && row > region.top) {
                           std::memcpy(out, out - width, width * sizeof(U));
                       } else {
                           fill_columns<U>(model, palette, region.left, region.right, out);
                       }
                   });
    }
}

}  // namespace

void decode_compact(std::span<const std::uint8_t> body, const CompactShape& shape,
                    std::span<std::uint8_t> output, unsigned threads) {
    check_output(output.size(), std::uint64_t{shape.height} * shape.width, shape.type);
    const OpenBody open = open_body(body, shape);
    with_storage_type(shape.type, [&](auto unsigned_value) {
        decode_typed<decltype(unsigned_value)>(open, shape, output, std::max(threads, 1u));
    });
}

void decode_compact_region(std::span<const std::uint8_t> body, const CompactShape& shape,
                           const MaskRegion& region, std::span<std::uint8_t> output) {
    check_output(output.size(), region_pixel_count(region), shape.type);
    const OpenBody open = open_body(body, shape);
    with_storage_type(shape.type, [&](auto unsigned_value) {
        decode_region_typed<decltype(unsigned_value)>(open, shape, region, output);
    });
}

void walk_compact_rows(std::span<const std::uint8_t> body, const CompactShape& shape,
                       const std::function<void(const CompactRow&)>& visit) {
    const OpenBody open = open_body(body, shape);
    const PaletteLookup palette(open.layout.palette, shape.type, kWalkPaletteTable);
    std::vector<std::uint32_t> starts;
    std::vector<std::uint64_t> values;
    for (std::size_t block = 0; block < open.layout.streams.size(); ++block) {
        walk_block(open, shape, block, UINT64_MAX, kNoRunSink,
                   [&](std::uint64_t row, const DecodedRow& model, bool unchanged) {
                       if (!unchanged) {
                           starts.assign(1, 0);
                           starts.insert(starts.end(), model.edges.begin(), model.edges.end());
                           values.resize(model.runs.size());
                           for (std::size_t run = 0; run < values.size(); ++run)
                               values[run] = palette.value(model.runs[run]);
                       }
                       visit(CompactRow{static_cast<std::uint32_t>(row), starts, values});
                   });
    }
}

void validate_compact(std::span<const std::uint8_t> body, const CompactShape& shape) {
    const OpenBody open = open_body(body, shape);
    for (std::size_t block = 0; block < open.layout.streams.size(); ++block) {
        walk_block(open, shape, block, UINT64_MAX, kNoRunSink,
                   [](std::uint64_t, const DecodedRow&, bool) {});
    }
}

std::vector<std::uint8_t> compact_palette_values(std::span<const std::uint8_t> body,
                                                 const CompactShape& shape) {
    const BodyLayout layout = read_body_palette(body, shape);
    const PaletteLookup palette(layout.palette, shape.type, UINT64_MAX);
    const std::size_t bytes = value_bytes(shape.type);
    std::vector<std::uint8_t> out(palette.table().size() * bytes);
    for (std::size_t index = 0; index < palette.table().size(); ++index) {
        const std::uint64_t value = palette.table()[index];
        with_storage_type(shape.type, [&](auto unsigned_value) {
            const auto typed = static_cast<decltype(unsigned_value)>(value);
            std::memcpy(out.data() + index * bytes, &typed, bytes);
        });
    }
    return out;
}

}  // namespace korvane::compact
