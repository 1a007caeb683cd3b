// Bytes become a mask; encoding and decoding it must give it back exactly,
// also on threads, the fast encoder must write exactly what the line model writes (also with
// small row-step limits), every kernel set's wide encoder the same container (also in row
// blocks on threads, and with the palette gathered each way), the walk must end where the body
// ends, every kernel set's region decode must give the decoded mask sliced, and the AVX2 row
// kernels must agree with their scalar twins on every row.
//
// Every mask, of every value type, is also stored compact (version 3)
// through the codec's container API: the same container on any number of
// threads, the sealed one the plain one and a trailer, a header that a
// version-1 reader refuses at its version check, the pixels back on one
// thread and on several, and the palette, counts, boxes and region that
// the pixels give.
//
// Input layout:
//   byte 0      height, modulo kMaxHeight + 1 (0 allowed)
//   bytes 1-2   width, little-endian, modulo kMaxWidth + 1 (0 allowed)
//   byte 3      alphabet size, modulo kMaxAlphabet + 1; 0 keeps raw bytes;
//               divided by kMaxAlphabet + 1, modulo 7, the value type: 0 for
//               bytes, else u16, i16, u32, i32, u64, i64 (kWideTypes)
//   next bytes  the alphabet (that many bytes)
//   the rest    pixels, row-major, repeated cyclically to fill the mask;
//               with an alphabet each byte picks alphabet[byte % size], so
//               long runs and repeated rows happen
// A mask of wider values takes each byte pixel p to a value that repeats p
// in every byte, with 0x80 and 0x7F going to the type's extremes; without an
// alphabet a second byte per pixel fills the value's second byte, so that
// palettes of more than 256 values happen.
// The region decoded is drawn from the input's last four bytes: top and
// left, then how far below and right of them it ends.
#include <algorithm>
#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <span>
#include <vector>

#include "codec/container/container.hpp"
#include "codec/decode/decoder.hpp"
#include "codec/decode/run_walker.hpp"
#include "codec/decode/wide_decoder.hpp"
#include "codec/dispatch/kernel_set.hpp"
#include "codec/encode/encoder.hpp"
#include "codec/encode/run_edges.hpp"
#include "codec/encode/run_entries.hpp"
#include "codec/encode/wide_encoder.hpp"
#include "codec/format/body_capacity.hpp"
#include "codec/format/header.hpp"
#include "codec/format/value_type.hpp"
#include "codec/query/wide_stats.hpp"
#include "container_answers.hpp"
#include "test_support.hpp"

