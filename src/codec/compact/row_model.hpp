// The row model, shared by the encoder and the decoder so that both derive
// every context and candidate the same way.
//
// A row is its edges (the columns where the palette index changes, in
// increasing order) and the index of each run between them. Walking the
// edges of the row above in order, each is either carried into this row
// with a shift of -kMaxShift..kMaxShift, or ends; an edge no edge above
// explains is new, coded as its distance from the row's previous edge; an
// end-of-row symbol ends the row (every edge above not yet walked ends).
// An edge's symbol is coded in the context of how the edge above it came
// to be: its clipped shift, or new.
//
// Each run's index is then coded as its place in a list of candidates from
// the neighbours, without repeats and without the index of the run on its
// left (adjacent runs differ), or as an escape followed by the index.
#pragma once

#include <algorithm>
#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "codec/compact/compact_limits.hpp"

namespace korvane::compact {

// Edge symbols: a carry by shift s is s + kMaxShift.
inline constexpr std::uint32_t kCarrySymbols = 2 * kMaxShift + 1;
inline constexpr std::uint32_t kEndSymbol = kCarrySymbols;
inline constexpr std::uint32_t kNewSymbol = kCarrySymbols + 1;
inline constexpr std::uint32_t kEndOfRowSymbol = kCarrySymbols + 2;
inline constexpr std::size_t kEdgeAlphabet = kCarrySymbols + 3;

// An edge's history, the context of the edge below it: how it and the
// edge it was carried from came to be, each as its shift clipped to
// -kHistoryShift..kHistoryShift (plus kHistoryShift) or new; bits 0-2 this
// edge, bits 3-5 the edge above it.
inline constexpr std::uint8_t kNewShift = 2 * kHistoryShift + 1;
inline constexpr std::uint8_t kUnchangedShift = kHistoryShift;
inline constexpr std::uint8_t kNewHistory = kNewShift | (kNewShift << 3);
// Two more history values name the places with no edge above to walk:
// after the last one, and in a block's first row.
inline constexpr std::size_t kNoAboveHistory = 64;
inline constexpr std::size_t kFirstRowHistory = 65;
inline constexpr std::size_t kHistories = 66;

constexpr std::uint16_t carried_history(int shift, unsigned source) noexcept {
    const auto clipped =
        static_cast<unsigned>(std::clamp(shift, -kHistoryShift, kHistoryShift) + kHistoryShift);
    return static_cast<std::uint16_t>(clipped | ((source & 7u) << 3));
}

// carried_history's clipped shift of each carry symbol, for the decoder,
// which looks it up where the clamp took two compares and moves an edge.
inline constexpr auto kCarriedShift = [] {
    std::array<std::uint8_t, 2 * kMaxShift + 1> clipped{};
    for (int shift = -kMaxShift; shift <= kMaxShift; ++shift) {
        clipped[static_cast<std::size_t>(shift + kMaxShift)] =
            static_cast<std::uint8_t>(carried_history(shift, 0));
    }
    return clipped;
}();

// How histories map to edge contexts, chosen per body by the encoder: by
// the last shift alone (fewer tables, for small bodies), or by the last two
// clipped to -2..2 (digital lines repeat their shift patterns over rows).
enum class ContextSet : std::uint8_t { last_shift = 0, two_shifts = 1 };
inline constexpr std::uint8_t kContextSets = 2;
// 6 x 6 for two shifts, then the two places without an edge above.
inline constexpr std::size_t kEdgeContexts = 38;

inline std::size_t edge_context(ContextSet set, std::size_t history) noexcept {
    if (history >= kNoAboveHistory) return kEdgeContexts - kHistories + history;
    const unsigned last = history & 7u, before = (history >> 3) & 7u;
    if (set == ContextSet::last_shift) return last;
    const auto narrow = [](unsigned shift) {
        return shift == kNewShift ? 5u : std::clamp(shift, 1u, 5u) - 1;
    };
    return narrow(last) * 6 + narrow(before);
}

using EdgeContextMap = std::array<std::uint8_t, kHistories>;
inline EdgeContextMap edge_context_map(ContextSet set) noexcept {
    EdgeContextMap map{};
    for (std::size_t history = 0; history < kHistories; ++history) {
        map[history] = static_cast<std::uint8_t>(edge_context(set, history));
    }
    return map;
}

// Distance contexts: in a block's first row, before an edge above, after
// the last edge above.
inline constexpr std::size_t kDistanceContexts = 3;
// Run value symbols: a candidate's place, or the escape.
inline constexpr std::uint32_t kEscapeSymbol = kCandidates;
inline constexpr std::size_t kValueAlphabet = kCandidates + 1;
// Value contexts: a block's first row; both ends carried from consecutive
// edges above; any other run.
inline constexpr std::size_t kValueContexts = 3;
inline constexpr std::size_t kConsecutiveContext = 1;

// Integers as tokens: 0..15 as themselves, wider ones as their bit width
// and the bit below the top, followed by their lower bits raw.
inline constexpr std::uint32_t kDirectTokens = 16;
inline constexpr std::size_t kTokenAlphabet = kDirectTokens + 2 * (32 - 4);

struct Token {
    std::uint32_t symbol;
    unsigned extra_bits;
    std::uint32_t extra;
};

inline Token token_of(std::uint32_t value) noexcept {
    if (value < kDirectTokens) return {value, 0, 0};
    const auto width = static_cast<unsigned>(std::bit_width(value));
    const unsigned extra_bits = width - 2;
    return {kDirectTokens + 2 * (width - 5) + ((value >> extra_bits) & 1u), extra_bits,
            value & ((std::uint32_t{1} << extra_bits) - 1)};
}

// Extra bits of a token symbol below kTokenAlphabet.
inline unsigned token_extra_bits(std::uint32_t symbol) noexcept {
    return symbol < kDirectTokens ? 0 : (symbol - kDirectTokens) / 2 + 3;
}

inline std::uint32_t token_value(std::uint32_t symbol, std::uint32_t extra) noexcept {
    if (symbol < kDirectTokens) return symbol;
    const unsigned extra_bits = token_extra_bits(symbol);
    const std::uint32_t top = 2u | ((symbol - kDirectTokens) & 1u);
    return (top << extra_bits) | extra;
}

// How escaped indices are coded, chosen per body by the encoder.
enum class EscapeMode : std::uint8_t {
    direct = 0,  // the index as a symbol (palettes of kDirectEscapeLimit or fewer)
    index = 1,   // the index as a token
    newest = 2,  // a token of the zigzagged difference from the block's largest index so far + 1
};
inline constexpr std::uint8_t kEscapeModes = 3;

inline std::uint32_t zigzag(std::int64_t value) noexcept {
    return static_cast<std::uint32_t>(value < 0 ? -2 * value - 1 : 2 * value);
}
inline std::int64_t unzigzag(std::uint32_t value) noexcept {
    return (value & 1u) ? -static_cast<std::int64_t>(value / 2) - 1
                        : static_cast<std::int64_t>(value / 2);
}

// The tables of a body, in the order they are written.
inline constexpr std::size_t kFlagTables = 2;  // context: the row above unchanged
inline constexpr std::size_t kFlagTable = 0;
inline constexpr std::size_t kEdgeTable = kFlagTable + kFlagTables;
inline constexpr std::size_t kDistanceTable = kEdgeTable + kEdgeContexts;
inline constexpr std::size_t kValueTable = kDistanceTable + kDistanceContexts;
inline constexpr std::size_t kEscapeTable = kValueTable + kValueContexts;
inline constexpr std::size_t kTables = kEscapeTable + 1;

inline std::size_t table_alphabet(std::size_t table, EscapeMode mode,
                                  std::uint64_t palette_size) noexcept {
    if (table < kEdgeTable) return 2;
    if (table < kDistanceTable) return kEdgeAlphabet;
    if (table < kValueTable) return kTokenAlphabet;
    if (table < kEscapeTable) return kValueAlphabet;
    return mode == EscapeMode::direct ? static_cast<std::size_t>(palette_size) : kTokenAlphabet;
}

// One row as the model sees it. For each edge: its column, its history and
// the edge above it was carried from (kNotCarried for a new one). runs[k]
// is the index of the run that ends at edge k (the last at the row's end).
inline constexpr std::uint32_t kNotCarried = UINT32_MAX;

struct ModelRow {
    std::vector<std::uint32_t> edges;
    // 16 bits, not 8: stores of a character type may alias anything, and
    // would make the row decoders reload their vectors after each edge.
    std::vector<std::uint16_t> history;
    std::vector<std::uint32_t> source;
    std::vector<std::uint32_t> runs;

