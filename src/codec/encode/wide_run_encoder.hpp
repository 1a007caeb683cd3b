// The wide encoder's algorithm, compiled in each kernel set for each value
// width (kernels/<set>/wide_u16.cpp, ...): the run table of a mask
// (wide_run_table.hpp), its palette gathered from the run starts, and the
// body written from the table.
#pragma once

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

#include "codec/dispatch/kernel_namespace.hpp"
#include "codec/encode/encoder.hpp"
#include "codec/encode/value_index.hpp"
#include "codec/encode/wide_encoder.hpp"
#include "codec/encode/wide_kernels.hpp"
#include "codec/encode/wide_run_table.hpp"
#include "codec/format/value_type.hpp"
#include "codec/reference/bit_writer.hpp"

namespace korvane::inline KORVANE_KERNEL_NAMESPACE::wide_encode {

// Palette values are sorted as unsigned numbers after this flip, which puts
// signed values in their signed order.
template <class U>
U order_flip(bool is_signed_type) noexcept {
    return is_signed_type ? static_cast<U>(U{1} << (8 * sizeof(U) - 1)) : U{0};
}

inline void check_palette_size(std::size_t entries) {
    if (entries > kMaxPaletteEntries) {
        throw std::invalid_argument("Mask holds " + std::to_string(entries) +
                                    " distinct values, more than the " +
                                    std::to_string(kMaxPaletteEntries) + " a palette can list");
    }
}

// Palettes of up to this many values, or a sixteenth of the runs if more,
// are gathered through a hash; larger ones by sorting the run starts.
inline constexpr std::size_t kHashedPaletteValues = std::size_t{1} << 16;
inline constexpr std::size_t kRunsPerHashedValue = 16;

// The distinct values `met`, flipped and sorted: the palette in its order,
// still flipped.
template <class U>
std::vector<U> sorted_palette(const std::vector<U>& met, U flip) {
    std::vector<U> keys(met.size());
    for (std::size_t k = 0; k < met.size(); ++k) keys[k] = static_cast<U>(met[k] ^ flip);
    std::sort(keys.begin(), keys.end());
    return keys;
}

// Puts back the values of the first `count` runs, which hold their ordinals
// in `met`.
template <class U>
void restore_values(RunTable<U>& table, const std::vector<U>& met, std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) {
        if (table.layout().length(table.entries()[i]) != 0) {
            table.values()[i] = met[table.values()[i]];
        }
    }
}

// index_values through a ValueIndex, or nullopt where the palette is too
// large for one (nothing changed then). Each run start is looked up once:
// its slot takes the value's ordinal, which the palette's order then ranks.
template <class U>
std::optional<std::vector<U>> index_values_hashed(RunTable<U>& table, U flip) {
    ChunkedArray<U>& values = table.values();
    const ChunkedArray<std::uint64_t>& entries = table.entries();
    const EntryLayout& layout = table.layout();
    const std::size_t runs = values.size();
    wide::ValueIndex<U> index(std::max(kHashedPaletteValues, runs / kRunsPerHashedValue));
    for (std::size_t k = 0; k < values.chunk_count(); ++k) {
        const std::span<U> chunk = values.chunk(k);
        const std::span<const std::uint64_t> chunk_entries = entries.chunk(k);
        for (std::size_t i = 0; i < chunk.size(); ++i) {
            if (layout.length(chunk_entries[i]) == 0) continue;
            const std::optional<std::uint32_t> ordinal = index.insert(chunk[i]);
            if (!ordinal) {
                restore_values(table, index.values(), k * ChunkedArray<U>::kChunkItems + i);
                return std::nullopt;
            }
            chunk[i] = static_cast<U>(*ordinal);  // fits: no more ordinals than values of U
        }
    }
    std::vector<U> palette = sorted_palette(index.values(), flip);
    // Each ordinal's rank in the palette, found by one lookup per value met.
    std::vector<U> rank(palette.size());
    for (std::size_t k = 0; k < palette.size(); ++k) {
        rank[k] = static_cast<U>(std::lower_bound(palette.begin(), palette.end(),
                                                  static_cast<U>(index.values()[k] ^ flip)) -
                                 palette.begin());
    }
    for (std::size_t k = 0; k < values.chunk_count(); ++k) {
        const std::span<U> chunk = values.chunk(k);
        const std::span<const std::uint64_t> chunk_entries = entries.chunk(k);
        for (std::size_t i = 0; i < chunk.size(); ++i) {
            if (layout.length(chunk_entries[i]) != 0) chunk[i] = rank[chunk[i]];
        }
    }
    return palette;
}