namespace {

namespace container = korvane::container;
namespace fuzzing = korvane::fuzzing;

constexpr std::size_t kShapeBytes = 4;
// Tall enough for several diff rows; the fuzzer's cost is per pixel.
constexpr std::size_t kMaxHeight = 64;
// Several 32-column AVX2 blocks plus every tail length.
constexpr std::size_t kMaxWidth = 300;
// Small alphabets make runs; more values than that are reached with 0.
constexpr std::size_t kMaxAlphabet = 8;

constexpr std::array kWideTypes = {
    korvane::ValueType::u16, korvane::ValueType::i16, korvane::ValueType::u32,
    korvane::ValueType::i32, korvane::ValueType::u64, korvane::ValueType::i64,
};

struct Mask {
    std::size_t height = 0;
    std::size_t width = 0;
    std::vector<std::uint8_t> pixels;  // exactly height * width, row-major
    korvane::ValueType type = korvane::ValueType::u8;
    std::vector<std::uint8_t> second_bytes;  // per pixel, for wide values without an alphabet
};

Mask mask_from_bytes(std::span<const std::uint8_t> data) {
    Mask mask;
    if (data.size() < kShapeBytes) return mask;
    mask.height = data[0] % (kMaxHeight + 1);
    mask.width = (data[1] | (std::size_t{data[2]} << 8)) % (kMaxWidth + 1);
    std::size_t alphabet_size = data[3] % (kMaxAlphabet + 1);
    const std::size_t type_choice = data[3] / (kMaxAlphabet + 1) % (kWideTypes.size() + 1);
    if (type_choice > 0) mask.type = kWideTypes[type_choice - 1];
    data = data.subspan(kShapeBytes);
    alphabet_size = std::min(alphabet_size, data.size());
    const auto alphabet = data.first(alphabet_size);
    const auto source = data.subspan(alphabet_size);

    mask.pixels.resize(mask.height * mask.width);
    if (source.empty()) return mask;
    for (std::size_t i = 0; i < mask.pixels.size(); ++i) {
        const std::uint8_t byte = source[i % source.size()];
        mask.pixels[i] = alphabet.empty() ? byte : alphabet[byte % alphabet.size()];
    }
    if (mask.type != korvane::ValueType::u8 && alphabet.empty()) {
        mask.second_bytes.resize(mask.pixels.size());
        for (std::size_t i = 0; i < mask.pixels.size(); ++i) {
            mask.second_bytes[i] = source[(i + mask.pixels.size()) % source.size()];
        }
    }
    return mask;
}

template <class U>
U wide_value(std::uint8_t byte, bool is_signed_type) {
    constexpr U kSign = static_cast<U>(U{1} << (8 * sizeof(U) - 1));
    constexpr U kAllOnes = static_cast<U>(~U{0});
    // The type's lowest and highest values.
    if (byte == 0x80) return is_signed_type ? kSign : kAllOnes;
    if (byte == 0x7F) return is_signed_type ? static_cast<U>(~kSign) : U{0};
    return static_cast<U>(byte * (kAllOnes / 0xFF));
}

template <class U>
std::vector<std::uint8_t> wide_pixels(const Mask& mask) {
    std::vector<std::uint8_t> bytes(mask.pixels.size() * sizeof(U));
    const bool is_signed_type = korvane::is_signed(mask.type);
    for (std::size_t i = 0; i < mask.pixels.size(); ++i) {
        U value = wide_value<U>(mask.pixels[i], is_signed_type);
        if (!mask.second_bytes.empty()) {
            value = static_cast<U>((value & ~U{0xFF00}) | (U{mask.second_bytes[i]} << 8));
        }
        std::memcpy(bytes.data() + i * sizeof(U), &value, sizeof(U));
    }
    return bytes;
}

void require(bool condition);

// The decoded pixels of a compact container on `threads` threads, its
// checksum required.
void require_compact_decodes_to(std::span<const std::uint8_t> bytes,
                                const korvane::ContainerHead& head,
                                std::span<const std::uint8_t> pixels, unsigned threads) {
    const fuzzing::ValueBuffer out(pixels.size());
    require(container::decode(bytes, head, out.bytes(), korvane::ChecksumPolicy::require, threads));
    require(std::equal(pixels.begin(), pixels.end(), out.bytes().begin()));
}

void check_compact_roundtrip(std::span<const std::uint8_t> pixels, korvane::ValueType type,
                             const Mask& mask, const korvane::MaskRegion& region) {
    const korvane::MaskShape shape{mask.height, mask.width};
    const std::vector<std::uint8_t> plain =
        container::encode(pixels, type, shape, {.compact = true});
    for (const unsigned threads : {2u, 3u, 8u}) {
        require(container::encode(pixels, type, shape, {.compact = true, .threads = threads}) ==
                plain);
    }
    const std::vector<std::uint8_t> sealed =
        container::encode(pixels, type, shape, {.compact = true, .checksum = true, .threads = 3});
    require(sealed.size() == plain.size() + korvane::kTrailerSize &&
            std::equal(plain.begin(), plain.end(), sealed.begin()));

    const std::span bytes(sealed);
    const korvane::ContainerHead head = container::validate_head(bytes, container::Versions::all);
    require(head.compact() && head.value_type == type);
    require(head.header.mask_height == mask.height && head.header.mask_width == mask.width);
    fuzzing::require_first_version_readers_refuse(bytes);
    container::validate_possible_head(head);
    container::validate_capacity(head, bytes.size());
    require(container::read_bound(head) >= bytes.size());

    require_compact_decodes_to(bytes, head, pixels, 1);
    require_compact_decodes_to(bytes, head, pixels, 3);
    require(container::verify(bytes, head, korvane::ChecksumPolicy::require));
    const korvane::ContainerHead plain_head =
        container::validate_head(plain, container::Versions::all);
    require(!container::verify(plain, plain_head, korvane::ChecksumPolicy::verify_if_present));

    const auto tallies = fuzzing::tally(pixels, head.header, type);
    // The writer lists exactly the values present.
    require(head.header.unique_symbols_count == tallies.size());
    fuzzing::require_palette(bytes, head, tallies, fuzzing::PaletteSize::exact);
    fuzzing::require_stats(bytes, head, tallies);
    fuzzing::require_stats_require_seals(bytes, head, true);
    fuzzing::require_stats_require_seals(plain, plain_head, false);
    if (!pixels.empty()) fuzzing::require_region(bytes, head, pixels, region);
}

// The wide mask's round trip, and the answers from its runs against the
// pixels: every value present, sorted in the type's order, with its count.
template <class U>
void check_wide_roundtrip(const Mask& mask, const korvane::MaskRegion& region) {
    const std::vector<std::uint8_t> pixels = wide_pixels<U>(mask);
    const std::int64_t shape[] = {static_cast<std::int64_t>(mask.height),
                                  static_cast<std::int64_t>(mask.width)};
    const std::vector<std::uint8_t> container = korvane::encode_wide_mask(pixels, mask.type, shape);
    for (const std::uint64_t step_limit : {1u, 2u, 5u}) {
        require(korvane::encode_wide_mask_tuned(pixels, mask.type, shape, {step_limit}) ==
                container);
    }
    // Every set's encoder, also in row blocks on threads, some of a single row,
    // and the palette gathered each way.
    if (mask.height * mask.width != 0) {
        using korvane::PaletteGathering;
        const korvane::MaskShape dims{mask.height, mask.width};
        for (const korvane::KernelSetRow* row : korvane::runnable_kernel_sets()) {
            korvane::WideEncoder* encode = row->kernels->wide_encoder(mask.type);
            for (const korvane::WideTuning tuning :
                 {korvane::WideTuning{}, korvane::WideTuning{2, PaletteGathering::automatic},
                  korvane::WideTuning{~std::uint64_t{0}, PaletteGathering::hashed},
                  korvane::WideTuning{2, PaletteGathering::sorted}}) {
                for (const korvane::BlockSplit split :
                     {korvane::BlockSplit{}, korvane::BlockSplit{2, 1}, {3, 50}, {8, 1}}) {
                    require(encode(pixels, dims, mask.type, tuning, split) == container);
                }
            }
        }
    }
    korvane::validate_buffer_size(container.size());
    const std::span bytes(container);
    const korvane::Header header = korvane::parse_header(bytes.first<korvane::kHeaderSize>());
    korvane::validate_any_version_header(header);
    require(korvane::container_value_type(header, bytes) == mask.type);
    korvane::validate_possible_header(header);
    korvane::validate_body_capacity(header, bytes.size() - korvane::kHeaderSize);
    const auto body = bytes.subspan(korvane::kWideHeaderSize);

    std::vector<std::uint8_t> decoded(pixels.size());
    std::vector<U> aligned(mask.pixels.size());
    const auto out = std::span(reinterpret_cast<std::uint8_t*>(aligned.data()), decoded.size());
    const std::size_t end = korvane::decode_wide_mask(body, header, mask.type, out);
    require(std::equal(out.begin(), out.end(), pixels.begin()));
    require(end == (korvane::pixel_count(header) == 0 ? 0 : body.size()));
    require(korvane::validate_wide_body(body, header, mask.type) == end);

    const U flip = korvane::is_signed(mask.type) ? static_cast<U>(U{1} << (8 * sizeof(U) - 1)) : 0;
    std::map<U, std::uint64_t> counts;  // by flipped value: the type's order
    for (const U value : aligned) ++counts[static_cast<U>(value ^ flip)];
    const korvane::WideValueStats stats =
        korvane::collect_wide_stats(body, header, mask.type, korvane::StatsWanted::counts);
    require(stats.counts.size() == counts.size());
    std::size_t i = 0;
    for (const auto& [key, count] : counts) {
        U value;
        std::memcpy(&value, stats.values.data() + i * sizeof(U), sizeof(U));
        require(static_cast<U>(value ^ flip) == key && stats.counts[i] == count);
        ++i;
    }
    if (korvane::pixel_count(header) == 0) return;
    require(korvane::wide_palette_values(body, header, mask.type) == stats.values);

    // The region against the decoded mask sliced.
    std::vector<U> expected;
    for (std::size_t r = region.top; r < region.bottom; ++r) {
        const auto row = aligned.begin() + static_cast<std::ptrdiff_t>(r * mask.width);
        expected.insert(expected.end(), row + static_cast<std::ptrdiff_t>(region.left),
                        row + static_cast<std::ptrdiff_t>(region.right));
    }
    std::vector<U> sliced(expected.size());
    korvane::decode_wide_region(
        body, header, mask.type, region,
        std::span(reinterpret_cast<std::uint8_t*>(sliced.data()), sliced.size() * sizeof(U)));
    require(sliced == expected);
}

void check_wide(const Mask& mask, const korvane::MaskRegion& region) {
    korvane::with_storage_type(mask.type, [&](auto unsigned_value) {
        using U = decltype(unsigned_value);
        if constexpr (sizeof(U) > 1) {
            check_wide_roundtrip<U>(mask, region);
            check_compact_roundtrip(wide_pixels<U>(mask), mask.type, mask, region);
        }
    });
}

void require(bool condition) {
    if (!condition) std::abort();
}

void check_roundtrip(const Mask& mask) {
    const std::int64_t shape[] = {static_cast<std::int64_t>(mask.height),
                                  static_cast<std::int64_t>(mask.width)};
    const std::vector<std::uint8_t> container = korvane::encode_mask(mask.pixels.data(), shape);

    // The encoder's output must pass every reader check by construction.
    korvane::validate_buffer_size(container.size());
    const std::span bytes(container);
    const korvane::Header header = korvane::parse_header(bytes.first<korvane::kHeaderSize>());
    korvane::validate_header(header);
    require(header.mask_height == mask.height && header.mask_width == mask.width);
    const auto body = bytes.subspan(korvane::kHeaderSize);
    korvane::validate_body_capacity(header, body.size());

    std::vector<std::uint8_t> decoded(mask.pixels.size());
    const std::size_t end = korvane::decode_mask(body, header, decoded);
    require(decoded == mask.pixels);
    require(end == (korvane::pixel_count(header) == 0 ? 0 : body.size()));
    require(korvane::validate_body(body, header) == end);
    // On threads, in as many blocks of rows as the mask has rows for.
    std::vector<std::uint8_t> blocked(mask.pixels.size());
    require(korvane::decode_mask_in_blocks(body, header, blocked,
                                           {.threads = 3, .min_block_work = 1}) == end);
    require(blocked == mask.pixels);

    require(korvane::encode_mask_with_lines(mask.pixels.data(), shape) == container);
    if (korvane::pixel_count(header) != 0) {  // masks this narrow go through the run table
        const korvane::testing::Mask same{shape[0], shape[1], mask.pixels};
        for (const std::uint64_t step_limit : {1u, 2u, 5u}) {
            require(korvane::testing::encode_with_step_limit(korvane::active_kernel_set(), same,
                                                             step_limit) == container);
        }
        // The same in row blocks on threads, some of a single row.
        for (const korvane::BlockSplit split : {korvane::BlockSplit{2, 1}, {3, 50}, {8, 1}}) {
            require(korvane::testing::encode_with_step_limit(
                        korvane::active_kernel_set(), same, ~std::uint64_t{0}, split) == container);
        }
    }
}

constexpr std::size_t kRegionBytes = 4;

korvane::MaskRegion region_from_bytes(std::span<const std::uint8_t> data, const Mask& mask) {
    std::array<std::size_t, kRegionBytes> bytes{};
    const auto tail = data.last(std::min(data.size(), kRegionBytes));
    std::copy(tail.begin(), tail.end(), bytes.begin());
    const std::size_t top = bytes[0] % mask.height;
    const std::size_t left = bytes[1] % mask.width;
    return {top, left, top + 1 + bytes[2] % (mask.height - top),
            left + 1 + bytes[3] % (mask.width - left)};
}

// The region, into an output of exactly its size, against the mask sliced.
void check_region(const Mask& mask, const korvane::MaskRegion& region) {
    const std::int64_t shape[] = {static_cast<std::int64_t>(mask.height),
                                  static_cast<std::int64_t>(mask.width)};
    const std::vector<std::uint8_t> container = korvane::encode_mask(mask.pixels.data(), shape);
    const std::span bytes(container);
    const korvane::Header header = korvane::parse_header(bytes.first<korvane::kHeaderSize>());
    std::vector<std::uint8_t> expected;
    for (std::size_t r = region.top; r < region.bottom; ++r) {
        const auto row = mask.pixels.begin() + static_cast<std::ptrdiff_t>(r * mask.width);
        expected.insert(expected.end(), row + static_cast<std::ptrdiff_t>(region.left),
                        row + static_cast<std::ptrdiff_t>(region.right));
    }
    for (const korvane::KernelSetRow* row : korvane::runnable_kernel_sets()) {
        auto decoded = std::make_unique<std::uint8_t[]>(expected.size());
        row->kernels->fill_region(bytes.subspan(korvane::kHeaderSize), header, region,
                                  {decoded.get(), expected.size()});
        require(std::equal(expected.begin(), expected.end(), decoded.get()));
    }
}

// Each row is copied into a buffer of exactly its width, so a kernel that
// reads past the row trips AddressSanitizer instead of reading the next row.
std::unique_ptr<std::uint8_t[]> row_copy(const Mask& mask, std::size_t r) {
    auto row = std::make_unique<std::uint8_t[]>(mask.width);
    std::memcpy(row.get(), mask.pixels.data() + r * mask.width, mask.width);
    return row;
}

using Edges = std::vector<std::uint32_t>;

void check_edge_kernels(const korvane::KernelHooks& set, const std::uint8_t* exact_row,
                        const std::uint8_t* above, std::size_t width) {
    namespace edges = korvane::run_edges;
    const std::vector<std::uint8_t> behind =
        korvane::testing::row_behind({exact_row, width}, edges::kComparedBytesBeforeRow);
    const std::uint8_t* row = behind.data() + edges::kComparedBytesBeforeRow;
    const std::size_t room = width + edges::kEdgeSlack;
    Edges vector_starts(room), vector_ends(room), scalar_starts(room), scalar_ends(room);
    const std::size_t plain = set.plain_run_starts(row, width, vector_starts.data());
    require(plain == edges::plain_run_starts(row, width, scalar_starts.data()));
    require(std::equal(vector_starts.begin(),
                       vector_starts.begin() + static_cast<std::ptrdiff_t>(plain + 1),
                       scalar_starts.begin()));
    const std::size_t changed =
        set.changed_run_edges(row, above, width, vector_starts.data(), vector_ends.data());
    require(changed ==
            edges::changed_run_edges(row, above, width, scalar_starts.data(), scalar_ends.data()));
    const auto n = static_cast<std::ptrdiff_t>(changed);
    require(std::equal(vector_starts.begin(), vector_starts.begin() + n, scalar_starts.begin()));
    require(std::equal(vector_ends.begin(), vector_ends.begin() + n, scalar_ends.begin()));
}

// The entry builder against its scalar twin on the row's changed runs.
void check_entry_kernel(const korvane::KernelHooks& set, const std::uint8_t* row,
                        const std::uint8_t* above, std::size_t width) {
    namespace entries = korvane::run_entries;
    const std::vector<std::uint8_t> behind =
        korvane::testing::row_behind({row, width}, entries::kGatheredBytesBeforeRow);
    const std::uint8_t* pixels = behind.data() + entries::kGatheredBytesBeforeRow;
    Edges starts(width + korvane::run_edges::kEdgeSlack);
    Edges ends(width + korvane::run_edges::kEdgeSlack + 1);  // ends[0] stands for ends[-1]
    const std::size_t runs =
        korvane::run_edges::changed_run_edges(pixels, above, width, starts.data(), ends.data() + 1);
    const auto edge_bits = static_cast<unsigned>(std::bit_width(width));
    std::vector<std::uint64_t> vector_entries(runs), scalar_entries(runs);
    std::array<std::uint8_t, 256> vector_present{}, scalar_present{};
    const auto sums =
        set.changed_row_entries(pixels, starts.data(), ends.data() + 1, runs, edge_bits,
                                vector_entries.data(), vector_present.data());
    const entries::RowRunSummary scalar_sums = entries::changed_row_entries(
        pixels, {starts.data(), ends.data() + 1, runs}, {edge_bits, edge_bits + 8},
        scalar_entries.data(), scalar_present.data());
    require(vector_entries == scalar_entries && vector_present == scalar_present);
    require(sums.first == scalar_sums.or_of_lengths && sums.second == scalar_sums.unchanged_runs);
}

// The preferred set's kernels against the scalar set's, where this
// processor runs a set beyond the scalar one.
void check_kernels(const Mask& mask) {
    const auto rows = korvane::runnable_kernel_sets();
    const korvane::KernelHooks* set = rows.size() > 1 ? rows.front()->hooks : nullptr;
    // The kernels require a non-empty row, as the line model guarantees.
    if (set == nullptr || mask.width == 0) return;
    std::unique_ptr<std::uint8_t[]> above;
    for (std::size_t r = 0; r < mask.height; ++r) {
        auto row = row_copy(mask, r);
        if (above) {
            check_edge_kernels(*set, row.get(), above.get(), mask.width);
            check_entry_kernel(*set, row.get(), above.get(), mask.width);
        }
        above = std::move(row);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const Mask mask = mask_from_bytes(std::span(data, size));
    const korvane::MaskRegion region = mask.pixels.empty()
                                           ? korvane::MaskRegion{0, 0, 0, 0}
                                           : region_from_bytes(std::span(data, size), mask);
    if (mask.type != korvane::ValueType::u8) {
        check_wide(mask, region);
        return 0;
    }
    check_roundtrip(mask);
    if (!mask.pixels.empty()) check_region(mask, region);
    check_compact_roundtrip(mask.pixels, korvane::ValueType::u8, mask, region);
    check_kernels(mask);
    return 0;
}
