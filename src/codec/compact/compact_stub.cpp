// A plain coder behind the compact body's interface, so that the container
// layer can be built and tested end to end before the real coder lands:
// the palette, then one palette index per pixel in the fewest whole bytes
// that hold every index. Its bytes are no part of any format.
//
//   word 0      the palette size P, little-endian
//   then        P values of value_bytes(type) bytes each, little-endian,
//               ascending in the type's order; zeros to a whole word
//   then        height * width indices of 1, 2 or 4 bytes, little-endian,
//               row-major; zeros to a whole word
#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <string>
#include <unordered_map>

#include "codec/compact/compact_body.hpp"
#include "codec/format/corrupt_data.hpp"

namespace korvane::compact {

namespace {

constexpr std::size_t kWord = 8;

// The mask that makes unsigned comparison follow the type's order: 0x80 for a signed 8-bit type, 0
// for unsigned ones. It is applied only while comparing; the body stores the values' plain bits.
std::uint64_t sign_flip(ValueType type) noexcept {
    return is_signed(type) ? std::uint64_t{1} << (8 * value_bytes(type) - 1) : 0;
}

// Assembles the number byte by byte, so the result is the same on a host of either byte order:
// bytes 0x34, 0x12 give 0x1234. A size above 8 would shift past the 64 bits.
std::uint64_t load_value(const std::uint8_t* bytes, std::size_t size) noexcept {
    std::uint64_t value = 0;
    for (std::size_t k = 0; k < size; ++k) value |= std::uint64_t{bytes[k]} << (8 * k);
    return value;
}

void store_value(std::uint8_t* bytes, std::size_t size, std::uint64_t value) noexcept {
    for (std::size_t k = 0; k < size; ++k) bytes[k] = static_cast<std::uint8_t>(value >> (8 * k));
}

// A pixel of the mask in native order, its bits zero-extended.
std::uint64_t load_native(const std::uint8_t* bytes, std::size_t size) noexcept {
    // Copied with memcpy because a pixel's address in a byte buffer need not be aligned for its
    // type. Sizes other than 2, 4 and 8 are taken as one byte.
    switch (size) {
        case 2: {
            std::uint16_t v;
            std::memcpy(&v, bytes, sizeof v);
            return v;
        }
        case 4: {
            std::uint32_t v;
            std::memcpy(&v, bytes, sizeof v);
            return v;
        }
        case 8: {
            std::uint64_t v;
            std::memcpy(&v, bytes, sizeof v);
            return v;
        }
        default:
            return bytes[0];
    }
}

// The inverse of load_native: the cast keeps the low bytes of value, which are the whole pixel as
// long as size is the type's own width.
void store_native(std::uint8_t* bytes, std::size_t size, std::uint64_t value) noexcept {
    switch (size) {
        case 2: {
            const auto v = static_cast<std::uint16_t>(value);
            std::memcpy(bytes, &v, sizeof v);
            return;
        }
        case 4: {
            const auto v = static_cast<std::uint32_t>(value);
            std::memcpy(bytes, &v, sizeof v);
            return;
        }
        case 8:
            std::memcpy(bytes, &value, sizeof value);
            return;
        default:
            bytes[0] = static_cast<std::uint8_t>(value);
    }
}

// The largest index is palette_size - 1, so 256 entries still fit one byte and 257 need two.
// Encoder and decoder both derive the width from here, as it is not stored in the body.
std::size_t index_bytes(std::uint64_t palette_size) noexcept {
    if (palette_size <= 0x100) return 1;
    if (palette_size <= 0x10000) return 2;
    return 4;
}

// Rounds up to a multiple of 8: 0 stays 0, 8 stays 8 and 9 becomes 16.
std::uint64_t round_to_word(std::uint64_t bytes) { return (bytes + kWord - 1) / kWord * kWord; }

std::uint64_t checked_product(std::uint64_t a, std::uint64_t b) {
    std::uint64_t product = 0;
    // The cap of 2^62 leaves room for what checked_layout does next: two such products, each
    // rounded up to a word, plus the first word still stay below 2^64.
    if (__builtin_mul_overflow(a, b, &product) || product > (std::uint64_t{1} << 62)) {
        throw_corrupt("the body's sizes overflow");
    }
    return product;
}

// Where the parts of a body lie, checked against its length.
struct Layout {
    std::size_t value_size = 1;
    std::size_t index_size = 1;
    std::uint64_t palette_offset = kWord;
    std::uint64_t index_offset = 0;
};

// Derives each offset from the shape and demands that the body end exactly there, so later reads
// of palette and indices need no length test. For 3 x 5 pixels of 2 bytes and 3 values, the
// palette's 6 bytes round to 8, the indices start at 16, their 15 bytes round to 16, and the body
// must hold 32.
Layout checked_layout(std::span<const std::uint8_t> body, const CompactShape& shape) {
    const std::uint64_t pixels = std::uint64_t{shape.height} * shape.width;
    Layout layout;
    layout.value_size = value_bytes(shape.type);
    // Without pixels there is not even the palette size word, so this case must come before that
    // word is read.
    if (pixels == 0) {
        if (!body.empty() || shape.palette_size != 0)
            throw_corrupt("a mask without pixels has a body");
        return layout;
    }
    if (body.size() < kWord) throw_corrupt("the body is shorter than its palette size");
    const std::uint64_t stored = load_value(body.data(), kWord);
    if (stored != shape.palette_size || stored == 0) {
        throw_corrupt("the body's palette of " + std::to_string(stored) +
                      " entries does not match the header's " + std::to_string(shape.palette_size));
    }
    layout.index_size = index_bytes(stored);
    layout.index_offset = kWord + round_to_word(checked_product(stored, layout.value_size));
    const std::uint64_t end =
        layout.index_offset + round_to_word(checked_product(pixels, layout.index_size));
    if (end != body.size()) {
        throw_corrupt("the body holds " + std::to_string(body.size()) + " bytes, not the " +
                      std::to_string(end) + " of its palette and indices");
    }
    return layout;
}

// The palette's values, checked ascending in the type's order.
std::vector<std::uint64_t> checked_palette(std::span<const std::uint8_t> body,
                                           const CompactShape& shape, const Layout& layout) {
    // The layout has already tied this size to the body's length, so the allocation is bounded by
    // bytes really present.
    std::vector<std::uint64_t> values(static_cast<std::size_t>(shape.palette_size));
    const std::uint64_t flip = sign_flip(shape.type);
    for (std::size_t i = 0; i < values.size(); ++i) {
        values[i] = load_value(body.data() + layout.palette_offset + i * layout.value_size,
                               layout.value_size);
        // Strict ascent also rules out duplicates, so each value has just one index.
        if (i > 0 && (values[i] ^ flip) <= (values[i - 1] ^ flip)) {
            throw_corrupt("the palette is not ascending");
        }
    }
    return values;
}

// The checked parts of a body, ready to read pixels from.
class Reader {
public:
    Reader(std::span<const std::uint8_t> body, const CompactShape& shape)
        : body_(body),
          shape_(shape),
          layout_(checked_layout(body, shape)),
          palette_(checked_palette(body, shape, layout_)) {}

