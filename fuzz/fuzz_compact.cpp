// The compact body under hostile bytes and as a round trip.
//
// Input layout:
//   byte 0      mode: even bytes read the rest as a body, odd ones as a mask
//   byte 1      height, modulo kMaxHeight + 1 (0 allowed)
//   byte 2      width, modulo kMaxWidth + 1 (0 allowed)
//   byte 3      value type, modulo 7 (u8, u16, i16, u32, i32, u64, i64)
//   byte 4      as a body: the palette size the header would give, modulo
//               kMaxPalette + 1; as a mask: the alphabet size, modulo
//               kMaxAlphabet + 1 (0: each pixel takes two bytes raw)
//   the rest    the body; or the mask's pixels, repeated cyclically, each
//               byte picking a value of the alphabet
// A body must decode, walk, validate and decode a region, or be refused by
// each with a "Data is corrupt: " message; a mask must come back exactly,
// from the whole decode, the walk and a region, on one thread and on three.
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

#include "codec/api/kernel_dispatch.hpp"
#include "codec/compact/compact_body.hpp"
#include "codec/format/corrupt_data.hpp"

namespace {

constexpr std::size_t kHeadBytes = 5;
constexpr std::uint32_t kMaxHeight = 80;
constexpr std::uint32_t kMaxWidth = 120;
constexpr std::uint64_t kMaxPalette = 300;
constexpr std::size_t kMaxAlphabet = 12;

constexpr std::array kTypes = {korvane::ValueType::u8,  korvane::ValueType::u16,
                               korvane::ValueType::i16, korvane::ValueType::u32,
                               korvane::ValueType::i32, korvane::ValueType::u64,
                               korvane::ValueType::i64};

template <class Call>
void corrupt_or_fine(Call&& call) {
    try {
        call();
    } catch (const std::invalid_argument& error) {
        if (std::string(error.what()).rfind(korvane::kCorruptPrefix, 0) != 0) std::abort();
    }
}

void read_hostile(std::span<const std::uint8_t> body, const korvane::compact::CompactShape& shape) {
    const std::size_t bytes = korvane::value_bytes(shape.type);
    std::vector<std::uint8_t> out(std::size_t{shape.height} * shape.width * bytes);
    corrupt_or_fine([&] { korvane::compact::decode_compact(body, shape, out, 2); });
    corrupt_or_fine([&] { korvane::compact::validate_compact(body, shape); });
    corrupt_or_fine([&] {
        korvane::compact::walk_compact_rows(
            body, shape, [&](const korvane::compact::CompactRow& row) {
                if (row.starts.size() != row.values.size() || row.starts.empty()) std::abort();
            });
    });
    corrupt_or_fine([&] { korvane::compact::compact_palette_values(body, shape); });
    if (shape.height > 0 && shape.width > 0) {
        const korvane::MaskRegion region{shape.height / 3, shape.width / 2, shape.height,
                                         shape.width};
        std::vector<std::uint8_t> part(korvane::region_pixel_count(region) * bytes);
        corrupt_or_fine(
            [&] { korvane::compact::decode_compact_region(body, shape, region, part); });
    }
}

std::vector<std::uint8_t> mask_pixels(std::span<const std::uint8_t> data, std::size_t pixels,
                                      std::size_t bytes, std::size_t alphabet) {
    std::vector<std::uint8_t> out(pixels * bytes, 0);
    if (data.empty()) return out;
    for (std::size_t pixel = 0; pixel < pixels; ++pixel) {
        std::uint64_t value;
        if (alphabet == 0) {
            value = data[(2 * pixel) % data.size()] |
                    (std::uint64_t{data[(2 * pixel + 1) % data.size()]} << 8);
            value *= 0x0001000100010001u;  // the same pattern in every 16 bits
        } else {
            value = (data[pixel % data.size()] % alphabet) * 0x9E3779B97F4A7C15u;
        }
        std::memcpy(out.data() + pixel * bytes, &value, bytes);  // little-endian hosts
    }
    return out;
}

void round_trip(std::span<const std::uint8_t> data, std::uint32_t height, std::uint32_t width,
                korvane::ValueType type, std::size_t alphabet) {
    const std::size_t bytes = korvane::value_bytes(type);
    const std::vector<std::uint8_t> pixels =
        mask_pixels(data, std::size_t{height} * width, bytes, alphabet);
    const auto body = korvane::compact::encode_compact(pixels, type, height, width, 1);
    // Another thread count and the kernel set in use (the scalar set's
    // above) write the same body.
    if (korvane::compact::encode_compact(pixels, type, height, width, 3,
                                         korvane::active_kernel_set())
            .bytes != body.bytes)
        std::abort();
    const korvane::compact::CompactShape shape{height, width, type, body.palette_size};
    for (const unsigned threads : {1u, 3u}) {
        std::vector<std::uint8_t> out(pixels.size());
        korvane::compact::decode_compact(body.bytes, shape, out, threads);
        if (out != pixels) std::abort();
    }
    std::vector<std::uint8_t> walked(pixels.size());
    korvane::compact::walk_compact_rows(
        body.bytes, shape, [&](const korvane::compact::CompactRow& row) {
            for (std::size_t run = 0; run < row.starts.size(); ++run) {
                const std::uint32_t end = run + 1 < row.starts.size() ? row.starts[run + 1] : width;
                for (std::uint32_t column = row.starts[run]; column < end; ++column) {
                    std::memcpy(&walked[(std::size_t{row.row} * width + column) * bytes],
                                &row.values[run], bytes);
                }
            }
        });
    if (walked != pixels) std::abort();
    if (height == 0 || width == 0) return;
    const korvane::MaskRegion region{height / 2, width / 3, height - height / 4, width};
    std::vector<std::uint8_t> part(korvane::region_pixel_count(region) * bytes);
    korvane::compact::decode_compact_region(body.bytes, shape, region, part);
    const std::size_t row_bytes = (region.right - region.left) * bytes;
    for (std::uint64_t row = region.top; row < region.bottom; ++row) {
        if (std::memcmp(&part[(row - region.top) * row_bytes],
                        &pixels[(row * width + region.left) * bytes], row_bytes) != 0) {
            std::abort();
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < kHeadBytes) return 0;
    const std::span<const std::uint8_t> input(data, size);
    const std::uint32_t height = input[1] % (kMaxHeight + 1);
    const std::uint32_t width = input[2] % (kMaxWidth + 1);
    const korvane::ValueType type = kTypes[input[3] % kTypes.size()];
    const auto rest = input.subspan(kHeadBytes);
    if (input[0] % 2 == 0) {
        const std::uint64_t palette =
            std::uint64_t{height} * width == 0 ? 0 : input[4] % (kMaxPalette + 1);
        read_hostile(rest, {height, width, type, palette});
    } else {
        round_trip(rest, height, width, type, input[4] % (kMaxAlphabet + 1));
    }
    return 0;
}