    void clear() noexcept {
        edges.clear();
        history.clear();
        source.clear();
        runs.clear();
    }
    // After a row equal to the row above: every edge carried without a shift.
    void mark_unchanged() noexcept {
        for (std::uint16_t& edge : history)
            edge = static_cast<std::uint16_t>(kUnchangedShift | ((edge & 7u) << 3));
    }
};

// A row as the decoder holds it: views of buffers it reuses from row to
// row (DecodedRows), which it writes through pointers it keeps in registers,
// where a vector's push_back stored its end after every edge.
struct DecodedRow {
    std::span<std::uint32_t> edges;
    std::span<std::uint16_t> history;
    std::span<std::uint32_t> source;
    std::span<std::uint32_t> runs;
};

// Which run of `above` covers a column, for columns visited in increasing
// order, and the runs either side of that column's left border.
template <class Row>
class AboveCursor {
public:
    explicit AboveCursor(const Row& above) noexcept : above_(above) {}

    // The run covering `column`. `hint`, when it helps, is a run at or
    // before it, which the cursor jumps to: a cursor that only runs off
    // the common path move may lie dozens of edges behind, a walk whose
    // end a predictor cannot learn.
    std::uint32_t at(std::uint32_t column, std::size_t hint = 0) noexcept {
        const std::size_t edges = above_.edges.size();
        if (hint > run_ && hint <= edges && above_.edges[hint - 1] <= column) run_ = hint;
        while (run_ < edges && above_.edges[run_] <= column) ++run_;
        return above_.runs[run_];
    }
    // The run covering column - 1, after at(column).
    std::uint32_t before(std::uint32_t column) const noexcept {
        return run_ > 0 && above_.edges[run_ - 1] == column ? above_.runs[run_ - 1]
                                                            : above_.runs[run_];
    }
    // The run covering column + 1, after at(column).
    std::uint32_t after(std::uint32_t column) const noexcept {
        return run_ < above_.edges.size() && above_.edges[run_] == column + 1
                   ? above_.runs[run_ + 1]
                   : above_.runs[run_];
    }

private:
    const Row& above_;
    std::size_t run_ = 0;
};

// The candidates of run k of `row` (its edges and sources complete, runs
// before k known) against `above`, in order: the run above that starts
// where the run's start was carried from; the pixels above its first and
// last columns; above-left; above-right; the run two to the left. Each
// only once, never the left run's value. The list is drawn lazily, only as
// far as a lookup needs: most runs take their first candidate.
template <class Row>
class CandidateList {
public:
    CandidateList(const Row& above, bool first_row, std::uint32_t width) noexcept
        : above_(above), first_row_(first_row), width_(width), starts_(above), ends_(above) {}

