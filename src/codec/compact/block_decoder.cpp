#include "codec/compact/block_decoder.hpp"

#include <algorithm>

#include "codec/format/corrupt_data.hpp"

namespace korvane::compact {

bool BlockDecoder::next_row(ModelRow& above, ModelRow& row, bool first_row) {
    if (!first_row && row_flags_) {
        const std::uint32_t unchanged = stream_.decode(tables_[kFlagTable + above_unchanged_]);
        if (unchanged > 1) throw_corrupt("a row's flag is not a flag");
        above_unchanged_ = unchanged;
        if (unchanged != 0) {
            above.mark_unchanged();
            return true;
        }
    }
    decode_edges(above, row, first_row);
    decode_runs(above, row, first_row);
    if (stream_.ran_out()) throw_corrupt("a block's stream ends early");
    return false;
}

void BlockDecoder::decode_edges(const ModelRow& above, ModelRow& row, bool first_row) {
    RansDecoder stream = stream_;
    row.clear();
    const std::size_t above_edges = first_row ? 0 : above.edges.size();
    std::size_t next_above = 0;
    std::uint32_t previous = 0;
    for (;;) {
        const std::size_t history = first_row                  ? kFirstRowHistory
                                    : next_above < above_edges ? above.history[next_above]
                                                               : kNoAboveHistory;
        const std::uint32_t symbol = stream.decode(*edge_tables_[history]);
        if (symbol < kCarrySymbols) {
            if (next_above >= above_edges)
                throw_corrupt("a row carries an edge the row above lacks");
            const int shift = static_cast<int>(symbol) - kMaxShift;
            const std::int64_t column = std::int64_t{above.edges[next_above]} + shift;
            if (column <= previous || column >= width_)
                throw_corrupt("an edge is shifted beyond its row");
            previous = static_cast<std::uint32_t>(column);
            row.edges.push_back(previous);
            row.history.push_back(carried_history(shift, above.history[next_above]));
            row.source.push_back(static_cast<std::uint32_t>(next_above));
            ++next_above;
        } else if (symbol == kEndSymbol) {
            if (next_above >= above_edges) throw_corrupt("a row ends an edge the row above lacks");
            ++next_above;
        } else if (symbol == kNewSymbol) {
            const std::size_t distance = first_row ? 0 : next_above < above_edges ? 1 : 2;
            const std::uint64_t column =
                std::uint64_t{previous} + decode_token(stream, kDistanceTable + distance) + 1;
            if (column >= width_) throw_corrupt("a new edge lies beyond its row");
            previous = static_cast<std::uint32_t>(column);
            row.edges.push_back(previous);
            row.history.push_back(kNewHistory);
            row.source.push_back(kNotCarried);
        } else if (symbol == kEndOfRowSymbol) {
            stream_ = stream;
            return;
        } else {
            throw_corrupt("an edge symbol lies beyond its alphabet");
        }
    }
}

void BlockDecoder::decode_runs(const ModelRow& above, ModelRow& row, bool first_row) {
    RansDecoder stream = stream_;
    CandidateList candidates(above, first_row, width_);
    const std::size_t runs = row.edges.size() + 1;
    row.runs.reserve(runs);
    for (std::size_t run = 0; run < runs; ++run) {
        const std::size_t context = candidates.gather(row, run);
        const std::uint32_t symbol = stream.decode(tables_[kValueTable + context]);
        std::uint32_t index;
        if (symbol == 0) {
            if (!candidates.first(index)) throw_corrupt("a run's value names a candidate it lacks");
        } else if (symbol < kEscapeSymbol) {
            if (!candidates.candidate(symbol, index))
                throw_corrupt("a run's value names a candidate it lacks");
        } else if (symbol == kEscapeSymbol) {
            index = decode_escape(stream);
            if (index == candidates.left()) throw_corrupt("a run repeats the value on its left");
        } else {
            throw_corrupt("a run's value names a candidate it lacks");
        }
        row.runs.push_back(index);
        newest_ = std::max<std::uint64_t>(newest_, std::uint64_t{index} + 1);
    }
    stream_ = stream;
}

inline std::uint32_t BlockDecoder::decode_token(RansDecoder& stream, std::size_t table) {
    const std::uint32_t symbol = stream.decode(tables_[table]);
    if (symbol >= kTokenAlphabet) throw_corrupt("a number's symbol lies beyond its alphabet");
    return token_value(symbol, stream.long_bits(token_extra_bits(symbol)));
}

inline std::uint32_t BlockDecoder::decode_escape(RansDecoder& stream) {
    std::int64_t index;
    switch (mode_) {
        case EscapeMode::direct:
            index = stream.decode(tables_[kEscapeTable]);
            break;
        case EscapeMode::index:
            index = decode_token(stream, kEscapeTable);
            break;
        default:
            index =
                static_cast<std::int64_t>(newest_) + unzigzag(decode_token(stream, kEscapeTable));
            break;
    }
    if (index < 0 || static_cast<std::uint64_t>(index) >= palette_size_) {
        throw_corrupt("an escaped value lies beyond the palette");
    }
    return static_cast<std::uint32_t>(index);
}

}  // namespace korvane::compact
