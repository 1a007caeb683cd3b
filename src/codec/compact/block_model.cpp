#include "codec/compact/block_model.hpp"

#include <algorithm>

namespace korvane::compact {

void EscapeCounts::add(const EscapeCounts& other) {
    if (direct.size() < other.direct.size()) direct.resize(other.direct.size());
    for (std::size_t symbol = 0; symbol < other.direct.size(); ++symbol)
        direct[symbol] += other.direct[symbol];
    for (std::size_t symbol = 0; symbol < kTokenAlphabet; ++symbol) {
        index[symbol] += other.index[symbol];
        newest[symbol] += other.newest[symbol];
    }
    index_extra_bits += other.index_extra_bits;
    newest_extra_bits += other.newest_extra_bits;
}

BlockModel::BlockModel(std::uint32_t width, std::uint64_t palette_size, std::size_t expected_events)
    : width_(width) {
    out_.events.reserve(expected_events);
    for (std::size_t table = 0; table < kEscapeTable; ++table) {
        if (table >= kEdgeTable && table < kDistanceTable) continue;
        out_.counts[table].assign(table_alphabet(table, EscapeMode::index, palette_size), 0);
    }
    if (palette_size <= kDirectEscapeLimit)
        out_.escapes.direct.assign(static_cast<std::size_t>(palette_size), 0);
}

inline void BlockModel::emit(std::size_t table, std::uint32_t symbol) {
    out_.events.push_back({symbol, 0, static_cast<std::uint8_t>(table), 0});
    ++out_.counts[table][symbol];
}

inline void BlockModel::emit_edge(std::size_t history, std::uint32_t symbol) {
    out_.events.push_back({symbol, static_cast<std::uint32_t>(history), ModelEvent::kEdge, 0});
    ++out_.edge_counts[history * kEdgeAlphabet + symbol];
}

inline void BlockModel::emit_token(std::size_t table, std::uint32_t value) {
    const Token token = token_of(value);
    emit(table, token.symbol);
    if (token.extra_bits > 0) {
        out_.events.push_back(
            {token.extra, 0, ModelEvent::kRawBits, static_cast<std::uint8_t>(token.extra_bits)});
    }
}

void BlockModel::emit_escape(std::uint32_t index) {
    out_.events.push_back({index, static_cast<std::uint32_t>(newest_), ModelEvent::kEscape, 0});
    EscapeCounts& escapes = out_.escapes;
    if (!escapes.direct.empty()) ++escapes.direct[index];
    const Token plain = token_of(index);
    ++escapes.index[plain.symbol];
    escapes.index_extra_bits += plain.extra_bits;
    const Token relative =
        token_of(zigzag(std::int64_t{index} - static_cast<std::int64_t>(newest_)));
    ++escapes.newest[relative.symbol];
    escapes.newest_extra_bits += relative.extra_bits;
}

// An unchanged row as a body without row flags codes it: every edge above
// carried without a shift, then the row's end, then each run taking its
// first candidate (the run above it) in the consecutive context. The
// edges' histories then become what mark_unchanged makes them.
//
// Where unchanged rows hold many edges, the flags win by far and recording
// those symbols would cost memory in proportion to pixels: a block stops
// once they outnumber its other events (plus a floor for small blocks).
void BlockModel::emit_unflagged_row() {
    constexpr std::size_t kUnflaggedFloor = 4096;
    const std::size_t needed = 2 * above_.edges.size() + 2;
    if (out_.unflagged_dropped ||
        unflagged_events_ + needed > out_.events.size() - unflagged_events_ + kUnflaggedFloor) {
        out_.unflagged_dropped = true;
        return;
    }
    unflagged_events_ += needed;
    for (const std::uint16_t history : above_.history) {
        out_.events.push_back({kMaxShift, history, ModelEvent::kEdge, 0, RowFlags::omitted});
        ++out_.unflagged_edge_counts[std::size_t{history} * kEdgeAlphabet + kMaxShift];
    }
    out_.events.push_back({kEndOfRowSymbol, static_cast<std::uint32_t>(kNoAboveHistory),
                           ModelEvent::kEdge, 0, RowFlags::omitted});
    ++out_.unflagged_edge_counts[kNoAboveHistory * kEdgeAlphabet + kEndOfRowSymbol];
    for (std::size_t run = 0; run <= above_.edges.size(); ++run) {
        out_.events.push_back({0, 0, static_cast<std::uint8_t>(kValueTable + kConsecutiveContext),
                               0, RowFlags::omitted});
    }
    out_.unflagged_runs += above_.edges.size() + 1;
}

void BlockModel::add_row(const RowInput& input, bool first_row) {
    if (!first_row) {
        out_.events.push_back({input.unchanged ? 1u : 0u, 0,
                               static_cast<std::uint8_t>(kFlagTable + above_unchanged_), 0,
                               RowFlags::coded});
        ++out_.counts[kFlagTable + above_unchanged_][input.unchanged ? 1 : 0];
        above_unchanged_ = input.unchanged ? 1 : 0;
        if (input.unchanged) {
            emit_unflagged_row();
            above_.mark_unchanged();
            return;
        }
    }
    code_edges(input, first_row);
    code_runs(first_row);
    std::swap(above_, row_);
}

void BlockModel::code_edges(const RowInput& input, bool first_row) {
    row_.clear();
    row_.runs.assign(input.runs.begin(), input.runs.end());
    const std::size_t above_edges = first_row ? 0 : above_.edges.size();
    std::size_t next_above = 0;
    std::uint32_t previous = 0;
    for (const std::uint32_t edge : input.edges) {
        for (;;) {
            const std::size_t history = first_row                  ? kFirstRowHistory
                                        : next_above < above_edges ? above_.history[next_above]
                                                                   : kNoAboveHistory;
            if (next_above < above_edges) {
                const std::uint32_t target = above_.edges[next_above];
                if (std::uint64_t{edge} + kMaxShift < target) {
                    // New: before the edge above reaches it.
                } else if (edge <= std::uint64_t{target} + kMaxShift) {
                    const auto shift = static_cast<int>(std::int64_t{edge} - std::int64_t{target});
                    emit_edge(history, static_cast<std::uint32_t>(shift + kMaxShift));
                    row_.edges.push_back(edge);
                    row_.history.push_back(carried_history(shift, above_.history[next_above]));
                    row_.source.push_back(static_cast<std::uint32_t>(next_above));
                    ++next_above;
                    break;
                } else {
                    emit_edge(history, kEndSymbol);
                    ++next_above;
                    continue;
                }
            }
            emit_edge(history, kNewSymbol);
            emit_token(kDistanceTable + (first_row                  ? 0
                                         : next_above < above_edges ? 1
                                                                    : 2),
                       edge - previous - 1);
            row_.edges.push_back(edge);
            row_.history.push_back(kNewHistory);
            row_.source.push_back(kNotCarried);
            break;
        }
        previous = edge;
    }
    const std::size_t history = first_row                  ? kFirstRowHistory
                                : next_above < above_edges ? above_.history[next_above]
                                                           : kNoAboveHistory;
    emit_edge(history, kEndOfRowSymbol);
}

namespace {

// Each run's value context and place in its list of candidates, exactly as
// CandidateList (row_model.hpp) draws them for the decoder, for a row whose
// edges and sources are all known: where the decoder's cursors walk the
// row above from its start, the columns above a run's ends are looked up
// from the edges above those ends were carried from, a few edges away at
// most, or else from the last list drawn.
class RunPlaces {
public:
    RunPlaces(const ModelRow& above, std::uint32_t width) noexcept : above_(above), width_(width) {}

