// The encoder's side of the row model: turns one block's rows (edges and
// palette indices) into the symbols the decoder will read, counting them
// per table, with escaped indices kept aside until the body's escape mode
// is chosen.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "codec/compact/entropy_table.hpp"
#include "codec/compact/rans_stream.hpp"
#include "codec/compact/row_model.hpp"

namespace korvane::compact {

// Bodies code unchanged rows either as a row flag or as rows of edges all
// carried without a shift; the encoder records both and picks.
enum class RowFlags : std::uint8_t { either, coded, omitted };

struct ModelEvent {
    static constexpr std::uint8_t kEdge = 253;
    static constexpr std::uint8_t kRawBits = 254;
    static constexpr std::uint8_t kEscape = 255;

    std::uint32_t value;  // the symbol, the raw bits or the escaped index
    std::uint32_t
        newest;  // for an escape: the block's largest index so far + 1; for an edge: its history
    std::uint8_t table;                // a table, kEdge, kRawBits or kEscape
    std::uint8_t bits;                 // raw bits: how many
    RowFlags only = RowFlags::either;  // coded only in bodies of that kind
};

// What each escape mode would code, to choose one by.
struct EscapeCounts {
    std::vector<std::uint64_t> direct;  // empty when the palette is too large
    std::vector<std::uint64_t> index = std::vector<std::uint64_t>(kTokenAlphabet);
    std::vector<std::uint64_t> newest = std::vector<std::uint64_t>(kTokenAlphabet);
    std::uint64_t index_extra_bits = 0;
    std::uint64_t newest_extra_bits = 0;

    void add(const EscapeCounts& other);
};

struct BlockSymbols {
    std::vector<ModelEvent> events;
    std::array<std::vector<std::uint64_t>, kTables>
        counts;  // the edge and escape tables' left empty
    // Edge symbols per history, for the context set to be chosen.
    std::vector<std::uint64_t> edge_counts = std::vector<std::uint64_t>(kHistories * kEdgeAlphabet);
    // What unchanged rows add without row flags: edge symbols per history,
    // and runs taking their first candidate in the consecutive context.
    std::vector<std::uint64_t> unflagged_edge_counts =
        std::vector<std::uint64_t>(kHistories * kEdgeAlphabet);
    std::uint64_t unflagged_runs = 0;
    // Set when the block stopped recording them (see BlockModel): the body
    // then keeps its row flags.
    bool unflagged_dropped = false;
    EscapeCounts escapes;
};

// One row of a block as the encoder hands it over: unchanged, or its edges
// and run indices.
struct RowInput {
    bool unchanged;
    std::span<const std::uint32_t> edges;
    std::span<const std::uint32_t> runs;
};

class BlockModel {
public:
    // `expected_events`: room to reserve, so that the event list of a block
    // of many edges is not copied as it grows.
    BlockModel(std::uint32_t width, std::uint64_t palette_size, std::size_t expected_events = 0);

    void add_row(const RowInput& input, bool first_row);
    BlockSymbols finish() && { return std::move(out_); }

private:
    void emit(std::size_t table, std::uint32_t symbol);
    void emit_edge(std::size_t history, std::uint32_t symbol);
    void emit_unflagged_row();
    void emit_token(std::size_t table, std::uint32_t value);
    void emit_escape(std::uint32_t index);
    void code_edges(const RowInput& input, bool first_row);
    void code_runs(bool first_row);

    std::uint32_t width_;
    ModelRow above_, row_;
    std::size_t above_unchanged_ = 0;
    std::size_t unflagged_events_ = 0;
    std::uint64_t newest_ = 0;
    BlockSymbols out_;
};

// Codes a block's events, once the tables and escape mode are fixed, into
// its stream (encode_backward's), appended to `out`: straight from the
// events, last first, without the list of coded symbols between.
void encode_events(std::span<const ModelEvent> events, std::span<const SymbolFrequencies> tables,
                   EscapeMode mode, ContextSet context_set, bool row_flags,
                   std::vector<std::uint8_t>& out);

}  // namespace korvane::compact
