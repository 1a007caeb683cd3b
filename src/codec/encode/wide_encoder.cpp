/*
 * Encodes a mask of values wider than one byte into a container: header, value type word, palette,
 * then bit-packed runs row by row. encode_runs builds a run table from the pixels, index_values
 * gathers the sorted palette and overwrites the table's values with palette indices, and RunWriter
 * packs them. The table's values and entries run in parallel; an entry of length 0 carries only a
 * row step, and its value counts for nothing. The field widths need the palette size and the
 * totals, so packing comes after both, and the header is filled in last.
 */
#include "codec/encode/wide_encoder.hpp"

#include <algorithm>
#include <bit>
#include <optional>
#include <stdexcept>
#include <string>

#include "codec/encode/encoder.hpp"
#include "codec/encode/value_index.hpp"
#include "codec/encode/wide_run_table.hpp"
#include "codec/reference/bit_writer.hpp"

namespace korvane {

namespace {

using wide::RunTable;

// Palette values are sorted as unsigned numbers after this flip, which puts
// signed values in their signed order.
template <class U>
U order_flip(bool is_signed_type) noexcept {
    // For signed 16-bit values the flip is 0x8000: -1 (0xFFFF) becomes 0x7FFF and 0 becomes
    // 0x8000, so -1 sorts first. XOR with the same flip gives the value back.
    return is_signed_type ? static_cast<U>(U{1} << (8 * sizeof(U) - 1)) : U{0};
}

void check_palette_size(std::size_t entries) {
    if (entries > kMaxPaletteEntries) {
        throw std::invalid_argument("Mask holds " + std::to_string(entries) +
                                    " distinct values, more than the " +
                                    std::to_string(kMaxPaletteEntries) + " a palette can list");
    }
}

// Palettes of up to this many values, or a sixteenth of the runs if more,
// are gathered through a hash; larger ones by sorting the run starts.
constexpr std::size_t kHashedPaletteValues = std::size_t{1} << 16;
// Up to 1,048,576 entries the hash limit stays at 65,536 values; 1,600,000 entries raise it to
// 100,000.
constexpr std::size_t kRunsPerHashedValue = 16;

// index_values through a ValueIndex, or nullopt where the palette is too
// large for one (nothing changed then).
template <class U>
std::optional<std::vector<U>> index_values_hashed(RunTable<U>& table, U flip) {
    wide::ChunkedArray<U>& values = table.values();
    const wide::ChunkedArray<std::uint64_t>& entries = table.entries();
    const wide::EntryLayout& layout = table.layout();
    wide::ValueIndex<U> index(std::max(kHashedPaletteValues, values.size() / kRunsPerHashedValue));
    for (std::size_t i = 0; i < values.size(); ++i) {
        // This pass only fills the index and leaves the table's values alone, so that
        // index_values_sorted can start from the same table after giving up here. Step-only
        // entries are left out, or their values would enter the palette.
        if (layout.length(entries[i]) != 0 && !index.insert(values[i])) return std::nullopt;
    }
    const std::vector<U>& met = index.values();
    std::vector<std::uint32_t> order(met.size());
    // Positions in met are sorted rather than the values, because the second pass needs to get
    // from a value's position in met to its rank.
    for (std::uint32_t k = 0; k < order.size(); ++k) order[k] = k;
    std::sort(order.begin(), order.end(), [&](std::uint32_t a, std::uint32_t b) {
        return static_cast<U>(met[a] ^ flip) < static_cast<U>(met[b] ^ flip);
    });
    std::vector<U> palette(met.size());
    std::vector<std::uint32_t> rank(met.size());
    // With met {7, 3, 5} and no flip, order is {1, 2, 0}, the palette {3, 5, 7} and rank {2, 0,
    // 1}: the value 7, met first, gets index 2.
    for (std::size_t r = 0; r < order.size(); ++r) {
        palette[r] = static_cast<U>(met[order[r]] ^ flip);
        rank[order[r]] = static_cast<std::uint32_t>(r);
    }
    for (std::size_t i = 0; i < values.size(); ++i) {
        // The rank fits in U, since there are no more ranks than distinct values of U.
        if (layout.length(entries[i]) != 0) values[i] = static_cast<U>(rank[index.find(values[i])]);
    }
    return palette;
}

// index_values by sorting a copy of the run starts: one more value per run
// for a moment, whatever the palette's size.
template <class U>
std::vector<U> index_values_sorted(RunTable<U>& table, U flip) {
    wide::ChunkedArray<U>& values = table.values();
    const wide::ChunkedArray<std::uint64_t>& entries = table.entries();
    const wide::EntryLayout& layout = table.layout();
    std::vector<U> palette;
    // Room for one value per entry up front, so that the pushes below never reallocate.
    palette.reserve(values.size());
    for (std::size_t i = 0; i < values.size(); ++i) {
        if (layout.length(entries[i]) != 0) palette.push_back(static_cast<U>(values[i] ^ flip));
    }
    std::sort(palette.begin(), palette.end());
    palette.erase(std::unique(palette.begin(), palette.end()), palette.end());
    palette.shrink_to_fit();
    check_palette_size(palette.size());
    // Step-only entries are given an index here too, which does no harm: RunWriter never writes
    // the value of an entry of length 0.
    for (std::size_t i = 0; i < values.size(); ++i) {
        const U key = static_cast<U>(values[i] ^ flip);
        values[i] =
            static_cast<U>(std::lower_bound(palette.begin(), palette.end(), key) - palette.begin());
    }
    return palette;
}

// The distinct values at the run starts, ascending in flipped order, and
// every stored value replaced by its palette index.
template <class U>
std::vector<U> index_values(RunTable<U>& table, U flip) {
    if (std::optional<std::vector<U>> palette = index_values_hashed(table, flip)) return *palette;
    return index_values_sorted(table, flip);
}

Header wide_header(const MaskShape& mask) noexcept { return header_for_shape(mask, kWideVersion); }

// The writer's first kWideHeaderSize bytes must be room set aside for the header and the type
// word, which are written over here.
std::vector<std::uint8_t> finish_container(BitWriter& writer, const Header& header,
                                           ValueType type) {
    std::vector<std::uint8_t> container = writer.finish();
    const auto head = std::span(container).first<kWideHeaderSize>();
    serialize_header(header, head.first<kHeaderSize>());
    write_value_type_word(type, head.last<kValueTypeWordSize>());
    return container;
}

std::uint8_t bit_width_of(std::uint64_t value) noexcept {
    return static_cast<std::uint8_t>(std::bit_width(value));
}

// Keeps references to the writer, the table's layout and entries, and the indices, so all of them
// must outlive it.
template <class U>
class RunWriter {
public:
    RunWriter(BitWriter& writer, const Header& header, const RunTable<U>& table,
              const wide::ChunkedArray<U>& indices) noexcept
        : writer_(writer),
          layout_(table.layout()),
          entries_(table.entries()),
          indices_(indices),
          symbol_bits_(header.symbol_bit_width),
          count_bits_(header.count_bit_width),
          line_count_bits_(header.line_count_bit_width),
          height_(header.mask_height) {}

