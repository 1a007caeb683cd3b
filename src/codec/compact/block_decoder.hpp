// Decodes one block's stream row by row: the row's edges and palette
// indices, every symbol checked against the model as it is read, each run
// handed on as soon as its index is known.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "codec/compact/body_layout.hpp"
#include "codec/compact/rans_stream.hpp"
#include "codec/compact/row_model.hpp"
#include "codec/format/corrupt_data.hpp"

namespace korvane::compact {

// The buffers behind one DecodedRow, grown as rows need (never beyond the
// row's width: its edges are distinct columns), so that memory follows the
// rows' edges, not the mask's width.
class RowBuffers {
public:
    std::size_t capacity() const noexcept { return edges_.size(); }
    // Room for at least `edges` edges and one run more, keeping what the
    // buffers hold.
    void grow(std::size_t edges) {
        const std::size_t size = std::max(edges, 2 * capacity());
        edges_.resize(size);
        history_.resize(size);
        source_.resize(size);
        runs_.resize(size + 1);
    }
    std::uint32_t* edges() noexcept { return edges_.data(); }
    std::uint16_t* history() noexcept { return history_.data(); }
    std::uint32_t* source() noexcept { return source_.data(); }
    std::uint32_t* runs() noexcept { return runs_.data(); }

    // The row's views, after its `edges` edges were written.
    void set_edges(std::size_t edges) noexcept {
        row.edges = {edges_.data(), edges};
        row.history = {history_.data(), edges};
        row.source = {source_.data(), edges};
        row.runs = {runs_.data(), edges + 1};
    }

    DecodedRow row;

private:
    std::vector<std::uint32_t> edges_;
    std::vector<std::uint16_t> history_;
    std::vector<std::uint32_t> source_;
    std::vector<std::uint32_t> runs_;
};

class BlockDecoder {
public:
    BlockDecoder(const DecodeTables& tables, std::span<const std::uint8_t> stream, EscapeMode mode,
                 ContextSet context_set, bool row_flags, std::uint64_t palette_size,
                 std::uint32_t width)
        : tables_(tables),
          buffer_(stream),
          stream_(buffer_),
          mode_(mode),
          row_flags_(row_flags),
          edge_tables_(edge_tables(tables, context_set)),
          palette_size_(palette_size),
          width_(width) {
        for (RowBuffers& buffers : buffers_) buffers.grow(kFirstCapacity);
    }

    // Decodes the block's next row, handing each of its runs to
    // run(start, end, index) in order. Returns true when the row equals the
    // row above (no runs handed on), which row() then is, marked carried
    // without shifts. The block's first row is coded without the row above
    // and is never unchanged.
    template <class RunSink>
    bool next_row(bool first_row, RunSink&& run) {
        if (!first_row && row_flags_) {
            const std::uint32_t unchanged = stream_.decode(tables_[kFlagTable + above_unchanged_]);
            stream_.hold_at_end();
            if (unchanged > 1) throw_corrupt("a row's flag is not a flag");
            above_unchanged_ = unchanged;
            if (unchanged != 0) {
                mark_unchanged(buffers_[above_].row);
                return true;
            }
        }
        RowBuffers& row = buffers_[1 - above_];
        if (first_row) {
            decode_edges<true>(buffers_[above_].row, row);
        } else {
            decode_edges<false>(buffers_[above_].row, row);
        }
        decode_runs(buffers_[above_].row, row.row, first_row, run);
        stream_.hold_at_end();
        if (stream_.ran_out()) throw_corrupt("a block's stream ends early");
        above_ = 1 - above_;
        return false;
    }

    // The row last decoded (or kept unchanged).
    const DecodedRow& row() const noexcept { return buffers_[above_].row; }

    // After the block's last row: the stream must end there.
    void finish() const { stream_.check_end(); }

private:
    // Edges of the first rows' buffers; wider rows double them.
    static constexpr std::size_t kFirstCapacity = 256;

    static std::array<const DecodeTable*, kHistories> edge_tables(const DecodeTables& tables,
                                                                  ContextSet set) {
        std::array<const DecodeTable*, kHistories> out{};
        const EdgeContextMap contexts = edge_context_map(set);
        for (std::size_t history = 0; history < kHistories; ++history) {
            out[history] = &tables[kEdgeTable + contexts[history]];
        }
        return out;
    }

    static void mark_unchanged(DecodedRow& row) noexcept {
        for (std::uint16_t& edge : row.history)
            edge = static_cast<std::uint16_t>(kUnchangedShift | ((edge & 7u) << 3));
    }

