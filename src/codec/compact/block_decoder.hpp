// Decodes one block's stream row by row into model rows: the row's edges
// and palette indices, every symbol checked against the model as it is
// read.
#pragma once

#include <cstdint>
#include <span>

#include "codec/compact/body_layout.hpp"
#include "codec/compact/rans_stream.hpp"
#include "codec/compact/row_model.hpp"

namespace korvane::compact {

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
          width_(width) {}

    // Decodes the block's next row. Returns true when it equals the row
    // above, which is then `above` (marked carried without shifts), and
    // false when it was decoded into `row`. The block's first row is coded
    // without the row above and is never unchanged.
    bool next_row(ModelRow& above, ModelRow& row, bool first_row);

    // After the block's last row: the stream must end there.
    void finish() const { stream_.check_end(); }

private:
    static std::array<const DecodeTable*, kHistories> edge_tables(const DecodeTables& tables,
                                                                  ContextSet set) {
        std::array<const DecodeTable*, kHistories> out{};
        const EdgeContextMap contexts = edge_context_map(set);
        for (std::size_t history = 0; history < kHistories; ++history) {
            out[history] = &tables[kEdgeTable + contexts[history]];
        }
        return out;
    }

    void decode_edges(const ModelRow& above, ModelRow& row, bool first_row);
    void decode_runs(const ModelRow& above, ModelRow& row, bool first_row);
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
    // The largest index coded so far in the block, plus 1.
    std::uint64_t newest_ = 0;
};

}  // namespace korvane::compact
