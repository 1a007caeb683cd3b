/*
 * Decodes the parts of a row from the block's entropy-coded stream: decode_edges finds the columns
 * where edges lie, relative to the row above, and listed_value turns a symbol into a run's value
 * index. Both advance the shared stream_, so they must be called in the order the fields were
 * written. Input that breaks the row's rules ends in throw_corrupt.
 */
#include "codec/compact/block_decoder.hpp"

#include <algorithm>

#include "codec/format/corrupt_data.hpp"

namespace korvane::compact {

template <bool kFirstRow>
void BlockDecoder::decode_edges(const DecodedRow& above, RowBuffers& row) {
    constexpr bool first_row = kFirstRow;
    // Works on a copy that is stored back only at the end of the row; after a throw stream_ still
    // stands where the row began.
    RansDecoder stream = stream_;
    // With no edges above in the first row, any symbol that carries or ends one is refused below.
    const std::size_t above_edges = first_row ? 0 : above.edges.size();
    const std::uint32_t* const above_columns = above.edges.data();
    const std::uint16_t* const above_history = above.history.data();
    std::uint32_t* edges = row.edges();
    std::uint16_t* history = row.history();
    std::uint32_t* source = row.source();
    std::size_t count = 0, capacity = row.capacity();
    const auto push = [&](std::uint32_t column, std::uint16_t edge_history,
                          std::uint32_t edge_source) {
        if (count == capacity) [[unlikely]] {
            // Growing may move the buffers, so all three pointers and the capacity are fetched
            // again before writing.
            row.grow(count + 1);
            edges = row.edges();
            history = row.history();
            source = row.source();
            capacity = row.capacity();
        }
        edges[count] = column;
        history[count] = edge_history;
        source[count] = edge_source;
        ++count;
    };
    const std::uint32_t width = width_;
    std::size_t next_above = 0;
    std::uint32_t previous = 0;
    // Every symbol consumes an edge above, moves `previous` to the right, or leaves the loop, so
    // even corrupt input stops after at most above_edges + width + 1 symbols.
    for (;;) {
        stream.hold_at_end();
        // The table depends on the history of the next unconsumed edge above, with separate
        // contexts for the first row and for a row above that is used up.
        const std::size_t context = first_row                  ? kFirstRowHistory
                                    : next_above < above_edges ? above_history[next_above]
                                                               : kNoAboveHistory;
        const std::uint32_t symbol = stream.decode(*edge_tables_[context]);
        if (symbol < kCarrySymbols) [[likely]] {
            if (next_above >= above_edges)
                throw_corrupt("a row carries an edge the row above lacks");
            // Symbols are shifts offset by kMaxShift: a symbol equal to kMaxShift keeps the
            // column, and smaller ones move it left.
            const int shift = static_cast<int>(symbol) - kMaxShift;
            const std::int64_t column = std::int64_t{above_columns[next_above]} + shift;
            // Columns must rise strictly, and as `previous` starts at 0, column 0 is never an
            // edge. The signed 64-bit sum lets a shift below zero fail here without wrapping.
            if (column <= previous || column >= width)
                throw_corrupt("an edge is shifted beyond its row");
            previous = static_cast<std::uint32_t>(column);
            // The low three bits of the history above move up to bits 3 to 5 and older ones drop
            // out: a history of 5 contributes 40 beside this edge's own shift bits.
            push(previous,
                 static_cast<std::uint16_t>(kCarriedShift[symbol] |
                                            ((above_history[next_above] & 7u) << 3)),
                 static_cast<std::uint32_t>(next_above));
            ++next_above;
        } else if (symbol == kEndSymbol) {
            if (next_above >= above_edges) throw_corrupt("a row ends an edge the row above lacks");
            ++next_above;
        } else if (symbol == kNewSymbol) {
            const std::size_t distance = first_row ? 0 : next_above < above_edges ? 1 : 2;
            // The token counts the columns skipped: after column 10, a token of 4 gives 10 + 4 + 1
            // = 15. The edge above is not consumed, so the next symbol may still carry it.
            const std::uint64_t column =
                std::uint64_t{previous} + decode_token(stream, kDistanceTable + distance) + 1;
            if (column >= width) throw_corrupt("a new edge lies beyond its row");
            previous = static_cast<std::uint32_t>(column);
            push(previous, kNewHistory, kNotCarried);
        } else if (symbol == kEndOfRowSymbol) {
            row.set_edges(count);
            stream_ = stream;
            return;
        } else {
            throw_corrupt("an edge symbol lies beyond its alphabet");
        }
    }
}

// The template's body is visible only in this source, so both forms are instantiated here for
// callers elsewhere to link against.
template void BlockDecoder::decode_edges<true>(const DecodedRow& above, RowBuffers& row);
template void BlockDecoder::decode_edges<false>(const DecodedRow& above, RowBuffers& row);

// Expects the runs before `k` to be settled enough for gather to list its candidates.
std::uint32_t BlockDecoder::listed_value(CandidateList<DecodedRow>& candidates,
                                         const DecodedRow& row, std::size_t k,
                                         std::uint32_t symbol) {
    candidates.gather(row, k);
    std::uint32_t index;
    if (symbol == 0) {
        if (!candidates.first(index)) throw_corrupt("a run's value names a candidate it lacks");
    } else if (symbol < kEscapeSymbol) {
        if (!candidates.candidate(symbol, index))
            throw_corrupt("a run's value names a candidate it lacks");
    } else if (symbol == kEscapeSymbol) {
        // Reads the index from stream_ itself, which is why decode_edges must have stored its copy
        // back by now.
        index = decode_escape(stream_);
        // Neighbouring runs must differ, otherwise there would be no edge between them.
        if (index == candidates.left()) throw_corrupt("a run repeats the value on its left");
    } else {
        throw_corrupt("a run's value names a candidate it lacks");
    }
    return index;
}

}  // namespace korvane::compact