    // Starts the list of run k; returns its value context.
    std::size_t gather(const Row& row, std::size_t k) noexcept {
        row_ = &row;
        k_ = k;
        count_ = 0;
        stage_ = first_row_ ? kLeftLeftStage : 0;
        const bool has_left = k > 0;
        left_ = has_left ? row.runs[k - 1] : kNotCarried;
        if (first_row_) return 0;
        const std::size_t edges = row.edges.size();
        start_ = has_left ? row.edges[k - 1] : 0;
        end_ = k < edges ? row.edges[k] : width_;
        // The run above that starts where this run's start was carried
        // from: the first run above for the row's first run. It ends at the
        // edge above of its own index (the last at the row's end).
        start_carried_ = !has_left || row.source[k - 1] != kNotCarried;
        above_run_ = has_left ? row.source[k - 1] + 1 : 0;
        const std::uint32_t end_source =
            k < edges ? row.source[k] : static_cast<std::uint32_t>(above_.edges.size());
        end_source_ = end_source;
        return start_carried_ && end_source == above_run_ ? kConsecutiveContext : 2;
    }

    // The candidate at `place`, drawing the list that far; false when the
    // list is shorter.
    bool candidate(std::size_t place, std::uint32_t& value) noexcept {
        while (count_ <= place && stage_ < kStages) draw();
        if (count_ <= place) return false;
        value = values_[place];
        return true;
    }