    struct Coded {
        std::size_t context;
        std::uint32_t place;
    };

    Coded code(const ModelRow& row, std::size_t k, bool first_row) noexcept {
        const bool has_left = k > 0;
        const std::uint32_t left = has_left ? row.runs[k - 1] : kNotCarried;
        const std::uint32_t index = row.runs[k];
        Candidates candidates(left);
        if (first_row) {
            if (k >= 2) candidates.add(row.runs[k - 2]);
            return {0, candidates.place_of(index)};
        }
        const std::size_t edges = row.edges.size();
        const std::uint32_t start = has_left ? row.edges[k - 1] : 0;
        const std::uint32_t end = k < edges ? row.edges[k] : width_;
        const bool start_carried = !has_left || row.source[k - 1] != kNotCarried;
        const std::uint32_t above_run = has_left ? row.source[k - 1] + 1 : 0;
        const auto above_edges = static_cast<std::uint32_t>(above_.edges.size());
        const std::uint32_t end_source = k < edges ? row.source[k] : above_edges;
        const std::size_t context =
            start_carried && end_source == above_run ? kConsecutiveContext : 2;
        if (start_carried) {
            // Most runs take this first candidate (never the left run's).
            if (above_.runs[above_run] == index) return {context, 0};
            candidates.add(above_.runs[above_run]);
        }
        const std::size_t at_start = cover(start, start_carried ? above_run : last_);
        candidates.add(above_.runs[at_start]);
        const std::size_t at_end =
            cover(end - 1, end_source != kNotCarried ? end_source : at_start);
        candidates.add(above_.runs[at_end]);
        if (start > 0) candidates.add(above_.runs[cover(start - 1, at_start)]);
        if (end < width_) candidates.add(above_.runs[cover(end, at_end)]);
        last_ = at_end;
        if (k >= 2) candidates.add(row.runs[k - 2]);
        return {context, candidates.place_of(index)};
    }

private:
    // The list so far: no repeats, never the left run's index.
    class Candidates {
    public:
        explicit Candidates(std::uint32_t left) noexcept : left_(left) {}
        void add(std::uint32_t value) noexcept {
            if (value == left_) return;
            for (std::size_t place = 0; place < count_; ++place) {
                if (values_[place] == value) return;
            }
            values_[count_++] = value;
        }
        std::uint32_t place_of(std::uint32_t value) const noexcept {
            for (std::size_t place = 0; place < count_; ++place) {
                if (values_[place] == value) return static_cast<std::uint32_t>(place);
            }
            return kEscapeSymbol;
        }