    // One loop per kind of row: a loop for both ran short of registers and
    // kept a coder state on the stack.
    template <bool kFirstRow>
    void decode_edges(const DecodedRow& above, RowBuffers& row);
    template <class RunSink>
    void decode_runs(const DecodedRow& above, DecodedRow& row, bool first_row, RunSink& run);
    // Reads on from stream_ (an escape's index): the caller's copy of the
    // stream stays in registers, its address never taken on the common path.
    std::uint32_t listed_value(CandidateList<DecodedRow>& candidates, const DecodedRow& row,
                               std::size_t k, std::uint32_t symbol);
    [[gnu::always_inline]] std::uint32_t decode_token(RansDecoder& stream, std::size_t table);
    [[gnu::always_inline]] std::uint32_t decode_escape(RansDecoder& stream);

    const DecodeTables& tables_;
    RansBuffer buffer_;
    RansDecoder stream_;
    EscapeMode mode_;
    bool row_flags_;
    // The edge table of each history, looked up without the context map.
    std::array<const DecodeTable*, kHistories> edge_tables_;
    std::uint64_t palette_size_;
    std::uint32_t width_;
    std::size_t above_unchanged_ = 0;
    // The largest index coded so far in the block, plus 1. Only an escape
    // can raise it: every candidate is a run decoded before in the block,
    // so the run loop leaves it to the escapes.
    std::uint64_t newest_ = 0;
    // The row above and the row being decoded take turns in these.
    std::array<RowBuffers, 2> buffers_;
    std::size_t above_ = 0;
};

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
    newest_ = std::max<std::uint64_t>(newest_, static_cast<std::uint64_t>(index) + 1);
    return static_cast<std::uint32_t>(index);
}

// A run's value: its context follows from where its ends were carried
// from; the first candidate, which most runs take, is read here without
// drawing the list, and every other value through the list.
// Members the loop reads are copied into locals first: the run sink's
// stores (bytes, for 8-bit masks) may alias anything, and would make the
// loop reload them after every run.
template <class RunSink>
void BlockDecoder::decode_runs(const DecodedRow& above, DecodedRow& row, bool first_row,
                               RunSink& run) {
    RansDecoder stream = stream_;
    CandidateList<DecodedRow> candidates(above, first_row, width_);
    const std::size_t edges = row.edges.size();
    const std::uint32_t* const columns = row.edges.data();
    const std::uint32_t* const sources = row.source.data();
    std::uint32_t* const runs = row.runs.data();
    const std::uint32_t* const above_runs = above.runs.data();
    const auto above_edges = static_cast<std::uint32_t>(first_row ? 0 : above.edges.size());
    const std::uint32_t width = width_;
    const std::array<const DecodeTable*, kValueContexts> value_tables{
        &tables_[kValueTable], &tables_[kValueTable + 1], &tables_[kValueTable + 2]};
    std::uint32_t left = kNotCarried, start = 0, above_run = 0;
    bool start_carried = true;
    const auto listed = [&](std::size_t k, std::uint32_t symbol) {
        stream_ = stream;
        const std::uint32_t index = listed_value(candidates, row, k, symbol);
        stream = stream_;
        return index;
    };
    for (std::size_t k = 0; k <= edges; ++k) {
        stream.hold_at_end();
        const bool last = k == edges;
        const std::uint32_t end = last ? width : columns[k];
        const std::uint32_t end_source = last ? above_edges : sources[k];
        std::uint32_t index;
        if (first_row) [[unlikely]] {
            index = listed(k, stream.decode(*value_tables[0]));
        } else {
            const std::size_t context =
                start_carried && end_source == above_run ? kConsecutiveContext : 2;
            const std::uint32_t symbol = stream.decode(*value_tables[context]);
            if (symbol == 0 && start_carried && above_runs[above_run] != left) [[likely]] {
                index = above_runs[above_run];
            } else if (symbol == 0 && (index = candidates.above_at(
                                           start, start_carried ? above_run : 0)) != left) {
                // The first candidate when the first source is missing or
                // is the left value: the pixel above the run's first column.
            } else if (symbol == kEscapeSymbol) {
                index = decode_escape(stream);
                if (index == left) throw_corrupt("a run repeats the value on its left");
            } else {
                index = listed(k, symbol);
            }
        }
        runs[k] = index;
        run(start, end, index);
        if (last) break;
        left = index;
        start = end;
        start_carried = end_source != kNotCarried;
        above_run = end_source + 1;
    }
    stream_ = stream;
}

}  // namespace korvane::compact
