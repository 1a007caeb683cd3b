// The run-length line model: one line per mask row.
//
// Row 0 is a PlainRLELine: maximal runs of equal pixel values. Every later
// row is a DiffRLELine: maximal runs over the row's difference to the row
// above, where a pixel equal to the one above becomes kUnchangedMarker.
// Each line writes itself into the body through encode().
//
// The runs of all lines of one mask live in a single RunStore owned by the
// encoder, and the line objects themselves in one LineArena; a line is a
// view of its stretch of the store, so building a row allocates nothing
// beyond the store's amortised growth.
#pragma once

#include <algorithm>
#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <span>
#include <utility>
#include <vector>

#include "codec/format/header.hpp"
#include "codec/format/limits.hpp"
#include "codec/reference/bit_writer.hpp"
#include "codec/reference/palette.hpp"

namespace korvane {

// Stands for "same as the pixel above"; pixel values are below kPixelValues, so it
// can never be confused with one, and it never enters the palette.
inline constexpr std::uint32_t kUnchangedMarker = 0xFFFFFFFF;

// A set of pixel values, as one bit per value.
class ValueSet {
public:
    void insert(std::uint32_t value) noexcept {
        words_[value / 64] |= std::uint64_t{1} << (value % 64);
    }

    // The values in the set, ascending.
    std::vector<std::uint32_t> ascending() const {
        std::vector<std::uint32_t> values;
        for (std::uint32_t w = 0; w < words_.size(); ++w) {
            for (std::uint64_t bits = words_[w]; bits != 0; bits &= bits - 1) {
                values.push_back(w * 64 + static_cast<std::uint32_t>(std::countr_zero(bits)));
            }
        }
        return values;
    }

private:
    std::array<std::uint64_t, kPixelValues / 64> words_{};
};

// Every run of every line of one mask, in row order, then column order,
// with running totals kept as runs arrive so that the encoder can choose
// the palette and the widths without another pass over all runs.
struct RunStore {
    std::vector<std::uint32_t> symbols;
    std::vector<std::int32_t> counts;
    ValueSet values_seen;               // pixel values of all non-marker runs
    std::int32_t longest_run = 0;       // marker runs included
    std::size_t most_runs_in_line = 0;  // marker runs included
};

class BaseRLELine {
public:
    BaseRLELine(const BaseRLELine&) = delete;
    BaseRLELine& operator=(const BaseRLELine&) = delete;
    virtual ~BaseRLELine() = default;

    // Appends this line's fields to `writer` with the widths of `header`.
    // Requires every non-marker symbol to be in `palette_index` and every
    // number to fit its width, which the encoder guarantees by choosing the
    // widths from these very runs.
    virtual void encode(BitWriter& writer, const PaletteIndex& palette_index,
                        const Header& header) const = 0;

    // Number of bits encode() will write with the widths of `header`.
    virtual std::uint64_t encoded_bits(const Header& header) const = 0;

    std::span<const std::uint32_t> symbols() const noexcept {
        return std::span(store_->symbols).subspan(begin_, end_ - begin_);
    }
    std::span<const std::int32_t> counts() const noexcept {
        return std::span(store_->counts).subspan(begin_, end_ - begin_);
    }
    std::size_t run_count() const noexcept { return end_ - begin_; }

protected:
    explicit BaseRLELine(const RunStore& store) noexcept
        : store_(&store), begin_(store.symbols.size()), end_(begin_) {}

    void close_runs(RunStore& store) noexcept {
        end_ = store.symbols.size();
        store.most_runs_in_line = std::max(store.most_runs_in_line, end_ - begin_);
    }

private:
    const RunStore* store_;
    std::size_t begin_;
    std::size_t end_;
};

class PlainRLELine final : public BaseRLELine {
public:
    // Appends the runs of `row` (at least one pixel) to `store`.
    PlainRLELine(std::span<const std::uint8_t> row, RunStore& store);
    ~PlainRLELine() override = default;

    void encode(BitWriter& writer, const PaletteIndex& palette_index,
                const Header& header) const override;
    std::uint64_t encoded_bits(const Header& header) const override;
};

class DiffRLELine final : public BaseRLELine {
public:
    // Appends the runs of `row` against `above` (same width, at least one
    // pixel) to `store`.
    DiffRLELine(std::span<const std::uint8_t> row, std::span<const std::uint8_t> above,
                RunStore& store);
    ~DiffRLELine() override = default;

    void encode(BitWriter& writer, const PaletteIndex& palette_index,
                const Header& header) const override;
    std::uint64_t encoded_bits(const Header& header) const override;

    // Runs that are not marker runs: the only runs that reach the body.
    std::size_t changed_run_count() const noexcept { return changed_runs_; }

private:
    std::size_t changed_runs_ = 0;
};

// Runs a line's destructor without freeing its memory, which belongs to
// the LineArena it was built in.
struct DestroyLine {
    void operator()(BaseRLELine* line) const noexcept { line->~BaseRLELine(); }
};

using LinePtr = std::unique_ptr<BaseRLELine, DestroyLine>;
using LineList = std::vector<LinePtr>;

// Memory for the lines of one mask. They are built together and die
// together, so one block serves them all instead of a heap allocation per
// row, which costs more than scanning a short row. Must outlive the
// LinePtr it hands out.
class LineArena {
public:
    explicit LineArena(std::size_t lines) : slots_(lines) {}

    template <typename Line, typename... Args>
    LinePtr make(Args&&... args) {
        static_assert(sizeof(Line) <= sizeof(Slot) && alignof(Line) <= alignof(Slot));
        void* memory = slots_.at(used_).bytes;  // at(): never past the block
        LinePtr line(new (memory) Line(std::forward<Args>(args)...));
        ++used_;
        return line;
    }

private:
    // Room for either kind of line.
    struct Slot {
        alignas(PlainRLELine) alignas(
            DiffRLELine) std::byte bytes[std::max(sizeof(PlainRLELine), sizeof(DiffRLELine))];
    };
    std::vector<Slot> slots_;
    std::size_t used_ = 0;
};

}  // namespace korvane
