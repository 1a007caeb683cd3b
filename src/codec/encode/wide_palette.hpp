// The wide encoder's palette: the distinct values at the run starts of a
// mask's row blocks (wide_run_table.hpp), in the type's order, and how the
// packer finds each stored value's palette index (PaletteRanks).
//
// The values are gathered on the calling thread, block after block, so that
// the palette's order and ranks never depend on how the rows were split.
// Where a table of ranks can be looked up by the stored value, the packer
// looks each run's index up as it packs the run, rather than a pass of its
// own replacing the stored values first.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "codec/dispatch/kernel_namespace.hpp"
#include "codec/encode/value_index.hpp"
#include "codec/encode/wide_encoder.hpp"
#include "codec/encode/wide_run_table.hpp"
#include "codec/parallel/run_blocks.hpp"

namespace korvane::inline KORVANE_KERNEL_NAMESPACE::wide_encode {

// The run tables of a mask's row blocks, in row order; each is built on a
// thread of its own, hence optional until then.
template <class U>
using BlockTables = std::span<std::optional<RunTable<U>>>;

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

template <class U>
std::size_t stored_entries(BlockTables<U> tables) noexcept {
    std::size_t entries = 0;
    for (const std::optional<RunTable<U>>& table : tables) entries += table->values().size();
    return entries;
}

// Applies `visit` to each stored run's value of one table (step-only
// entries left out).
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

// Puts back the values of the first `count` entries of `table`, which hold
// their ordinals in `met`.
template <class U>
void restore_values(RunTable<U>& table, const std::vector<U>& met, std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) {
        if (table.layout().length(table.entries()[i]) != 0) {
            table.values()[i] = met[table.values()[i]];
        }
    }
}

// Gives each stored value of `table` its ordinal in `index`, in order;
// false, with the values of the entries before the first that did not fit
// put back, once the index is full.
template <class U>
bool insert_values(RunTable<U>& table, wide::ValueIndex<U>& index) {
    ChunkedArray<U>& values = table.values();
    const ChunkedArray<std::uint64_t>& entries = table.entries();
    const EntryLayout& layout = table.layout();
    for (std::size_t k = 0; k < values.chunk_count(); ++k) {
        const std::span<U> chunk = values.chunk(k);
        const std::span<const std::uint64_t> chunk_entries = entries.chunk(k);
        for (std::size_t i = 0; i < chunk.size(); ++i) {
            if (layout.length(chunk_entries[i]) == 0) continue;
            const std::optional<std::uint32_t> ordinal = index.insert(chunk[i]);
            if (!ordinal) {
                restore_values(table, index.values(), k * ChunkedArray<U>::kChunkItems + i);
                return false;
            }
            chunk[i] = static_cast<U>(*ordinal);  // fits: no more ordinals than values of U
        }
    }
    return true;
}

// How the packer turns a stored value into its palette index:
// ranks[(value ^ flip) - least], or the value itself where `ranks` is empty.
template <class U>
struct PaletteRanks {
    std::vector<std::uint32_t> ranks;
    U flip = 0;
    U least = 0;

    std::uint64_t index_of(U value) const noexcept {
        return ranks.empty() ? value : ranks[static_cast<U>((value ^ flip) - least)];
    }
};

// The palette (its keys still flipped, ascending) and the stored values'
// way to their indices in it.
template <class U>
struct IndexedPalette {
    std::vector<U> keys;
    PaletteRanks<U> ranks;
};

// index_values through a ValueIndex, or nullopt where the palette is too
// large for one (nothing changed then). Each run start is looked up once:
// its slot takes the value's ordinal, which the palette's order then ranks.
template <class U>
std::optional<IndexedPalette<U>> index_values_hashed(BlockTables<U> tables, U flip) {
    wide::ValueIndex<U> index(
        std::max(kHashedPaletteValues, stored_entries(tables) / kRunsPerHashedValue));
    for (std::size_t k = 0; k < tables.size(); ++k) {
        if (!insert_values(*tables[k], index)) {
            for (std::size_t done = 0; done < k; ++done) {
                restore_values(*tables[done], index.values(), tables[done]->values().size());
            }
            return std::nullopt;
        }
    }
    IndexedPalette<U> indexed{sorted_palette(index.values(), flip), {}};
    const std::vector<U>& palette = indexed.keys;
    // Each ordinal's rank in the palette, found by one lookup per value met.
    std::vector<std::uint32_t>& rank = indexed.ranks.ranks;
    rank.resize(palette.size());
    for (std::size_t k = 0; k < palette.size(); ++k) {
        rank[k] =
            static_cast<std::uint32_t>(std::lower_bound(palette.begin(), palette.end(),
                                                        static_cast<U>(index.values()[k] ^ flip)) -
                                       palette.begin());
    }
    return indexed;
}