// index_values by sorting a copy of the run starts: one more value per run
// for a moment, whatever the palette's size.
template <class U>
std::vector<U> index_values_sorted(RunTable<U>& table, U flip) {
    ChunkedArray<U>& values = table.values();
    const ChunkedArray<std::uint64_t>& entries = table.entries();
    const EntryLayout& layout = table.layout();
    std::vector<U> palette;
    palette.reserve(values.size());
    for (std::size_t i = 0; i < values.size(); ++i) {
        if (layout.length(entries[i]) != 0) palette.push_back(static_cast<U>(values[i] ^ flip));
    }
    std::sort(palette.begin(), palette.end());
    palette.erase(std::unique(palette.begin(), palette.end()), palette.end());
    palette.shrink_to_fit();
    check_palette_size(palette.size());
    for (std::size_t i = 0; i < values.size(); ++i) {
        const U key = static_cast<U>(values[i] ^ flip);
        values[i] =
            static_cast<U>(std::lower_bound(palette.begin(), palette.end(), key) - palette.begin());
    }
    return palette;
}

// Label masks mostly number their labels densely: where the run starts'
// values span at most this many keys, or a quarter of the runs if more, the
// palette comes from a table of every key in that span (5 bytes a key): no
// hash, no sort. Every 16-bit mask qualifies.
inline constexpr std::uint64_t kListedPaletteKeys = std::uint64_t{1} << 16;
inline constexpr std::size_t kRunsPerListedKey = 4;

// Applies `visit` to each stored run's value (step-only entries left out).
template <class U, class Visit>
void for_each_run_value(RunTable<U>& table, Visit&& visit) {
    ChunkedArray<U>& values = table.values();
    const ChunkedArray<std::uint64_t>& entries = table.entries();
    const EntryLayout& layout = table.layout();
    for (std::size_t k = 0; k < values.chunk_count(); ++k) {
        const std::span<U> chunk = values.chunk(k);
        const std::span<const std::uint64_t> chunk_entries = entries.chunk(k);
        for (std::size_t i = 0; i < chunk.size(); ++i) {
            if (layout.length(chunk_entries[i]) != 0) visit(chunk[i]);
        }
    }
}

// index_values through a table of the keys from the least run start's on,
// or nullopt where they span too many keys for one (nothing changed then).
template <class U>
std::optional<std::vector<U>> index_values_listed(RunTable<U>& table, U flip) {
    const U least = table.least_key();
    const U most = table.most_key();
    // The span less one, since every key of a 64-bit type has no count.
    const std::uint64_t last_key = static_cast<U>(most - least);
    if (last_key >=
        std::max<std::uint64_t>(kListedPaletteKeys, table.values().size() / kRunsPerListedKey)) {
        return std::nullopt;
    }
    const auto keys = static_cast<std::size_t>(last_key + 1);
    std::vector<std::uint8_t> present(keys, 0);
    for_each_run_value(table,
                       [&](U value) { present[static_cast<U>((value ^ flip) - least)] = 1; });
    std::vector<U> palette;
    std::vector<std::uint32_t> rank(present.size());
    for (std::size_t key = 0; key < present.size(); ++key) {
        if (present[key] == 0) continue;
        rank[key] = static_cast<std::uint32_t>(palette.size());
        palette.push_back(static_cast<U>(key + least));
    }
    check_palette_size(palette.size());
    for_each_run_value(table, [&](U& value) {
        value = static_cast<U>(rank[static_cast<U>((value ^ flip) - least)]);
    });
    return palette;
}

// The distinct values at the run starts, ascending in flipped order, and
// every stored value replaced by its palette index.
template <class U>
std::vector<U> index_values(RunTable<U>& table, U flip) {
    if (std::optional<std::vector<U>> palette = index_values_listed(table, flip)) return *palette;
    if (std::optional<std::vector<U>> palette = index_values_hashed(table, flip)) return *palette;
    return index_values_sorted(table, flip);
}

inline Header wide_header(const MaskShape& mask) noexcept {
    return header_for_shape(mask, kWideVersion);
}

inline std::vector<std::uint8_t> finish_container(BitWriter& writer, const Header& header,
                                                  ValueType type) {
    std::vector<std::uint8_t> container = writer.finish();
    const auto head = std::span(container).first<kWideHeaderSize>();
    serialize_header(header, head.first<kHeaderSize>());
    write_value_type_word(type, head.last<kValueTypeWordSize>());
    return container;
}

inline std::uint8_t bit_width_of(std::uint64_t value) noexcept {
    return static_cast<std::uint8_t>(std::bit_width(value));
}

