#include "codec/decoder.hpp"

#include <cstring>
#include <string>
#include <vector>

#include "codec/corrupt_data.hpp"
#include "codec/word_reader.hpp"

namespace korvane {

namespace {

constexpr unsigned kPaletteEntryBits = 8;

struct FieldWidths {
    unsigned symbol;
    unsigned count;
    unsigned line_count;
};

// Fills `length` bytes at `out` with `value` without a library call: runs
// are mostly short, where a call costs more than the stores. Writes exactly
// out[0, length).
inline void fill_run(std::uint8_t* out, std::uint8_t value, std::size_t length) noexcept {
    if (length > 16) {
        std::memset(out, value, length);
        return;
    }
    const std::uint64_t pattern = value * 0x0101010101010101ull;
    // Two possibly overlapping stores cover any length from n to 2n.
    auto store_pair = [&](auto half) {
        using Word = decltype(half);
        const auto word = static_cast<Word>(pattern);
        std::memcpy(out, &word, sizeof word);
        std::memcpy(out + length - sizeof word, &word, sizeof word);
    };
    if (length >= 8) {
        store_pair(std::uint64_t{});
    } else if (length >= 4) {
        store_pair(std::uint32_t{});
    } else if (length >= 2) {
        store_pair(std::uint16_t{});
    } else if (length == 1) {
        out[0] = value;
    }
}

// One run's fields, read together when they fit one 64-bit field.
struct RunFields {
    std::uint64_t skip;
    std::uint64_t index;
    std::uint64_t length;
};

RunFields read_changed_run(WordReader& reader, const FieldWidths& widths) {
    const unsigned run_bits = 2 * widths.count + widths.symbol;
    if (run_bits > 64) {
        const std::uint64_t skip = reader.read(widths.count);
        const std::uint64_t index = reader.read(widths.symbol);
        return {skip, index, reader.read(widths.count)};
    }
    const std::uint64_t fields = reader.read(run_bits);
    return {fields & field_mask(widths.count), (fields >> widths.count) & field_mask(widths.symbol),
            (fields >> (widths.count + widths.symbol)) & field_mask(widths.count)};
}

FieldWidths field_widths(const Header& header) {
    const FieldWidths widths{header.symbol_bit_width, header.count_bit_width,
                             header.line_count_bit_width};
    if (widths.symbol > kMaxFieldBits || widths.count > kMaxFieldBits ||
        widths.line_count > kMaxFieldBits) {
        throw_corrupt("a field width in the header is above 64 bits");
    }
    return widths;
}

std::vector<std::uint8_t> read_palette(WordReader& reader, std::uint32_t entries) {
    // Checked before allocating, so the table never outgrows the body.
    if (std::uint64_t{entries} * kPaletteEntryBits > reader.bits_left()) {
        throw_corrupt("the palette reaches beyond the end of the body");
    }
    std::vector<std::uint8_t> palette(entries);
    for (auto& entry : palette) entry = static_cast<std::uint8_t>(reader.read(kPaletteEntryBits));
    return palette;
}

std::uint8_t palette_value(const std::vector<std::uint8_t>& palette, std::uint64_t index) {
    if (index >= palette.size()) {
        throw_corrupt("palette index " + std::to_string(index) + " is not below the palette size " +
                      std::to_string(palette.size()));
    }
    return palette[static_cast<std::size_t>(index)];
}

std::uint64_t read_run_count(WordReader& reader, const FieldWidths& widths, std::uint64_t width) {
    const std::uint64_t runs = reader.read(widths.line_count);
    if (runs > width) {
        throw_corrupt("a row has " + std::to_string(runs) + " runs, more than its " +
                      std::to_string(width) + " pixels");
    }
    return runs;
}

void decode_first_row(WordReader& reader, const FieldWidths& widths,
                      const std::vector<std::uint8_t>& palette, std::span<std::uint8_t> row) {
    const std::uint64_t width = row.size();
    const std::uint64_t runs = read_run_count(reader, widths, width);
    std::uint64_t filled = 0;
    for (std::uint64_t i = 0; i < runs; ++i) {
        const std::uint8_t value = palette_value(palette, reader.read(widths.symbol));
        const std::uint64_t length = reader.read(widths.count);
        if (length > width - filled) throw_corrupt("a run of the first row ends past the row");
        fill_run(row.data() + filled, value, static_cast<std::size_t>(length));
        filled += length;
    }
    if (filled != width) {
        throw_corrupt("the runs of the first row cover " + std::to_string(filled) + " of its " +
                      std::to_string(width) + " pixels");
    }
}

// Row `row` already holds a copy of the row above; overwrite its changed runs.
void decode_changed_runs(WordReader& reader, const FieldWidths& widths,
                         const std::vector<std::uint8_t>& palette, std::span<std::uint8_t> row) {
    const std::uint64_t width = row.size();
    const std::uint64_t runs = read_run_count(reader, widths, width);
    std::uint64_t position = 0;
    for (std::uint64_t i = 0; i < runs; ++i) {
        const auto [skip, index, length] = read_changed_run(reader, widths);
        const std::uint8_t value = palette_value(palette, index);
        if (skip > width - position || length > width - position - skip) {
            throw_corrupt("a changed run ends past its row");
        }
        position += skip;
        fill_run(row.data() + position, value, static_cast<std::size_t>(length));
        position += length;
    }
}

}  // namespace

std::uint64_t pixel_count(const Header& header) noexcept {
    return std::uint64_t{header.mask_height} * header.mask_width;
}

void validate_body_capacity(const Header& header, std::uint64_t body_size) {
    if (pixel_count(header) == 0) return;
    const FieldWidths widths = field_widths(header);
    if (header.unique_symbols_count == 0) throw_corrupt("the palette is empty");
    if (widths.line_count == 0) throw_corrupt("run counts have 0 bits, so no row can hold a run");
    if (widths.count == 0) throw_corrupt("run lengths have 0 bits, so no row can be covered");
    // The first row's runs must add up to its width, and no run is longer
    // than its count field can say, so the row needs at least this many.
    const std::uint64_t longest_run = field_mask(widths.count);
    const std::uint64_t first_row_runs = header.mask_width / longest_run +
                                         (header.mask_width % longest_run != 0 ? 1 : 0);
    if (first_row_runs > field_mask(widths.line_count)) {
        throw_corrupt("the first row needs " + std::to_string(first_row_runs) +
                      " runs, more than its run count can hold");
    }
    // Smallest possible body: the palette, those runs and a run count for
    // every row. Every term is far below 2^64: the widths are at most 64
    // and the counts at most 2^32.
    const std::uint64_t palette_bits =
        std::uint64_t{header.unique_symbols_count} * kPaletteEntryBits;
    const std::uint64_t least_bits = palette_bits +
                                     first_row_runs * (widths.symbol + widths.count) +
                                     std::uint64_t{header.mask_height} * widths.line_count;
    if (least_bits > body_size * 8) {
        throw_corrupt("the header needs at least " + std::to_string(least_bits) +
                      " bits of body, but the body has " + std::to_string(body_size * 8));
    }
}

void decode_mask(std::span<const std::uint8_t> body, const Header& header,
                 std::span<std::uint8_t> output) {
    if (pixel_count(header) == 0) return;
    if (output.size() != pixel_count(header)) {
        throw std::invalid_argument("Output size does not match the header's mask size");
    }
    const FieldWidths widths = field_widths(header);
    const std::size_t width = header.mask_width;
    WordReader reader(body);
    const std::vector<std::uint8_t> palette = read_palette(reader, header.unique_symbols_count);

    decode_first_row(reader, widths, palette, output.first(width));
    for (std::size_t r = 1; r < header.mask_height; ++r) {
        std::uint8_t* row = output.data() + r * width;
        std::memcpy(row, row - width, width);
        decode_changed_runs(reader, widths, palette, std::span(row, width));
    }
}

}  // namespace korvane