    // Row 0 is its run count, then index and length per run. Later rows add a skip before each
    // index, and their number comes from the steps: a row's first stored run has a nonzero step,
    // its other runs a step of 0.
    void write(std::uint64_t first_row_runs) {
        writer_.put(first_row_runs, line_count_bits_);
        std::size_t i = 0;
        for (; i < first_row_runs; ++i) {
            writer_.put(indices_[i], symbol_bits_);
            writer_.put(layout_.length(entries_[i]), count_bits_);
        }
        std::uint64_t row = 0;  // the last row written
        while (i < entries_.size()) {
            std::uint64_t target = row;
            // Step-only entries, then the first run of the next row with runs.
            while (layout_.length(entries_[i]) == 0) target += layout_.step(entries_[i++]);
            // With steps 3 and 3 in step-only entries and 2 in the run after row 0, target is 8
            // and rows 1 to 7 are written as empty. The loop above has no end check, so a run must
            // follow each step-only entry.
            target += layout_.step(entries_[i]);
            write_empty_rows(target - row - 1);
            std::size_t end = i + 1;
            while (end < entries_.size() && layout_.step(entries_[end]) == 0) ++end;
            // The scan stops at the next nonzero step, so end - i is the run count of this row
            // alone.
            writer_.put(end - i, line_count_bits_);
            for (; i < end; ++i) {
                writer_.put(layout_.skip(entries_[i]), count_bits_);
                writer_.put(indices_[i], symbol_bits_);
                writer_.put(layout_.length(entries_[i]), count_bits_);
            }
            row = target;
        }
        // Rows after the last one with runs have no entry. The height is at least 1 here, so the
        // subtraction cannot wrap.
        write_empty_rows(height_ - 1 - row);
    }

private:
    // A row without stored runs is a lone run count of 0.
    void write_empty_rows(std::uint64_t rows) {
        for (std::uint64_t r = 0; r < rows; ++r) writer_.put(0, line_count_bits_);
    }

