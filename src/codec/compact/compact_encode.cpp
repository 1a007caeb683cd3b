// encode_compact: three passes over the blocks of rows, each on the
// threads given: scan (copy, compare, split into runs), model (palette
// indices, symbols, counts), code (entropy streams). Between them the
// counts of every block are summed in block order into one set of tables,
// so the body is the same whatever the number of threads.
#include <algorithm>
#include <bit>

#include "codec/compact/block_model.hpp"
#include "codec/compact/body_layout.hpp"
#include "codec/compact/compact_body.hpp"
#include "codec/compact/row_scan.hpp"
#include "codec/kernels/scalar/set.hpp"
#include "codec/parallel/run_blocks.hpp"

namespace korvane::compact {

namespace {

std::uint64_t choose_rows_per_block(std::uint32_t height, std::uint32_t width) noexcept {
    const std::uint64_t rows = (kBlockPixels + width - 1) / width;
    return std::clamp<std::uint64_t>(rows, 1, height);
}

std::uint64_t rows_of_block(std::uint64_t block, std::uint64_t rows_per_block,
                            std::uint32_t height) noexcept {
    return std::min<std::uint64_t>(rows_per_block, height - block * rows_per_block);
}

// Keys differ from values by one bit at most (order_key), taken once per
// body rather than looked up per run.
struct KeyOf {
    std::uint64_t flip;
    explicit KeyOf(ValueType type) noexcept : flip(order_key(0, type)) {}
    template <class U>
    std::uint64_t operator()(U value) const noexcept {
        return static_cast<std::uint64_t>(value) ^ flip;
    }
};

// The distinct values as sorted order keys, through a hash set: a label
// map's runs repeat their values row after row, and sorting every run cost
// more than the rest of the pass.
template <class U>
std::vector<std::uint64_t> distinct_keys(std::span<const U> values, ValueType type) {
    std::vector<std::uint64_t> keys;
    std::size_t mask = 1023;
    std::vector<std::uint64_t> slots(mask + 1);
    std::vector<std::uint8_t> used(mask + 1, 0);
    const KeyOf key_of(type);
    const auto slot_of = [](std::uint64_t key, std::size_t slot_mask) {
        return static_cast<std::size_t>((key * 0x9E3779B97F4A7C15u) >> 32) & slot_mask;
    };
    for (const U value : values) {
        const std::uint64_t key = key_of(value);
        std::size_t slot = slot_of(key, mask);
        while (used[slot] && slots[slot] != key) slot = (slot + 1) & mask;
        if (used[slot]) continue;
        used[slot] = 1;
        slots[slot] = key;
        keys.push_back(key);
        if (keys.size() * 2 > mask) {
            // Grow to keep the table under half full.
            mask = mask * 2 + 1;
            slots.assign(mask + 1, 0);
            used.assign(mask + 1, 0);
            for (const std::uint64_t kept : keys) {
                std::size_t at = slot_of(kept, mask);
                while (used[at]) at = (at + 1) & mask;
                used[at] = 1;
                slots[at] = kept;
            }
        }
    }
    std::sort(keys.begin(), keys.end());
    return keys;
}

// The distinct values of one block as sorted order keys.
template <class U>
std::vector<std::uint64_t> block_keys(const ScannedBlock<U>& block, ValueType type) {
    std::vector<std::uint64_t> keys;
    if constexpr (sizeof(U) <= 2) {
        std::vector<std::uint8_t> seen(std::size_t{1} << (8 * sizeof(U)), 0);
        for (const U value : block.values) seen[value] = 1;
        for (std::size_t value = 0; value < seen.size(); ++value) {
            if (seen[value]) keys.push_back(order_key(value, type));
        }
        std::sort(keys.begin(), keys.end());
    } else {
        keys = distinct_keys<U>(block.values, type);
    }
    return keys;
}

std::vector<std::uint64_t> merge_keys(std::vector<std::vector<std::uint64_t>>& per_block) {
    std::vector<std::uint64_t> keys;
    for (auto& block : per_block) {
        const auto middle = static_cast<std::ptrdiff_t>(keys.size());
        keys.insert(keys.end(), block.begin(), block.end());
        std::inplace_merge(keys.begin(), keys.begin() + middle, keys.end());
        keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
        std::vector<std::uint64_t>().swap(block);
    }
    return keys;
}

// Palettes of up to this many keys get an index table (PaletteIndex): a
// few megabytes at most, where the blocks' binary searches cost more than
// the rest of their modelling on maps of many labels.
constexpr std::size_t kIndexTableKeys = std::size_t{1} << 18;

// Each key's palette index through an open-addressed table at most half
// full, built once per body and read by every block.
class PaletteIndex {
public:
    PaletteIndex() = default;
    explicit PaletteIndex(std::span<const std::uint64_t> keys) {
        const std::size_t slots = std::bit_ceil(std::max<std::size_t>(2 * keys.size(), 16));
        mask_ = slots - 1;
        slots_.assign(slots, Slot{0, kEmpty});
        for (std::size_t index = 0; index < keys.size(); ++index) {
            std::size_t slot = slot_of(keys[index]);
            while (slots_[slot].index != kEmpty) slot = (slot + 1) & mask_;
            slots_[slot] = {keys[index], static_cast<std::uint32_t>(index)};
        }
    }

