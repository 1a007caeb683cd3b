// The wide encoder's palette: the distinct values at the run starts of a
// mask's row blocks (wide_run_table.hpp), in the type's order, and how the
// packer finds each stored run's palette index (PaletteRanks).
//
// The values are gathered on the calling thread, block after block, so that
// the palette's order and ranks never depend on how the rows were split.
// The packer looks each run's index up from its index key as it packs the
// run, rather than a pass of its own replacing the keys first.
//
// Memory: the tables hold 8 bytes and a value a run. Dense labels (listed)
// and palettes far smaller than the runs (hashed) add a table of 4 bytes a
// key or a few words a value, and 64-bit values give way to 32-bit keys
// first, a chunk at a time; a palette as large as a sizeable share of the
// runs (sorted) is made of the tables' values themselves.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "codec/dispatch/kernel_namespace.hpp"
#include "codec/encode/value_index.hpp"
#include "codec/encode/wide_encoder.hpp"
#include "codec/encode/wide_run_table.hpp"
#include "codec/encode/wide_tuning.hpp"

namespace korvane {
inline namespace KORVANE_KERNEL_NAMESPACE {
namespace wide_encode {

// The run tables of a mask's row blocks, in row order; each is built on a
// thread of its own, hence optional until then.
template <class U>
using BlockTables = std::span<std::optional<WideRunTable<U>>>;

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
    for (const std::optional<WideRunTable<U>>& table : tables) entries += table->entries().size();
    return entries;
}

// Applies `visit` to the item of `items` (values or index keys of `table`)
// of each stored run, step-only entries left out, and `chunk_done(k)` once
// chunk k's items are visited.
template <class U, class T, class Visit, class ChunkDone>
void for_each_run_item(const WideRunTable<U>& table, ChunkedArray<T>& items, Visit&& visit,
                       ChunkDone&& chunk_done) {
    const ChunkedArray<std::uint64_t>& entries = table.entries();
    const EntryLayout& layout = table.layout();
    for (std::size_t k = 0; k < items.chunk_count(); ++k) {
        const std::span<T> chunk = items.chunk(k);
        const std::span<const std::uint64_t> chunk_entries = entries.chunk(k);
        for (std::size_t i = 0; i < chunk.size(); ++i) {
            if (layout.length(chunk_entries[i]) != 0) visit(chunk[i]);
        }
        chunk_done(k);
    }
}

// Undoes move_values_to_keys for the first `chunks` chunks of values, which
// were freed: value_of(key) gives each stored run's value back.
template <class U, class ValueOf>
void restore_values_from_keys(WideRunTable<U>& table, std::size_t chunks, ValueOf&& value_of) {
    ChunkedArray<U>& values = table.values();
    ChunkedArray<IndexKey<U>>& keys = table.index_keys();
    const ChunkedArray<std::uint64_t>& entries = table.entries();
    const EntryLayout& layout = table.layout();
    for (std::size_t k = 0; k < chunks; ++k) {
        const std::span<const IndexKey<U>> chunk_keys = keys.chunk(k);
        const std::span<const std::uint64_t> chunk_entries = entries.chunk(k);
        const std::span<U> chunk = values.refill_chunk(k, chunk_keys.size());
        for (std::size_t i = 0; i < chunk.size(); ++i) {
            chunk[i] = layout.length(chunk_entries[i]) == 0 ? U{0} : value_of(chunk_keys[i]);
        }
        keys.free_chunk(k);
    }
    keys.clear();
}

// Fills the index keys of a table of 64-bit values from its values, with
// key_of(value) for each stored run (nullopt: give up), each chunk of values
// freed once its keys are made, so that the two never both stand whole.
// False, with the table as it was, where key_of gave up: value_of(key)
// gives back the values already moved.
template <class U, class KeyOf, class ValueOf>
bool move_values_to_keys(WideRunTable<U>& table, KeyOf&& key_of, ValueOf&& value_of) {
    static_assert(!std::is_same_v<IndexKey<U>, U>);
    ChunkedArray<U>& values = table.values();
    ChunkedArray<IndexKey<U>>& keys = table.index_keys();
    const ChunkedArray<std::uint64_t>& entries = table.entries();
    const EntryLayout& layout = table.layout();
    for (std::size_t k = 0; k < values.chunk_count(); ++k) {
        const std::span<const U> chunk = values.chunk(k);
        const std::span<const std::uint64_t> chunk_entries = entries.chunk(k);
        for (std::size_t i = 0; i < chunk.size(); ++i) {
            if (layout.length(chunk_entries[i]) == 0) {
                keys.push_back(0);
                continue;
            }
            const std::optional<IndexKey<U>> key = key_of(chunk[i]);
            if (!key) {
                restore_values_from_keys(table, k, value_of);
                return false;
            }
            keys.push_back(*key);
        }
        values.free_chunk(k);
    }
    return true;
}

// Palettes of up to this many values, or a sixteenth of the runs if more,
// are gathered through a hash; larger ones by sorting the run starts.
inline constexpr std::size_t kHashedPaletteValues = std::size_t{1} << 16;
inline constexpr std::size_t kRunsPerHashedValue = 16;

// The distinct values `met`, flipped and sorted: the palette in its order,
// still flipped.
template <class U>
ChunkedArray<U> sorted_palette(const std::vector<U>& met, U flip) {
    ChunkedArray<U> keys;
    for (const U value : met) keys.push_back(static_cast<U>(value ^ flip));
    std::sort(keys.begin(), keys.end());
    return keys;
}

// Puts back the values of the first `count` entries of `table`, which hold
// their ordinals in `met`.
template <class U>
void restore_values(WideRunTable<U>& table, const std::vector<U>& met, std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) {
        if (table.layout().length(table.entries()[i]) != 0) {
            table.values()[i] = met[table.values()[i]];
        }
    }
}

// Gives each stored value of `table` its ordinal in `index` as its index
// key; false, with the table as it was, once the index is full.
template <class U>
bool insert_values(WideRunTable<U>& table, wide::ValueIndex<U>& index) {
    if constexpr (!std::is_same_v<IndexKey<U>, U>) {
        return move_values_to_keys(
            table, [&](U value) { return index.insert(value); },
            [&](IndexKey<U> ordinal) { return index.values()[ordinal]; });
    } else {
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
}

// Undoes insert_values for a table it went through whole.
template <class U>
void restore_inserted_values(WideRunTable<U>& table, const std::vector<U>& met) {
    if constexpr (!std::is_same_v<IndexKey<U>, U>) {
        restore_values_from_keys(table, table.index_keys().chunk_count(),
                                 [&](IndexKey<U> ordinal) { return met[ordinal]; });
    } else {
        restore_values(table, met, table.values().size());
    }
}

// Frees the values of tables whose index keys are an array of their own.
template <class U>
void drop_values(BlockTables<U> tables) noexcept {
    if constexpr (!std::is_same_v<IndexKey<U>, U>) {
        for (std::optional<WideRunTable<U>>& table : tables) table->values().clear();
    }
}

// How the packer finds a run's palette index: from its index key, as
// ranks[(key ^ flip) - least]; or, where `ranks` is empty, by looking the
// run's value up again in the mask and searching the palette for it.
template <class U>
struct PaletteRanks {
    std::vector<std::uint32_t> ranks;
    IndexKey<U> flip = 0;
    IndexKey<U> least = 0;

    bool searched() const noexcept { return ranks.empty(); }
};

// The palette, as its values XORed with `flip` (ascending), and the stored
// runs' way to their indices in it. Chunked, so that it grows without
// copies and a palette as large as the runs never stands twice.
template <class U>
struct IndexedPalette {
    ChunkedArray<U> keys;
    U flip;
    PaletteRanks<U> ranks;
};

// index_values through a ValueIndex, or nullopt where the palette is too
// large for one (nothing changed then). Each run start is looked up once:
// its index key takes the value's ordinal, which the palette's order then
// ranks.
template <class U>
std::optional<IndexedPalette<U>> index_values_hashed(BlockTables<U> tables, U flip,
                                                     std::size_t most_values) {
    wide::ValueIndex<U> index(most_values);
    for (std::size_t k = 0; k < tables.size(); ++k) {
        if (!insert_values(*tables[k], index)) {
            for (std::size_t done = 0; done < k; ++done) {
                restore_inserted_values(*tables[done], index.values());
            }
            return std::nullopt;
        }
    }
    drop_values(tables);
    IndexedPalette<U> indexed{sorted_palette(index.values(), flip), flip, {}};
    const ChunkedArray<U>& palette = indexed.keys;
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

// index_values by sorting the run starts' values, which the tables give up
// a chunk at a time to a palette sorted where it stands: whatever the
// palette's size, the values stand once, in the tables or in the palette.
// The packer then reads each run's value again from the mask
// (PaletteRanks::searched).
template <class U>
IndexedPalette<U> index_values_sorted(BlockTables<U> tables, U flip) {
    ChunkedArray<U> palette;
    for (std::optional<WideRunTable<U>>& table : tables) {
        ChunkedArray<U>& values = table->values();
        for_each_run_item(
            *table, values, [&](U value) { palette.push_back(static_cast<U>(value ^ flip)); },
            [&](std::size_t k) { values.free_chunk(k); });
        values.clear();
    }
    std::sort(palette.begin(), palette.end());
    palette.truncate(
        static_cast<std::size_t>(std::unique(palette.begin(), palette.end()) - palette.begin()));
    check_palette_size(palette.size());
    return {std::move(palette), flip, {}};
}

// Label masks mostly number their labels densely: where the run starts'
// values span at most this many keys, or a quarter of the runs if more, the
// palette comes from a table of every key in that span (4 bytes a key): no
// hash, no sort. Every 16-bit mask qualifies.
inline constexpr std::uint64_t kListedPaletteKeys = std::uint64_t{1} << 16;
inline constexpr std::size_t kRunsPerListedKey = 4;
// Ranks are 32-bit, and so are the keys of 64-bit values.
inline constexpr std::uint64_t kMostListedKeys = std::uint64_t{1} << 32;

// index_values through a table of the keys from the least run start's on,
// or nullopt where they span too many keys for one.
template <class U>
std::optional<IndexedPalette<U>> index_values_listed(BlockTables<U> tables, U flip) {
    U least = tables[0]->least_key();
    U most = tables[0]->most_key();
    for (const std::optional<WideRunTable<U>>& table : tables) {
        least = std::min(least, table->least_key());
        most = std::max(most, table->most_key());
    }
    // The span less one, since every key of a 64-bit type has no count.
    const std::uint64_t last_key = static_cast<U>(most - least);
    if (last_key >= std::max<std::uint64_t>(kListedPaletteKeys,
                                            stored_entries(tables) / kRunsPerListedKey) ||
        last_key >= kMostListedKeys) {
        return std::nullopt;
    }
    const auto keys = static_cast<std::size_t>(last_key + 1);
    IndexedPalette<U> indexed{{}, flip, {}};
    PaletteRanks<U>& ranks = indexed.ranks;
    if constexpr (!std::is_same_v<IndexKey<U>, U>) {
        // 64-bit values give way to their offsets from the least key before
        // the table of keys is made.
        for (std::optional<WideRunTable<U>>& table : tables) {
            move_values_to_keys(
                *table,
                [&](U value) -> std::optional<IndexKey<U>> {
                    return static_cast<IndexKey<U>>(static_cast<U>((value ^ flip) - least));
                },
                [&](IndexKey<U> offset) { return static_cast<U>((offset + least) ^ flip); });
        }
        drop_values(tables);
    } else {
        ranks.flip = flip;
        ranks.least = least;
    }
    // The ranks mark the keys present first, then rank them.
    std::vector<std::uint32_t>& rank = ranks.ranks;
    rank.assign(keys, 0);
    for (std::optional<WideRunTable<U>>& table : tables) {
        for_each_run_item(
            *table, table->index_keys(),
            [&](IndexKey<U> key) {
                rank[static_cast<IndexKey<U>>((key ^ ranks.flip) - ranks.least)] = 1;
            },
            [](std::size_t) {});
    }
    ChunkedArray<U>& palette = indexed.keys;
    for (std::size_t key = 0; key < keys; ++key) {
        if (rank[key] == 0) continue;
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
IndexedPalette<U> index_values(BlockTables<U> tables, U flip,
                               PaletteGathering gathering = PaletteGathering::automatic) {
    if (gathering == PaletteGathering::automatic) {
        if (std::optional<IndexedPalette<U>> indexed = index_values_listed(tables, flip)) {
            return std::move(*indexed);
        }
    }
    if (gathering != PaletteGathering::sorted) {
        const std::size_t most_values =
            gathering == PaletteGathering::hashed
                ? kTunedHashValues
                : std::max(kHashedPaletteValues, stored_entries(tables) / kRunsPerHashedValue);
        if (std::optional<IndexedPalette<U>> indexed =
                index_values_hashed(tables, flip, most_values)) {
            return std::move(*indexed);
        }
    }
    return index_values_sorted(tables, flip);
}

}  // namespace wide_encode
}  // namespace KORVANE_KERNEL_NAMESPACE
}  // namespace korvane