    // Row and column must lie within the shape; the callers' loops see to that. Being 64-bit, they
    // keep the pixel number from wrapping in a large mask.
    std::uint64_t value(std::uint64_t row, std::uint64_t column) const {
        const std::uint64_t pixel = row * shape_.width + column;
        const std::uint64_t index = load_value(
            body_.data() + layout_.index_offset + pixel * layout_.index_size, layout_.index_size);
        // An index can hold more than the palette has: with 3 entries, a one-byte index of 3 to
        // 255 fits its field but names no value. This is found only when the pixel is read, not
        // when the Reader is built.
        if (index >= palette_.size()) throw_palette_index(index, palette_.size());
        return palette_[static_cast<std::size_t>(index)];
    }

    std::size_t value_size() const noexcept { return layout_.value_size; }

private:
    // A view, not a copy: the body's bytes must outlive the Reader.
    std::span<const std::uint8_t> body_;
    CompactShape shape_;
    // Must stay declared before palette_: members are initialised in declaration order, and the
    // palette is read through the layout.
    Layout layout_;
    std::vector<std::uint64_t> palette_;
};

// Demands an exact match, so an output that is too large is refused as well. The mistake is the
// caller's, hence invalid_argument and not the error for corrupt data.
void require_output(std::span<std::uint8_t> output, std::uint64_t pixels, std::size_t size) {
    if (output.size() != pixels * size) {
        throw std::invalid_argument("The output does not hold the mask's values");
    }
}

}  // namespace

// Copies the pixels, sorts and deduplicates the copy into the palette, maps each value to its
// position there, then writes the size, palette and indices. The thread count is ignored.
CompactBody encode_compact(std::span<const std::uint8_t> pixels, ValueType type,
                           std::uint32_t height, std::uint32_t width, unsigned /*threads*/) {
    const std::size_t size = value_bytes(type);
    const std::uint64_t count = std::uint64_t{height} * width;
    if (pixels.size() != count * size) {
        throw std::invalid_argument("Mask buffer does not hold height * width values");
    }
    CompactBody result;
    // Matches checked_layout, which accepts only an empty body and a palette size of 0 for a mask
    // without pixels.
    if (count == 0) return result;
    // One read of every pixel: a mask written meanwhile cannot give a value
    // the palette lacks.
    std::vector<std::uint64_t> values(static_cast<std::size_t>(count));
    for (std::size_t i = 0; i < values.size(); ++i)
        values[i] = load_native(&pixels[i * size], size);
    const std::uint64_t flip = sign_flip(type);
    std::vector<std::uint64_t> palette = values;
    std::sort(palette.begin(), palette.end(),
              [flip](std::uint64_t a, std::uint64_t b) { return (a ^ flip) < (b ^ flip); });
    // Sorting has put equal values side by side, which is what unique needs to remove every
    // duplicate.
    palette.erase(std::unique(palette.begin(), palette.end()), palette.end());
    // Keeps each index within the map's 32-bit numbers and the widest index field of 4 bytes.
    if (palette.size() > 0xFFFFFFFFu) {
        throw std::invalid_argument("Mask has more distinct values than a container can list");
    }
    std::unordered_map<std::uint64_t, std::uint32_t> index_of;
    index_of.reserve(palette.size());
    for (std::size_t i = 0; i < palette.size(); ++i) {
        index_of.emplace(palette[i], static_cast<std::uint32_t>(i));
    }
    const std::size_t index_size = index_bytes(palette.size());
    const std::uint64_t index_offset = kWord + round_to_word(palette.size() * size);
    // Filling with zeros first also sets the padding after the palette and after the indices,
    // which the loops below do not touch.
    result.bytes.assign(static_cast<std::size_t>(index_offset + round_to_word(count * index_size)),
                        0);
    store_value(result.bytes.data(), kWord, palette.size());
    for (std::size_t i = 0; i < palette.size(); ++i) {
        store_value(&result.bytes[kWord + i * size], size, palette[i]);
    }
    for (std::size_t i = 0; i < values.size(); ++i) {
        // The lookup always finds its entry, since the palette was built from these same values;
        // otherwise operator[] would quietly insert index 0.
        store_value(&result.bytes[index_offset + i * index_size], index_size, index_of[values[i]]);
    }
    result.palette_size = palette.size();
    return result;
}

void decode_compact(std::span<const std::uint8_t> body, const CompactShape& shape,
                    std::span<std::uint8_t> output, unsigned /*threads*/) {
    // Built before the output's size is tested, so a malformed body is reported ahead of a wrong
    // buffer. A bad pixel index throws later, when part of the output may already be written.
    const Reader reader(body, shape);
    const std::size_t size = reader.value_size();
    require_output(output, std::uint64_t{shape.height} * shape.width, size);
    std::size_t at = 0;
    for (std::uint64_t r = 0; r < shape.height; ++r) {
        for (std::uint64_t c = 0; c < shape.width; ++c, at += size) {
            store_native(&output[at], size, reader.value(r, c));
        }
    }
}

void decode_compact_region(std::span<const std::uint8_t> body, const CompactShape& shape,
                           const MaskRegion& region, std::span<std::uint8_t> output) {
    // Together these tests bound all four sides, as top < bottom <= height also limits top. An
    // empty region is refused too.
    if (region.bottom > shape.height || region.right > shape.width || region.top >= region.bottom ||
        region.left >= region.right) {
        throw std::invalid_argument("The region does not lie within the mask");
    }
    const Reader reader(body, shape);
    const std::size_t size = reader.value_size();
    require_output(output, region_pixel_count(region), size);
    // The output is packed: it advances by one value per pixel of the region, with no gap for the
    // mask's columns outside it.
    std::size_t at = 0;
    for (std::uint64_t r = region.top; r < region.bottom; ++r) {
        for (std::uint64_t c = region.left; c < region.right; ++c, at += size) {
            store_native(&output[at], size, reader.value(r, c));
        }
    }
}

// Hands each row to visit, top to bottom, as runs of equal values. A row 7 7 9 9 9 7 gives starts
// 0, 2, 5 and values 7, 9, 7. A bad index throws only on reaching its row, after earlier rows were
// visited.
void walk_compact_rows(std::span<const std::uint8_t> body, const CompactShape& shape,
                       const std::function<void(const CompactRow&)>& visit) {
    const Reader reader(body, shape);
    std::vector<std::uint32_t> starts;
    std::vector<std::uint64_t> values;
    for (std::uint32_t r = 0; r < shape.height; ++r) {
        // Clearing makes each row open a run at column 0, even if it continues the value above,
        // and keeps the vectors' capacity for the next row.
        starts.clear();
        values.clear();
        for (std::uint32_t c = 0; c < shape.width; ++c) {
            const std::uint64_t value = reader.value(r, c);
            if (values.empty() || values.back() != value) {
                starts.push_back(c);
                values.push_back(value);
            }
        }
        visit(CompactRow{r, starts, values});
    }
}

// Building the Reader checks the layout and the palette; the loop then reads each pixel only for
// the index test inside value and drops the result.
void validate_compact(std::span<const std::uint8_t> body, const CompactShape& shape) {
    const Reader reader(body, shape);
    for (std::uint64_t r = 0; r < shape.height; ++r) {
        for (std::uint64_t c = 0; c < shape.width; ++c) reader.value(r, c);
    }
}

// Needs no Reader, as the pixel indices are not looked at. The values come out ascending in the
// type's order but in the host's byte order, unlike the little-endian bytes in the body.
std::vector<std::uint8_t> compact_palette_values(std::span<const std::uint8_t> body,
                                                 const CompactShape& shape) {
    const Layout layout = checked_layout(body, shape);
    const std::vector<std::uint64_t> palette = checked_palette(body, shape, layout);
    std::vector<std::uint8_t> result(palette.size() * layout.value_size);
    for (std::size_t i = 0; i < palette.size(); ++i) {
        store_native(&result[i * layout.value_size], layout.value_size, palette[i]);
    }
    return result;
}

}  // namespace korvane::compact