template <class U>
class RunWriter {
public:
    RunWriter(BitWriter& writer, const Header& header, const RunTable<U>& table,
              const ChunkedArray<U>& indices) noexcept
        : writer_(writer),
          layout_(table.layout()),
          entries_(table.entries()),
          indices_(indices),
          symbol_bits_(header.symbol_bit_width),
          count_bits_(header.count_bit_width),
          line_count_bits_(header.line_count_bit_width),
          height_(header.mask_height) {}

    void write(std::uint64_t first_row_runs) {
        using EntryCursor = typename ChunkedArray<std::uint64_t>::Cursor;
        const std::size_t entries = entries_.size();
        EntryCursor entry(entries_);
        typename ChunkedArray<U>::Cursor index(indices_);
        writer_.put(first_row_runs, line_count_bits_);
        std::size_t i = 0;
        for (; i < first_row_runs; ++i, entry.advance(), index.advance()) {
            writer_.put(*index, symbol_bits_);
            writer_.put(layout_.length(*entry), count_bits_);
        }
        // The three fields of a changed run as one, where they fit 64 bits.
        const bool joined = 2 * count_bits_ + symbol_bits_ <= 64;
        std::uint64_t row = 0;  // the last row written
        while (i < entries) {
            std::uint64_t target = row;
            // Step-only entries, then the first run of the next row with runs.
            while (layout_.length(*entry) == 0) {
                target += layout_.step(*entry);
                ++i, entry.advance(), index.advance();
            }
            target += layout_.step(*entry);
            write_empty_rows(target - row - 1);
            EntryCursor ahead = entry;
            std::size_t end = i + 1;
            for (ahead.advance(); end < entries && layout_.step(*ahead) == 0; ahead.advance()) {
                ++end;
            }
            writer_.put(end - i, line_count_bits_);
            for (; i < end; ++i, entry.advance(), index.advance()) {
                const std::uint64_t skip = layout_.skip(*entry);
                const std::uint64_t length = layout_.length(*entry);
                if (joined) {
                    writer_.put(skip | (std::uint64_t{*index} << count_bits_) |
                                    (length << (count_bits_ + symbol_bits_)),
                                2 * count_bits_ + symbol_bits_);
                } else {
                    writer_.put(skip, count_bits_);
                    writer_.put(*index, symbol_bits_);
                    writer_.put(length, count_bits_);
                }
            }
            row = target;
        }
        write_empty_rows(height_ - 1 - row);
    }

private:
    void write_empty_rows(std::uint64_t rows) {
        for (std::uint64_t r = 0; r < rows; ++r) writer_.put(0, line_count_bits_);
    }

    BitWriter& writer_;
    const EntryLayout& layout_;
    const ChunkedArray<std::uint64_t>& entries_;
    const ChunkedArray<U>& indices_;
    unsigned symbol_bits_;
    unsigned count_bits_;
    unsigned line_count_bits_;
    std::uint64_t height_;
};

template <class U>
std::vector<std::uint8_t> encode_wide_runs(std::span<const std::uint8_t> pixels,
                                           const MaskShape& mask, ValueType type,
                                           std::uint64_t step_limit) {
    const U flip = order_flip<U>(is_signed(type));
    RunTable<U> table(pixels.data(), mask.height, mask.width, step_limit, flip);
    const std::vector<U> palette = index_values(table, flip);
    const RunTotals& totals = table.totals();

    Header header = wide_header(mask);
    header.symbol_bit_width = palette.size() == 1 ? 0 : bit_width_of(palette.size() - 1);
    header.count_bit_width = bit_width_of(totals.longest_run);
    header.line_count_bit_width = bit_width_of(totals.most_row_runs);
    header.unique_symbols_count = static_cast<std::uint32_t>(palette.size());

    const std::uint64_t symbol = header.symbol_bit_width;
    const std::uint64_t count = header.count_bit_width;
    BitWriter writer{std::vector<std::uint8_t>(kWideHeaderSize)};
    writer.reserve_bits(palette.size() * 8 * sizeof(U) + mask.height * header.line_count_bit_width +
                        totals.first_row_runs * (symbol + count) +
                        totals.changed_runs * (2 * count + symbol));
    for (const U key : palette) writer.put(static_cast<U>(key ^ flip), 8 * sizeof(U));
    RunWriter<U>(writer, header, table, table.values()).write(totals.first_row_runs);
    return finish_container(writer, header, type);
}

}  // namespace korvane::inline KORVANE_KERNEL_NAMESPACE::wide_encode