    private:
        std::array<std::uint32_t, kCandidates> values_{};
        std::size_t count_ = 0;
        std::uint32_t left_;
    };

    // The run above covering `column` (the number of edges above at or
    // before it), walked to from run `from` either way.
    std::size_t cover(std::uint32_t column, std::size_t from) const noexcept {
        const std::vector<std::uint32_t>& edges = above_.edges;
        std::size_t run = std::min(from, edges.size());
        while (run < edges.size() && edges[run] <= column) ++run;
        while (run > 0 && edges[run - 1] > column) --run;
        return run;
    }
    const ModelRow& above_;
    std::uint32_t width_;
    // Where the last list drawn ended, to walk from where no edge above
    // explains a run's start: runs come in column order.
    std::size_t last_ = 0;
};

}  // namespace

void BlockModel::code_runs(bool first_row) {
    RunPlaces places(above_, width_);
    for (std::size_t run = 0; run < row_.runs.size(); ++run) {
        const std::uint32_t index = row_.runs[run];
        const RunPlaces::Coded coded = places.code(row_, run, first_row);
        emit(kValueTable + coded.context, coded.place);
        if (coded.place == kEscapeSymbol) emit_escape(index);
        newest_ = std::max<std::uint64_t>(newest_, std::uint64_t{index} + 1);
    }
}

namespace {

// Every table's symbols as the coder takes them, side by side, so that an
// event finds its symbol in one load rather than through two vectors.
class FlatTables {
public:
    explicit FlatTables(std::span<const SymbolFrequencies> tables) {
        std::size_t size = 0;
        for (const SymbolFrequencies& table : tables) size += table.frequency.size();
        symbols_.reserve(size);
        for (std::size_t table = 0; table < tables.size(); ++table) {
            begin_[table] = symbols_.size();
            for (std::size_t symbol = 0; symbol < tables[table].frequency.size(); ++symbol) {
                symbols_.push_back(
                    {tables[table].frequency[symbol], tables[table].cumulative[symbol]});
            }
        }
    }
    const CodedSymbol* table(std::size_t table) const noexcept {
        return symbols_.data() + begin_[table];
    }

private:
    std::vector<CodedSymbol> symbols_;
    std::array<std::size_t, kTables> begin_{};
};

}  // namespace

void encode_events(std::span<const ModelEvent> events, std::span<const SymbolFrequencies> tables,
                   EscapeMode mode, ContextSet context_set, bool row_flags,
                   std::vector<std::uint8_t>& out) {
    const FlatTables flat(tables);
    const EdgeContextMap contexts = edge_context_map(context_set);
    std::array<const CodedSymbol*, kHistories> edge_table;
    for (std::size_t history = 0; history < kHistories; ++history)
        edge_table[history] = flat.table(kEdgeTable + contexts[history]);
    const CodedSymbol* const escape_table = flat.table(kEscapeTable);
    const RowFlags skipped = row_flags ? RowFlags::omitted : RowFlags::coded;
    // An event is one symbol, or raw bits in up to kMostChunks, or an
    // escape token and its bits.
    constexpr std::size_t kMostChunks = (32 + kScaleBits - 1) / kScaleBits;
    const std::size_t most_symbols = (kMostChunks + 1) * events.size();
    encode_backward(
        most_symbols,
        [&](auto&& put) {
            // Raw bits (32 at most) in chunks of kScaleBits, high chunk
            // first as the decoder reads them (long_bits), put last first.
            const auto put_bits = [&](std::uint32_t value, unsigned bits) {
                std::array<CodedSymbol, kMostChunks> chunks;
                std::size_t count = 0;
                while (bits > 0) {
                    const unsigned chunk = bits < kScaleBits ? bits : kScaleBits;
                    bits -= chunk;
                    chunks[count++] = raw_bits_symbol((value >> bits) & ((1u << chunk) - 1), chunk);
                }
                while (count > 0) put(chunks[--count]);
            };
            const auto put_token = [&](std::uint32_t value) {
                const Token token = token_of(value);
                put_bits(token.extra, token.extra_bits);
                put(escape_table[token.symbol]);
            };
            for (auto event = events.rbegin(); event != events.rend(); ++event) {
                if (event->only == skipped) continue;
                if (event->table < ModelEvent::kEdge) {
                    put(flat.table(event->table)[event->value]);
                } else if (event->table == ModelEvent::kEdge) {
                    put(edge_table[event->newest][event->value]);
                } else if (event->table == ModelEvent::kRawBits) {
                    put_bits(event->value, event->bits);
                } else if (mode == EscapeMode::direct) {
                    put(escape_table[event->value]);
                } else if (mode == EscapeMode::index) {
                    put_token(event->value);
                } else {
                    put_token(zigzag(std::int64_t{event->value} - std::int64_t{event->newest}));
                }
            }
        },
        out);
}

}  // namespace korvane::compact
