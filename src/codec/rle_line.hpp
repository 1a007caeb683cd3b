// The run-length line model: one line per mask row.
//
// Row 0 is a PlainRLELine: maximal runs of equal pixel values. Every later
// row is a DiffRLELine: maximal runs over the row's difference to the row
// above, where a pixel equal to the one above becomes kUnchangedMarker.
// Each line writes itself into the body through encode().
//
// The runs of all lines of one mask live in a single RunStore owned by the
// encoder; a line is a view of its stretch of that store, so building a row
// costs no allocation beyond the store's amortised growth.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "codec/bit_writer.hpp"
#include "codec/header.hpp"

namespace korvane {

// Stands for "same as the pixel above"; pixel values are below 256, so it
// can never be confused with one, and it never enters the palette.
inline constexpr std::uint32_t kUnchangedMarker = 0xFFFFFFFF;

// Every run of every line of one mask, in row order, then column order.
struct RunStore {
    std::vector<std::uint32_t> symbols;
    std::vector<std::int32_t> counts;
};

// Palette position of each pixel value. Filled for the values present in
// the mask before the first line is encoded; other entries are unused.
using SymbolIndex = std::array<std::uint32_t, 256>;

class BaseRLELine {
public:
    BaseRLELine(const BaseRLELine&) = delete;
    BaseRLELine& operator=(const BaseRLELine&) = delete;
    virtual ~BaseRLELine() = default;

    // Appends this line's fields to `writer` with the widths of `header`.
    // Requires every non-marker symbol to be in `symbol_index` and every
    // number to fit its width, which the encoder guarantees by choosing the
    // widths from these very runs.
    virtual void encode(BitWriter& writer, const SymbolIndex& symbol_index,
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

    void close_runs(const RunStore& store) noexcept { end_ = store.symbols.size(); }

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

    void encode(BitWriter& writer, const SymbolIndex& symbol_index,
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

    void encode(BitWriter& writer, const SymbolIndex& symbol_index,
                const Header& header) const override;
    std::uint64_t encoded_bits(const Header& header) const override;

    // Runs that are not marker runs: the only runs that reach the body.
    std::size_t changed_run_count() const noexcept;
};

using LineList = std::vector<std::unique_ptr<BaseRLELine>>;

}  // namespace korvane