    BitWriter& writer_;
    const wide::EntryLayout& layout_;
    const wide::ChunkedArray<std::uint64_t>& entries_;
    const wide::ChunkedArray<U>& indices_;
    unsigned symbol_bits_;
    unsigned count_bits_;
    unsigned line_count_bits_;
    std::uint64_t height_;
};

template <class U>
std::vector<std::uint8_t> encode_runs(const std::uint8_t* pixels, const MaskShape& mask,
                                      ValueType type, std::uint64_t step_limit) {
    RunTable<U> table(pixels, mask.height, mask.width, step_limit);
    const U flip = order_flip<U>(is_signed(type));
    const std::vector<U> palette = index_values(table, flip);
    const wide::RunTotals& totals = table.totals();

    Header header = wide_header(mask);
    // Five values need 3 bits for the indices 0 to 4; a single value needs none, and its runs
    // carry no index bits.
    header.symbol_bit_width = palette.size() == 1 ? 0 : bit_width_of(palette.size() - 1);
    // Skips are written in this width as well as lengths, so longest_run has to bound both.
    header.count_bit_width = bit_width_of(totals.longest_run);
    header.line_count_bit_width = bit_width_of(totals.most_row_runs);
    header.unique_symbols_count = static_cast<std::uint32_t>(palette.size());

    const std::uint64_t symbol = header.symbol_bit_width;
    const std::uint64_t count = header.count_bit_width;
    BitWriter writer{std::vector<std::uint8_t>(kWideHeaderSize)};
    // One term per part of the body: with 3 index bits and 10 count bits, a run of row 0 takes 13
    // bits and a later one, with its skip, 23.
    writer.reserve_bits(palette.size() * 8 * sizeof(U) + mask.height * header.line_count_bit_width +
                        totals.first_row_runs * (symbol + count) +
                        totals.changed_runs * (2 * count + symbol));
    // The palette is sorted in flipped form but stored as the mask's own values, so the flip is
    // undone here.
    for (const U key : palette) writer.put(static_cast<U>(key ^ flip), 8 * sizeof(U));
    // By now table.values() holds palette indices, which index_values put in place of the pixel
    // values.
    RunWriter<U>(writer, header, table, table.values()).write(totals.first_row_runs);
    return finish_container(writer, header, type);
}

}  // namespace

std::vector<std::uint8_t> encode_wide_mask(std::span<const std::uint8_t> pixels, ValueType type,
                                           std::span<const std::int64_t> shape) {
    return encode_wide_mask_with_step_limit(pixels, type, shape, ~std::uint64_t{0});
}

std::vector<std::uint8_t> encode_wide_mask_with_step_limit(std::span<const std::uint8_t> pixels,
                                                           ValueType type,
                                                           std::span<const std::int64_t> shape,
                                                           std::uint64_t step_limit) {
    const MaskShape mask = validate_mask_shape(shape);
    if (type == ValueType::u8) {
        throw std::invalid_argument("8-bit masks are stored as version 1");
    }
    // A mask without pixels is a header and type word only. It must leave here, since the run
    // table and the row arithmetic need at least one row and one column.
    if (mask.height == 0 || mask.width == 0) {
        BitWriter writer{std::vector<std::uint8_t>(kWideHeaderSize)};
        return finish_container(writer, wide_header(mask), type);
    }
    std::size_t bytes = 0;
    if (__builtin_mul_overflow(mask.height * mask.width, value_bytes(type), &bytes) ||
        bytes != pixels.size()) {
        throw std::invalid_argument("Mask buffer does not hold height * width values");
    }
    return with_storage_type(type, [&](auto unsigned_value) {
        using U = decltype(unsigned_value);
        // Keeps encode_runs from being instantiated for one-byte values; the empty vector only
        // gives this branch the same return type.
        if constexpr (sizeof(U) == 1) {
            return std::vector<std::uint8_t>{};  // refused above
        } else {
            return encode_runs<U>(pixels.data(), mask, type, step_limit);
        }
    });
}

}  // namespace korvane