    bool empty() const noexcept { return slots_.empty(); }

    // The index of `key`, or kEmpty for a key not in the palette.
    std::uint32_t find(std::uint64_t key) const noexcept {
        for (std::size_t slot = slot_of(key);; slot = (slot + 1) & mask_) {
            const Slot& at = slots_[slot];
            if (at.key == key || at.index == kEmpty) return at.index;
        }
    }

    static constexpr std::uint32_t kEmpty = UINT32_MAX;

private:
    struct Slot {
        std::uint64_t key;
        std::uint32_t index;
    };
    std::size_t slot_of(std::uint64_t key) const noexcept {
        return static_cast<std::size_t>((key * 0x9E3779B97F4A7C15u) >> 32) & mask_;
    }

    std::vector<Slot> slots_;
    std::size_t mask_ = 0;
};

// Palette indices of a block's run values.
template <class U>
std::vector<std::uint32_t> block_indices(const ScannedBlock<U>& block,
                                         std::span<const std::uint64_t> keys,
                                         const PaletteIndex& index_table, ValueType type) {
    std::vector<std::uint32_t> indices(block.values.size());
    if constexpr (sizeof(U) <= 2) {
        std::vector<std::uint32_t> table(std::size_t{1} << (8 * sizeof(U)), 0);
        for (std::size_t index = 0; index < keys.size(); ++index) {
            table[static_cast<std::size_t>(value_of_key(keys[index], type))] =
                static_cast<std::uint32_t>(index);
        }
        for (std::size_t run = 0; run < indices.size(); ++run)
            indices[run] = table[block.values[run]];
    } else if (!index_table.empty()) {
        // Every value of the block is in the palette, which was drawn from
        // the same copies.
        const KeyOf key_of(type);
        for (std::size_t run = 0; run < indices.size(); ++run)
            indices[run] = index_table.find(key_of(block.values[run]));
    } else {
        // Labels recur row after row: a direct-mapped cache of recent
        // lookups saves most binary searches.
        constexpr std::size_t kCacheSlots = 4096;
        const KeyOf key_of(type);
        std::vector<U> cached_value(kCacheSlots);
        std::vector<std::uint32_t> cached_index(kCacheSlots, UINT32_MAX);
        for (std::size_t run = 0; run < indices.size(); ++run) {
            const U value = block.values[run];
            const std::uint64_t key = key_of(value);
            const auto slot = static_cast<std::size_t>((key * 0x9E3779B97F4A7C15u) >> 52);
            if (cached_index[slot] == UINT32_MAX || cached_value[slot] != value) {
                const auto found = std::lower_bound(keys.begin(), keys.end(), key);
                cached_index[slot] = static_cast<std::uint32_t>(found - keys.begin());
                cached_value[slot] = value;
            }
            indices[run] = cached_index[slot];
        }
    }
    return indices;
}

template <class U>
BlockSymbols model_block(const ScannedBlock<U>& block, std::span<const std::uint64_t> keys,
                         const PaletteIndex& index_table, ValueType type, std::uint32_t width) {
    const std::vector<std::uint32_t> indices = block_indices(block, keys, index_table, type);
    // A changed row's events: a symbol per edge and per edge above that
    // ends, its end, and a value per run; a few more for escapes and bits.
    const std::size_t rows = block.unchanged.size();
    BlockModel model(width, keys.size(), 2 * block.edges.size() + block.values.size() + 2 * rows);
    std::size_t value_begin = 0;
    for (std::size_t row = 0; row < rows; ++row) {
        const std::size_t edge_begin = block.edge_begin[row];
        const std::size_t edges = block.edge_begin[row + 1] - edge_begin;
        RowInput input{block.unchanged[row] != 0, {}, {}};
        if (!input.unchanged) {
            input.edges = std::span(block.edges).subspan(edge_begin, edges);
            input.runs = std::span(indices).subspan(value_begin, edges + 1);
            value_begin += edges + 1;
        }
        model.add_row(input, row == 0);
    }
    return std::move(model).finish();
}

double mode_cost(std::span<const std::uint64_t> counts, std::uint64_t extra_bits) {
    return cheapest_table(counts).bits + static_cast<double>(extra_bits);
}

// The escape mode that codes the body's escapes in the fewest bits, and its table.
std::pair<EscapeMode, SymbolFrequencies> choose_escape_mode(const EscapeCounts& escapes) {
    EscapeMode best = EscapeMode::index;
    double best_cost = mode_cost(escapes.index, escapes.index_extra_bits);
    const double newest_cost = mode_cost(escapes.newest, escapes.newest_extra_bits);
    if (newest_cost < best_cost) {
        best = EscapeMode::newest;
        best_cost = newest_cost;
    }
    if (!escapes.direct.empty() && mode_cost(escapes.direct, 0) <= best_cost)
        best = EscapeMode::direct;
    const auto& counts = best == EscapeMode::direct  ? escapes.direct
                         : best == EscapeMode::index ? escapes.index
                                                     : escapes.newest;
    return {best, cheapest_table(counts).table};
}

// The edge symbols' counts of each context of a set, from the counts per
// history.
std::vector<std::vector<std::uint64_t>> edge_context_counts(
    std::span<const std::uint64_t> history_counts, ContextSet set) {
    std::vector<std::vector<std::uint64_t>> counts(kEdgeContexts,
                                                   std::vector<std::uint64_t>(kEdgeAlphabet, 0));
    for (std::size_t history = 0; history < kHistories; ++history) {
        auto& context = counts[edge_context(set, history)];
        for (std::size_t symbol = 0; symbol < kEdgeAlphabet; ++symbol) {
            context[symbol] += history_counts[history * kEdgeAlphabet + symbol];
        }
    }
    return counts;
}

// The edge tables of a context set from the counts per history.
std::vector<SymbolFrequencies> edge_tables(std::span<const std::uint64_t> history_counts,
                                           ContextSet set) {
    std::vector<SymbolFrequencies> tables;
    for (const auto& context : edge_context_counts(history_counts, set))
        tables.push_back(cheapest_table(context).table);
    return tables;
}

double edge_cost(std::span<const std::uint64_t> history_counts, ContextSet set) {
    double bits = 0;
    for (const auto& context : edge_context_counts(history_counts, set))
        bits += mode_cost(context, 0);
    return bits;
}

// A table's counts summed over the blocks, in block order.
std::vector<std::uint64_t> symbols_counts(std::span<const BlockSymbols> symbols,
                                          std::size_t table) {
    std::vector<std::uint64_t> counts(symbols[0].counts[table].size(), 0);
    for (const BlockSymbols& block : symbols) {
        for (std::size_t symbol = 0; symbol < counts.size(); ++symbol)
            counts[symbol] += block.counts[table][symbol];
    }
    return counts;
}

// The cheaper context set for these edge counts, and its cost in bits.
std::pair<ContextSet, double> cheapest_context_set(std::span<const std::uint64_t> history_counts) {
    ContextSet best = ContextSet::last_shift;
    double best_cost = edge_cost(history_counts, best);
    const double two_shifts = edge_cost(history_counts, ContextSet::two_shifts);
    if (two_shifts < best_cost) {
        best = ContextSet::two_shifts;
        best_cost = two_shifts;
    }
    return {best, best_cost};
}

// Chooses whether unchanged rows are flagged or coded as rows of edges
// carried without a shift (which costs less where rows have few edges and
// the flag repeats what the edges say), and the context set, by the bits
// of the tables and symbols that differ; fills those tables in `layout`.
// The other tables must be in place.
void choose_row_coding(std::span<const BlockSymbols> symbols, BodyLayout& layout) {
    std::vector<std::uint64_t> flagged(kHistories * kEdgeAlphabet, 0);
    std::vector<std::uint64_t> unflagged_extra(flagged.size(), 0);
    std::uint64_t unflagged_runs = 0;
    for (const BlockSymbols& block : symbols) {
        for (std::size_t at = 0; at < flagged.size(); ++at) {
            flagged[at] += block.edge_counts[at];
            unflagged_extra[at] += block.unflagged_edge_counts[at];
        }
        unflagged_runs += block.unflagged_runs;
    }
    std::vector<std::uint64_t> unflagged = flagged;
    for (std::size_t at = 0; at < flagged.size(); ++at) unflagged[at] += unflagged_extra[at];
    const auto consecutive_counts = [&](bool with_flags) {
        std::vector<std::uint64_t> counts(kValueAlphabet, 0);
        for (const BlockSymbols& block : symbols) {
            for (std::size_t symbol = 0; symbol < kValueAlphabet; ++symbol) {
                counts[symbol] += block.counts[kValueTable + kConsecutiveContext][symbol];
            }
        }
        if (!with_flags) counts[0] += unflagged_runs;
        return counts;
    };
    double flag_bits = 0;
    for (std::size_t table = kFlagTable; table < kFlagTable + kFlagTables; ++table) {
        flag_bits += cheapest_table(symbols_counts(symbols, table)).bits;
    }
    const auto [flagged_set, flagged_bits] = cheapest_context_set(flagged);
    const auto [unflagged_set, unflagged_bits] = cheapest_context_set(unflagged);
    const double with_flags =
        flag_bits + flagged_bits + cheapest_table(consecutive_counts(true)).bits;
    const double without_flags =
        1.0 * kFlagTables + unflagged_bits + cheapest_table(consecutive_counts(false)).bits;
    const bool dropped = std::any_of(symbols.begin(), symbols.end(), [](const BlockSymbols& block) {
        return block.unflagged_dropped;
    });
    layout.row_flags = dropped || with_flags <= without_flags;
    layout.context_set = layout.row_flags ? flagged_set : unflagged_set;
    const auto chosen = edge_tables(layout.row_flags ? flagged : unflagged, layout.context_set);
    std::copy(chosen.begin(), chosen.end(),
              layout.tables.begin() + static_cast<std::ptrdiff_t>(kEdgeTable));
    layout.tables[kValueTable + kConsecutiveContext] =
        cheapest_table(consecutive_counts(layout.row_flags)).table;
    if (!layout.row_flags) {
        for (std::size_t table = kFlagTable; table < kFlagTable + kFlagTables; ++table) {
            layout.tables[table] = SymbolFrequencies{};
        }
    }
}

template <class U>
CompactBody encode_typed(std::span<const std::uint8_t> pixels, ValueType type, std::uint32_t height,
                         std::uint32_t width, unsigned threads, CompactRunStarts* run_starts) {
    CompactBody body;
    BodyLayout layout;
    layout.tables.resize(kTables);
    if (height == 0 || width == 0) return body;  // an empty body
    layout.rows_per_block = choose_rows_per_block(height, width);
    const CompactShape shape{height, width, type, 0};
    const auto blocks = static_cast<std::size_t>(block_count(shape, layout.rows_per_block));

    std::vector<ScannedBlock<U>> scanned(blocks);
    std::vector<std::vector<std::uint64_t>> keys_per_block(blocks);
    run_blocks(blocks, threads, [&](std::size_t block) {
        scanned[block] = scan_block<U>(pixels, run_starts, width, block * layout.rows_per_block,
                                       rows_of_block(block, layout.rows_per_block, height));
        keys_per_block[block] = block_keys(scanned[block], type);
    });
    const std::vector<std::uint64_t> keys = merge_keys(keys_per_block);
    const PaletteIndex index_table =
        sizeof(U) > 2 && keys.size() <= kIndexTableKeys ? PaletteIndex(keys) : PaletteIndex();

    std::vector<BlockSymbols> symbols(blocks);
    run_blocks(blocks, threads, [&](std::size_t block) {
        symbols[block] = model_block(scanned[block], keys, index_table, type, width);
        scanned[block] = ScannedBlock<U>();
    });

    EscapeCounts escapes;
    if (keys.size() <= kDirectEscapeLimit) escapes.direct.assign(keys.size(), 0);
    for (std::size_t table = 0; table < kEscapeTable; ++table) {
        if (table >= kEdgeTable && table < kDistanceTable) continue;
        std::vector<std::uint64_t> counts(symbols[0].counts[table].size(), 0);
        for (const BlockSymbols& block : symbols) {
            for (std::size_t symbol = 0; symbol < counts.size(); ++symbol)
                counts[symbol] += block.counts[table][symbol];
        }
        layout.tables[table] = cheapest_table(counts).table;
    }
    for (const BlockSymbols& block : symbols) escapes.add(block.escapes);
    choose_row_coding(symbols, layout);
    std::tie(layout.escape_mode, layout.tables[kEscapeTable]) = choose_escape_mode(escapes);

    std::vector<std::vector<std::uint8_t>> streams(blocks);
    run_blocks(blocks, threads, [&](std::size_t block) {
        encode_events(symbols[block].events, layout.tables, layout.escape_mode, layout.context_set,
                      layout.row_flags, streams[block]);
        std::vector<ModelEvent>().swap(symbols[block].events);
    });
    for (const auto& stream : streams) layout.streams.emplace_back(stream);
    write_body(layout, keys, body.bytes);
    body.palette_size = keys.size();
    return body;
}

}  // namespace

CompactBody encode_compact(std::span<const std::uint8_t> pixels, ValueType type,
                           std::uint32_t height, std::uint32_t width, unsigned threads,
                           const KernelSet& kernels) {
    CompactRunStarts* const run_starts = kernels.compact_run_starts(type);
    return with_storage_type(type, [&](auto unsigned_value) {
        return encode_typed<decltype(unsigned_value)>(pixels, type, height, width,
                                                      std::max(threads, 1u), run_starts);
    });
}

CompactBody encode_compact(std::span<const std::uint8_t> pixels, ValueType type,
                           std::uint32_t height, std::uint32_t width, unsigned threads) {
    return encode_compact(pixels, type, height, width, threads, kScalarKernels);
}

}  // namespace korvane::compact