// index_values by sorting a copy of the run starts: one more value per run
// for a moment, whatever the palette's size. The stored values are replaced
// by their indices, on the blocks' threads.
template <class U>
IndexedPalette<U> index_values_sorted(BlockTables<U> tables, U flip, unsigned threads) {
    std::vector<U> palette;
    palette.reserve(stored_entries(tables));
    for (std::optional<RunTable<U>>& table : tables) {
        for_each_run_value(*table,
                           [&](U value) { palette.push_back(static_cast<U>(value ^ flip)); });
    }
    std::sort(palette.begin(), palette.end());
    palette.erase(std::unique(palette.begin(), palette.end()), palette.end());
    palette.shrink_to_fit();
    check_palette_size(palette.size());
    run_blocks(tables.size(), threads, [&](std::size_t k) {
        for_each_run_value(*tables[k], [&](U& value) {
            const auto key = static_cast<U>(value ^ flip);
            value = static_cast<U>(std::lower_bound(palette.begin(), palette.end(), key) -
                                   palette.begin());
        });
    });
    return {std::move(palette), {}};
}

// Label masks mostly number their labels densely: where the run starts'
// values span at most this many keys, or a quarter of the runs if more, the
// palette comes from a table of every key in that span (5 bytes a key): no
// hash, no sort. Every 16-bit mask qualifies.
inline constexpr std::uint64_t kListedPaletteKeys = std::uint64_t{1} << 16;
inline constexpr std::size_t kRunsPerListedKey = 4;

// index_values through a table of the keys from the least run start's on,
// or nullopt where they span too many keys for one.
template <class U>
std::optional<IndexedPalette<U>> index_values_listed(BlockTables<U> tables, U flip) {
    U least = tables[0]->least_key();
    U most = tables[0]->most_key();
    for (const std::optional<RunTable<U>>& table : tables) {
        least = std::min(least, table->least_key());
        most = std::max(most, table->most_key());
    }
    // The span less one, since every key of a 64-bit type has no count.
    const std::uint64_t last_key = static_cast<U>(most - least);
    if (last_key >=
        std::max<std::uint64_t>(kListedPaletteKeys, stored_entries(tables) / kRunsPerListedKey)) {
        return std::nullopt;
    }
    const auto keys = static_cast<std::size_t>(last_key + 1);
    std::vector<std::uint8_t> present(keys, 0);
    for (std::optional<RunTable<U>>& table : tables) {
        for_each_run_value(*table,
                           [&](U value) { present[static_cast<U>((value ^ flip) - least)] = 1; });
    }
    IndexedPalette<U> indexed{{}, {std::vector<std::uint32_t>(keys), flip, least}};
    std::vector<U>& palette = indexed.keys;
    std::vector<std::uint32_t>& rank = indexed.ranks.ranks;
    for (std::size_t key = 0; key < keys; ++key) {
        if (present[key] == 0) continue;
        rank[key] = static_cast<std::uint32_t>(palette.size());
        palette.push_back(static_cast<U>(key + least));
    }
    check_palette_size(palette.size());
    return indexed;
}

// The distinct values at the run starts of every table, ascending in
// flipped order (still flipped), and how each stored value finds its index
// among them. `tables` holds at least one table.
template <class U>
IndexedPalette<U> index_values(BlockTables<U> tables, U flip, unsigned threads) {
    if (std::optional<IndexedPalette<U>> indexed = index_values_listed(tables, flip)) {
        return std::move(*indexed);
    }
    if (std::optional<IndexedPalette<U>> indexed = index_values_hashed(tables, flip)) {
        return std::move(*indexed);
    }
    return index_values_sorted(tables, flip, threads);
}

}  // namespace korvane::inline KORVANE_KERNEL_NAMESPACE::wide_encode
