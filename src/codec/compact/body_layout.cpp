/*
 * Serialises a BodyLayout to the bytes of a body, parses it back with every field checked, and
 * builds the decode tables from the result. Fields carry no tags, so the readers must take them in
 * exactly the order write_body puts them. Both readers go through read_prefix; read_body then goes
 * on to the tables, the block lengths and the streams. The streams of a parsed layout are views
 * into the body, which must outlive it.
 */
#include "codec/compact/body_layout.hpp"

#include <algorithm>

#include "codec/format/corrupt_data.hpp"

namespace korvane::compact {

namespace {

// Byte 0: the escape mode in bits 0-3, the context set in bits 4-5, no
// row flags in bit 6.
void read_modes(ByteCursor& in, std::uint64_t palette_size, BodyLayout& layout) {
    // For example 0x52 is escape mode 2, context set 1 and, with bit 6 set, no row flags. The
    // ranges are checked before the casts so that the enums hold known values only.
    const std::uint8_t code = in.byte();
    if ((code & 0xFu) >= kEscapeModes) throw_corrupt("the body names an unknown escape mode");
    if (((code >> 4) & 3u) >= kContextSets) throw_corrupt("the body names an unknown context set");
    if ((code & 0x80u) != 0) throw_corrupt("the body names an unknown mode");
    layout.escape_mode = static_cast<EscapeMode>(code & 0xFu);
    layout.context_set = static_cast<ContextSet>((code >> 4) & 3u);
    layout.row_flags = (code & 0x40u) == 0;
    // Direct mode has one symbol per palette value, so this limit bounds its table's alphabet; the
    // encoder offers the mode under the same limit.
    if (layout.escape_mode == EscapeMode::direct && palette_size > kDirectEscapeLimit) {
        throw_corrupt("the palette is too large for its escape mode");
    }
}

// Parses the fields up to the palette, leaving `in` after it.
BodyLayout read_prefix(ByteCursor& in, const CompactShape& shape) {
    // Widened before multiplying: in 32 bits, 65536 rows by 65536 columns would wrap to 0.
    if (shape.palette_size > std::uint64_t{shape.height} * shape.width) {
        throw_corrupt("the palette holds more values than the mask has pixels");
    }
    // Palette indices are coded and held in 32 bits.
    if (shape.palette_size > kMaxPaletteSize)
        throw_corrupt("the palette holds more than 2^32 - 1 values");
    BodyLayout layout;
    read_modes(in, shape.palette_size, layout);
    layout.rows_per_block = in.varint();
    // block_count divides by this.
    if (layout.rows_per_block == 0) throw_corrupt("the body's blocks have no rows");
    layout.palette = read_palette(in, shape.type, shape.palette_size);
    return layout;
}

}  // namespace

// Rounds up, so the last block may be short: 10 rows at 4 per block give 9 / 4 + 1 = 3 blocks.
// Adding rows_per_block - 1 first could overflow, as a parsed body may name any 64-bit count.
// rows_per_block must not be 0.
std::uint64_t block_count(const CompactShape& shape, std::uint64_t rows_per_block) noexcept {
    if (shape.height == 0 || shape.width == 0) return 0;
    return (shape.height - 1) / rows_per_block + 1;
}

// The palette is written from palette_keys; layout.palette is not read. Padding is counted from
// the start of `out`, not from where this body begins.
void write_body(const BodyLayout& layout, std::span<const std::uint64_t> palette_keys,
                std::vector<std::uint8_t>& out) {
    out.push_back(static_cast<std::uint8_t>(static_cast<unsigned>(layout.escape_mode) |
                                            (static_cast<unsigned>(layout.context_set) << 4) |
                                            (layout.row_flags ? 0u : 0x40u)));
    put_varint(out, layout.rows_per_block);
    write_palette(palette_keys, out);
    // Packed apart from `out` because their byte length has to precede them.
    BitWriter tables;
    for (const SymbolFrequencies& table : layout.tables) write_table(tables, table);
    const std::vector<std::uint8_t> table_bytes = std::move(tables).finish();
    put_varint(out, table_bytes.size());
    out.insert(out.end(), table_bytes.begin(), table_bytes.end());
    for (const auto stream : layout.streams) put_varint(out, stream.size());
    for (const auto stream : layout.streams) out.insert(out.end(), stream.begin(), stream.end());
    // Rounds up to the alignment: 21 bytes become 28 / 8 * 8 = 24, and 24 stay 24.
    out.resize((out.size() + kBodyAlignment - 1) / kBodyAlignment * kBodyAlignment, 0);
}

// A mask without pixels has an empty body.
bool without_pixels(std::span<const std::uint8_t> body, const CompactShape& shape,
                    BodyLayout& layout) {
    if (std::uint64_t{shape.height} * shape.width != 0) return false;
    if (!body.empty() || shape.palette_size != 0) throw_corrupt("a mask without pixels has a body");
    // DecodeTables indexes all kTables entries, even for a mask with no streams.
    layout.tables.resize(kTables);
    return true;
}

// For a mask with pixels, the tables and streams stay empty, so the result cannot be used to build
// DecodeTables.
BodyLayout read_body_palette(std::span<const std::uint8_t> body, const CompactShape& shape) {
    BodyLayout empty;
    if (without_pixels(body, shape, empty)) return empty;
    ByteCursor in(body);
    return read_prefix(in, shape);
}

BodyLayout read_body(std::span<const std::uint8_t> body, const CompactShape& shape) {
    BodyLayout empty;
    if (without_pixels(body, shape, empty)) return empty;
    ByteCursor in(body);
    BodyLayout layout = read_prefix(in, shape);
    // The reader gets only the tables' own bytes, so a table that runs on throws instead of
    // consuming block lengths.
    BitReader tables(in.take(in.varint()));
    layout.tables.reserve(kTables);
    for (std::size_t table = 0; table < kTables; ++table) {
        // The alphabet can depend on the escape mode and palette size, which is why the prefix is
        // parsed first.
        layout.tables.push_back(
            read_table(tables, table_alphabet(table, layout.escape_mode, shape.palette_size)));
    }
    const std::uint64_t blocks = block_count(shape, layout.rows_per_block);
    // Each length takes at least one byte, so this bounds the allocation below by the body's size,
    // whatever height the shape claims.
    if (blocks > in.remaining()) throw_corrupt("the block table ends past the body");
    std::vector<std::uint64_t> lengths(static_cast<std::size_t>(blocks));
    for (std::uint64_t& length : lengths) length = in.varint();
    layout.streams.reserve(lengths.size());
    // Each length is checked against what is left, so no sum of lengths can overflow.
    for (const std::uint64_t length : lengths) layout.streams.push_back(in.take(length));
    const std::size_t padding = in.remaining();
    // Together these admit only the shortest padding: 21 bytes of content need a body of 24, and
    // one of 32 would leave 11.
    if (padding >= kBodyAlignment || body.size() % kBodyAlignment != 0) {
        throw_corrupt("the body does not end after its last block");
    }
    for (const std::uint8_t byte : in.take(padding)) {
        if (byte != 0) throw_corrupt("the body's padding is not zero");
    }
    return layout;
}

namespace {

// Built on first use, once even with several threads, and kept until the program ends, so pointers
// to it stay valid.
const DecodeTable& unused_decode_table() {
    static const DecodeTable unused = [] {
        DecodeTable table;
        build_decode_table(SymbolFrequencies{}, table);
        return table;
    }();
    return unused;
}

}  // namespace

DecodeTables::DecodeTables(const BodyLayout& layout) {
    const auto used = static_cast<std::size_t>(
        std::count_if(layout.tables.begin(), layout.tables.end(),
                      [](const SymbolFrequencies& table) { return table.used(); }));
    // Sized in full before any address is taken, since growing the vector later would leave
    // tables_ dangling.
    built_.resize(used);
    std::size_t next = 0;
    for (std::size_t table = 0; table < kTables; ++table) {
        if (layout.tables[table].used()) {
            build_decode_table(layout.tables[table], built_[next]);
            tables_[table] = &built_[next++];
        } else {
            tables_[table] = &unused_decode_table();
        }
    }
}

std::unique_ptr<DecodeTables> build_decode_tables(const BodyLayout& layout) {
    return std::make_unique<DecodeTables>(layout);
}

}  // namespace korvane::compact