    std::uint32_t left() const noexcept { return left_; }

    // The run above covering `column`, as the list's second source reads
    // it for a run starting there (`hint` as AboveCursor::at takes it),
    // without gathering the list: for a decoder that reads the first
    // candidate of a run whose first source is missing or is the left value.
    std::uint32_t above_at(std::uint32_t column, std::size_t hint) noexcept {
        return starts_.at(column, hint);
    }

    // candidate(0) for a list just gathered, without drawing the list, in
    // the common case where the first candidate exists.
    bool first(std::uint32_t& value) noexcept {
        if (!start_carried_ || first_row_) return candidate(0, value);
        value = above_.runs[above_run_];
        return value != left_ || candidate(0, value);
    }

    // The place of `value`, or kEscapeSymbol.
    std::uint32_t place_of(std::uint32_t value) noexcept {
        for (std::size_t place = 0;; ++place) {
            std::uint32_t found;
            if (!candidate(place, found)) return kEscapeSymbol;
            if (found == value) return static_cast<std::uint32_t>(place);
        }
    }

private:
    static constexpr int kLeftLeftStage = 5;
    static constexpr int kStages = 6;

    void draw() noexcept {
        switch (stage_++) {
            case 0:
                if (start_carried_) add(above_.runs[above_run_]);
                break;
            // The runs above that begin at the edges this run's ends were
            // carried from lie at or just after its ends.
            case 1:
                add(starts_.at(start_, start_carried_ ? above_run_ : 0));
                break;
            case 2:
                add(ends_.at(end_ - 1, end_source_));
                break;
            case 3:
                if (start_ > 0) {
                    starts_.at(start_);
                    add(starts_.before(start_));
                }
                break;
            case 4:
                if (end_ < width_) {
                    ends_.at(end_ - 1);
                    add(ends_.after(end_ - 1));
                }
                break;
            default:
                if (k_ >= 2) add(row_->runs[k_ - 2]);
                break;
        }
    }

    void add(std::uint32_t value) noexcept {
        if (value == left_) return;
        for (std::size_t place = 0; place < count_; ++place) {
            if (values_[place] == value) return;
        }
        values_[count_++] = value;
    }

    const Row& above_;
    bool first_row_;
    std::uint32_t width_;
    AboveCursor<Row> starts_, ends_;
    const Row* row_ = nullptr;
    std::size_t k_ = 0;
    std::uint32_t start_ = 0, end_ = 0, above_run_ = 0, end_source_ = 0;
    bool start_carried_ = false;
    int stage_ = 0;
    std::array<std::uint32_t, kCandidates> values_{};
    std::size_t count_ = 0;
    std::uint32_t left_ = kNotCarried;
};

}  // namespace korvane::compact
