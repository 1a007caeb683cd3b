// Masks of 16-, 32- and 64-bit values: the version-2 container, its round
// trip, and the answers read from its runs.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <limits>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "codec/api/decoder.hpp"
#include "codec/api/kernel_dispatch.hpp"
#include "codec/api/wide_decoder.hpp"
#include "codec/api/wide_encoder.hpp"
#include "codec/api/wide_stats.hpp"
#include "codec/format/body_capacity.hpp"
#include "codec/format/integrity.hpp"
#include "codec/format/value_type.hpp"
#include "codec/generic/encode/wide_run_encoder.hpp"
#include "codec/kernels/scalar/set.hpp"
#include "error_message.hpp"
#include "test_support.hpp"

namespace korvane {
namespace {

using testing::Bytes;
using testing::error_message;
using testing::hex;

// Encodes small masks through the public encoder and compares every later answer with the pixels
// it started from. The typed tests only build pixel patterns. They hand them to expect_round_trip,
// which encodes, checks the header, decodes, and then runs the statistics walks over the same
// body. The order matters there, because the walks are compared with the end offset and the pixels
// that decoding has already confirmed. The container tests at the end work on the bytes directly:
// exact layout, header errors, damaged bodies and the sealed trailer. The tests share no state,
// and the random ones use fixed seeds, so a failure repeats.
template <class T>
constexpr ValueType type_of() {
    if constexpr (std::is_same_v<T, std::uint16_t>) return ValueType::u16;
    if constexpr (std::is_same_v<T, std::uint32_t>) return ValueType::u32;
    if constexpr (std::is_same_v<T, std::uint64_t>) return ValueType::u64;
    if constexpr (std::is_same_v<T, std::int16_t>) return ValueType::i16;
    if constexpr (std::is_same_v<T, std::int32_t>) return ValueType::i32;
    // Reached by any type not listed above, not just std::int64_t, so a new element type needs its
    // own line or it is silently labelled i64.
    return ValueType::i64;
}

template <class T>
Bytes encode_values(const std::vector<T>& pixels, std::int64_t height, std::int64_t width) {
    // Height comes first. Swapping the two would still give the right pixel count but different
    // rows.
    const std::int64_t shape[] = {height, width};
    // A view of the vector's own memory, not a copy, so pixels must outlive the call that reads
    // it.
    const auto bytes =
        std::span(reinterpret_cast<const std::uint8_t*>(pixels.data()), pixels.size() * sizeof(T));
    return encode_wide_mask(bytes, type_of<T>(), shape);
}

Header header_of(const Bytes& container) {
    return parse_header(std::span(container).first<kHeaderSize>());
}

std::span<const std::uint8_t> body_of(const Bytes& container) {
    // Starts after the value type word, so offsets returned by the decoder and validator count
    // from byte 28 of the container, not from byte 20.
    return std::span(container).subspan(kWideHeaderSize);
}

// Encodes, checks the container as every reader does, decodes, and holds
// the answers from the runs to the pixels.
template <class T>
void expect_round_trip(const std::vector<T>& pixels, std::int64_t height, std::int64_t width) {
    SCOPED_TRACE(::testing::Message()
                 << height << " x " << width << ", " << value_type_name(type_of<T>()));
    const Bytes container = encode_values(pixels, height, width);
    ASSERT_EQ(container.size() % kBodyWordBytes, 4u);
    const Header header = header_of(container);
    validate_any_version_header(header);
    EXPECT_EQ(header.version, kWideVersion);
    EXPECT_EQ(container_value_type(header, container), type_of<T>());
    validate_possible_header(header);
    validate_body_capacity(header, container.size() - kHeaderSize);

    std::vector<T> decoded(pixels.size());
    const auto output =
        std::span(reinterpret_cast<std::uint8_t*>(decoded.data()), decoded.size() * sizeof(T));
    const std::size_t end = decode_wide_mask(body_of(container), header, type_of<T>(), output);
    ASSERT_EQ(decoded, pixels);
    EXPECT_EQ(validate_wide_body(body_of(container), header, type_of<T>()), end);
    // Every kernel set's decoder, whole, in blocks of one row, and as the
    // region of the whole mask.
    for (const KernelSet* set : testing::runnable_kernel_sets()) {
        SCOPED_TRACE(set->name);
        for (const unsigned threads : {1u, 4u}) {
            std::fill(decoded.begin(), decoded.end(), T{});
            EXPECT_EQ(set->wide_decoder(type_of<T>())(body_of(container), header, output,
                                                      {.threads = threads, .min_block_work = 1}),
                      end);
            ASSERT_EQ(decoded, pixels);
        }
        std::fill(decoded.begin(), decoded.end(), T{});
        const MaskRegion whole{0, 0, header.mask_height, header.mask_width};
        set->wide_region_decoder(type_of<T>())(body_of(container), header, whole, output);
        ASSERT_EQ(decoded, pixels);
        EXPECT_EQ(set->wide_validator(type_of<T>())(body_of(container), header), end);
    }
    EXPECT_EQ(end, body_of(container).size());  // no padding word beyond the fields
    EXPECT_GE(container_read_bound(header), container.size() + 2 * kBodyWordBytes);

    std::map<T, std::uint64_t> counts;
    std::map<T, ValueBox> boxes;
    for (std::size_t i = 0; i < pixels.size(); ++i) {
        const auto r = static_cast<std::uint32_t>(i / static_cast<std::size_t>(width));
        const auto c = static_cast<std::uint32_t>(i % static_cast<std::size_t>(width));
        ++counts[pixels[i]];
        auto [box, fresh] = boxes.try_emplace(pixels[i], ValueBox{r, c, r + 1, c + 1});
        box->second = {std::min(box->second.top, r), std::min(box->second.left, c),
                       std::max(box->second.bottom, r + 1), std::max(box->second.right, c + 1)};
    }
    // Every kernel set's walk, and the active one through collect_wide_stats.
    std::vector<std::pair<std::string, WideStatsWalk*>> walks{{"active", &collect_wide_stats}};
    for (const KernelSet* set : testing::runnable_kernel_sets()) {
        walks.emplace_back(set->name, set->wide_stats(type_of<T>()));
    }
    for (const auto& [name, walk] : walks) {
        SCOPED_TRACE(name);
        const WideValueStats counted =
            walk(body_of(container), header, type_of<T>(), StatsWanted::counts);
        const WideValueStats stats =
            walk(body_of(container), header, type_of<T>(), StatsWanted::counts_and_boxes);
        EXPECT_EQ(counted.values, stats.values);
        EXPECT_EQ(counted.counts, stats.counts);
        EXPECT_TRUE(counted.boxes.empty());
        EXPECT_EQ(stats.body_end, end);
        ASSERT_EQ(stats.counts.size(), counts.size());
        ASSERT_EQ(stats.values.size(), counts.size() * sizeof(T));
        EXPECT_EQ(wide_palette_values(body_of(container), header, type_of<T>()), stats.values);
        std::size_t i = 0;
        for (const auto& [value, count] : counts) {
            T got;
            std::memcpy(&got, stats.values.data() + i * sizeof(T), sizeof(T));
            EXPECT_EQ(got, value);
            EXPECT_EQ(stats.counts[i], count) << value;
            const ValueBox& box = stats.boxes[i];
            const ValueBox& want = boxes[value];
            EXPECT_EQ(std::tie(box.top, box.left, box.bottom, box.right),
                      std::tie(want.top, want.left, want.bottom, want.right))
                << value;
            ++i;
        }
    }
}

template <class T>
class WideRoundTrip : public ::testing::Test {};
using WideTypes = ::testing::Types<std::uint16_t, std::uint32_t, std::uint64_t, std::int16_t,
                                   std::int32_t, std::int64_t>;
// Instantiates each TYPED_TEST below once per listed type, with the type available as TypeParam.
TYPED_TEST_SUITE(WideRoundTrip, WideTypes);

TYPED_TEST(WideRoundTrip, ExtremesOneValueAndThinMasks) {
    using T = TypeParam;
    constexpr T lo = std::numeric_limits<T>::min();
    constexpr T hi = std::numeric_limits<T>::max();
    // For unsigned types lo is 0, so this mask has two distinct values there and three for signed
    // types.
    expect_round_trip<T>({lo, hi, 0, hi, 0, lo}, 2, 3);
    expect_round_trip<T>({hi}, 1, 1);
    expect_round_trip<T>(std::vector<T>(40, lo), 5, 8);
    std::vector<T> line(300);
    // Gives four values: lo at multiples of 7, otherwise hi, hi - 1 or hi - 2. Index 8, for
    // example, holds hi - 2.
    for (std::size_t i = 0; i < line.size(); ++i)
        line[i] = static_cast<T>(i % 7 == 0 ? lo : hi - T(i % 3));
    expect_round_trip<T>(line, 1, 300);
    // The same 300 values as a single column, so each row is one pixel wide and nearly all the
    // data lies in row-to-row changes instead of in one long first row.
    expect_round_trip<T>(line, 300, 1);
}

TYPED_TEST(WideRoundTrip, BusyAndRepeatingRows) {
    using T = TypeParam;
    std::mt19937_64 random(7);
    // The last count exceeds what 16 bits can hold, so for the 16-bit types the cast wraps the
    // drawn values around.
    for (const int labels : {2, 40, 100000}) {
        const std::int64_t height = 61;
        const std::int64_t width = 77;
        std::vector<T> pixels(static_cast<std::size_t>(height * width));
        for (std::size_t i = 0; i < pixels.size(); ++i) {
            // The first row has no row above, so the index test must come first. It also guards
            // the read of pixels[i - width] below. Later pixels copy the one above three times in
            // four.
            const bool keep = i >= static_cast<std::size_t>(width) && random() % 4 != 0;
            // Signed types get values around 0.
            const auto offset = std::is_signed_v<T> ? labels / 2 : 0;
            const auto value = static_cast<std::int64_t>(random() % static_cast<unsigned>(labels));
            pixels[i] =
                keep ? pixels[i - static_cast<std::size_t>(width)] : static_cast<T>(value - offset);
        }
        // Stretches of rows that repeat the row above.
        for (std::int64_t r = 20; r < 50; ++r) {
            // The copies run downwards and each reads the row just written, so rows 20 to 49 all
            // end up equal to row 19.
            std::copy_n(pixels.begin() + (r - 1) * width, width, pixels.begin() + r * width);
        }
        expect_round_trip<T>(pixels, height, width);
    }
}

// Row r holds runs of r + 1 values, shifted by r against the row above: the
// decoder writes runs of every length up to 41 values, at every offset, a
// few bytes to a few hundred whatever the width of the values.
TYPED_TEST(WideRoundTrip, RunsOfEveryShortLength) {
    using T = TypeParam;
    const T values[] = {std::numeric_limits<T>::min(), std::numeric_limits<T>::max(), T{5}};
    const std::int64_t height = 41;
    const std::int64_t width = 203;
    std::vector<T> pixels;
    for (std::int64_t r = 0; r < height; ++r) {
        for (std::int64_t c = 0; c < width; ++c) {
            // In row 2 the index is (c + 2) / 3 % 3: column 0 takes the first value, columns 1 to
            // 3 the second, columns 4 to 6 the third. Each row thus opens with a one-pixel run
            // before its full-length runs, and the right edge may cut the last one short.
            pixels.push_back(values[static_cast<std::size_t>((c + r) / (r + 1) % 3)]);
        }
    }
    expect_round_trip<T>(pixels, height, width);
}

// Spans of new values laid over the row above, starting, ending and changing
// value on either side of the 32-column blocks the vector kernels compare,
// in rows narrower and wider than a block, and in rows of more than the 64
// blocks compared before any is scanned, a span open across that edge.
TYPED_TEST(WideRoundTrip, EveryKernelSetWritesTheScalarSetsBytes) {
    using T = TypeParam;
    std::mt19937_64 random(11);
    for (const std::int64_t width : {1, 2, 31, 32, 33, 64, 65, 97, 130, 2048, 2110}) {
        const std::int64_t height = 24;
        const auto w = static_cast<std::size_t>(width);
        std::vector<T> pixels(static_cast<std::size_t>(height) * w);
        for (std::size_t c = 0; c < w; ++c) pixels[c] = static_cast<T>(random() % 3);
        for (std::size_t r = 1; r < static_cast<std::size_t>(height); ++r) {
            std::copy_n(pixels.begin() + static_cast<std::ptrdiff_t>((r - 1) * w), w,
                        pixels.begin() + static_cast<std::ptrdiff_t>(r * w));
            for (int span = 0; span < 3; ++span) {
                // Ends just before, at and after the 64th block's end.
                const bool across = span == 0 && w > 2048;
                const std::size_t start = across ? 2040 + r % 7 : random() % w;
                const std::size_t end =
                    across ? 2047 + r % 3 : std::min(w, start + 1 + random() % 40);
                // Few values, so that spans meet the row above's value too.
                const auto value = static_cast<T>(random() % 4);
                std::fill(pixels.begin() + static_cast<std::ptrdiff_t>(r * w + start),
                          pixels.begin() + static_cast<std::ptrdiff_t>(r * w + end), value);
            }
        }
        const auto bytes = std::span(reinterpret_cast<const std::uint8_t*>(pixels.data()),
                                     pixels.size() * sizeof(T));
        const MaskShape shape{static_cast<std::size_t>(height), w};
        const Bytes expected =
            kScalarKernels.wide_encoder(type_of<T>())(bytes, shape, type_of<T>(), {}, BlockSplit{});
        for (const KernelSet* set : testing::runnable_kernel_sets()) {
            EXPECT_EQ(set->wide_encoder(type_of<T>())(bytes, shape, type_of<T>(), {}, BlockSplit{}),
                      expected)
                << set->name << ", width " << width;
        }
        expect_round_trip<T>(pixels, height, width);
    }
}

// Every region of small masks of a few values, rows that repeat and rows
// that change, against the decoded mask sliced.
TYPED_TEST(WideRoundTrip, EveryRegionIsTheMaskSliced) {
    using T = TypeParam;
    std::mt19937_64 random(5);
    for (const auto& [height, width] :
         std::vector<std::pair<std::size_t, std::size_t>>{{1, 1}, {1, 9}, {7, 1}, {6, 11}}) {
        std::vector<T> pixels(height * width);
        for (std::size_t i = 0; i < pixels.size(); ++i) {
            const bool keep = i >= width && random() % 3 != 0;
            pixels[i] = keep ? pixels[i - width] : static_cast<T>(random() % 4 * 1000);
        }
        const Bytes container = encode_values(pixels, static_cast<std::int64_t>(height),
                                              static_cast<std::int64_t>(width));
        const Header header = header_of(container);
        for (std::size_t top = 0; top < height; ++top) {
            for (std::size_t bottom = top + 1; bottom <= height; ++bottom) {
                for (std::size_t left = 0; left < width; ++left) {
                    for (std::size_t right = left + 1; right <= width; ++right) {
                        std::vector<T> want;
                        for (std::size_t r = top; r < bottom; ++r) {
                            for (std::size_t c = left; c < right; ++c) {
                                want.push_back(pixels[r * width + c]);
                            }
                        }
                        std::vector<T> got(want.size());
                        decode_wide_region(body_of(container), header, type_of<T>(),
                                           {top, left, bottom, right},
                                           std::span(reinterpret_cast<std::uint8_t*>(got.data()),
                                                     got.size() * sizeof(T)));
                        ASSERT_EQ(got, want) << "(" << top << ", " << left << ", " << bottom << ", "
                                             << right << ") of " << height << " x " << width;
                    }
                }
            }
        }
    }
}

TEST(WideContainer, RegionsOutsideTheMaskOrWithoutPixelsAreRefused) {
    const Bytes container = encode_values(std::vector<std::uint32_t>(32, 3), 4, 8);
    const Header header = header_of(container);
    const auto message = [&](const MaskRegion& region) {
        std::vector<std::uint32_t> out(std::min<std::uint64_t>(region_pixel_count(region), 64));
        return error_message([&] {
            decode_wide_region(body_of(container), header, ValueType::u32, region,
                               std::span(reinterpret_cast<std::uint8_t*>(out.data()),
                                         out.size() * sizeof(std::uint32_t)));
        });
    };
    EXPECT_EQ(message({0, 0, 5, 8}),
              "Region (0, 0, 5, 8) reaches outside the mask of shape (4, 8).");
    EXPECT_EQ(message({0, 7, 4, 9}),
              "Region (0, 7, 4, 9) reaches outside the mask of shape (4, 8).");
    EXPECT_EQ(message({1, 2, 1, 5}), "Region (1, 2, 1, 5) is empty.");
    EXPECT_EQ(message({0, 0, 4, 8}), "");
}

// Every set's region decoder checks its region and output itself, for
// every width, as the 8-bit one does: none may trust its caller.
TEST(WideContainer, EverySetsRegionDecoderChecksItsRegionAndOutput) {
    const Bytes container = encode_values(std::vector<std::uint16_t>(32, 3), 4, 8);
    const Header header = header_of(container);
    for (const KernelSet* kernels : testing::runnable_kernel_sets()) {
        for (const ValueType type : {ValueType::u16, ValueType::u32, ValueType::u64}) {
            const auto message = [&](const MaskRegion& region, std::size_t bytes) {
                std::vector<std::uint64_t> out(bytes / 8 + 1);
                return error_message([&] {
                    kernels->wide_region_decoder(type)(
                        body_of(container), header, region,
                        std::span(reinterpret_cast<std::uint8_t*>(out.data()), bytes));
                });
            };
            const std::size_t bytes = value_bytes(type);
            SCOPED_TRACE(std::string(kernels->name) + " " + std::to_string(bytes));
            EXPECT_EQ(message({0, 0, 5, 8}, 40 * bytes),
                      "Region (0, 0, 5, 8) reaches outside the mask of shape (4, 8).");
            EXPECT_EQ(message({0, 0, 2, 2}, 3 * bytes),
                      "Output size does not match the region's size");
            EXPECT_EQ(message({0, 0, 2, 2}, 4 * bytes + 1),
                      "Output size does not match the region's size");
        }
    }
}

TYPED_TEST(WideRoundTrip, AllDistinctValues) {
    using T = TypeParam;
    std::vector<T> pixels(64 * 33);
    for (std::size_t i = 0; i < pixels.size(); ++i) {
        // The largest step down is 2111 * 3 = 6333, which fits in 16 bits, so no two pixels
        // collide even for the narrowest types. Values fall as the index rises, the reverse of
        // palette order.
        pixels[i] = static_cast<T>(std::numeric_limits<T>::max() - static_cast<T>(i * 3));
    }
    expect_round_trip<T>(pixels, 64, 33);
}

// A mask of height x width labels from label(random) (its row 0 and each
// row r with r % 5 != 3; the others repeat the row above, so that tables
// hold row steps and, with a step limit of 1, step-only entries).
template <class T, class Label>
std::vector<T> labels_with_repeated_rows(std::size_t height, std::size_t width, Label label) {
    std::mt19937_64 random(17);
    std::vector<T> pixels(height * width);
    for (std::size_t r = 0; r < height; ++r) {
        for (std::size_t c = 0; c < width; ++c) {
            pixels[r * width + c] =
                r % 5 == 3 ? pixels[(r - 1) * width + c] : static_cast<T>(label(random));
        }
    }
    return pixels;
}

// Palettes gathered each way the encoder has: from a table of every key
// for dense labels spanning more than 16 bits of keys, through a hash for
// sparse ones, and by sorting the runs' values where there are more of them
// than a hash takes, each run's value then read again while packing. Every
// kernel set, one thread or blocks, and any step limit give the same bytes;
// in blocks of 40 rows the hash fills up in a later block than the first.
template <class T>
class WidePalettes : public ::testing::Test {};
using PaletteTypes = ::testing::Types<std::uint32_t, std::int32_t, std::uint64_t, std::int64_t>;
TYPED_TEST_SUITE(WidePalettes, PaletteTypes);

TYPED_TEST(WidePalettes, EveryWayOfGatheringGivesOneContainer) {
    using T = TypeParam;
    // Signed labels straddle 0.
    const std::int64_t centre = std::is_signed_v<T> ? 1 : 0;
    const std::int64_t stride = sizeof(T) == 8 ? std::int64_t{1} << 40 : std::int64_t{1} << 19;
    struct Case {
        const char* name;
        std::size_t height;
        std::size_t width;
        std::vector<T> pixels;
        bool beyond_16_bits;  // more than 2^16 distinct values, not only keys
    };
    const Case cases[] = {
        {"dense labels", 680, 512,
         labels_with_repeated_rows<T>(
             680, 512, [&](auto& r) { return std::int64_t(r() % 66000) - centre * 33000; }),
         false},
        {"sparse labels", 300, 200,
         labels_with_repeated_rows<T>(
             300, 200,
             [&](auto& r) { return (std::int64_t(r() % 3000) - centre * 1500) * stride; }),
         false},
        {"all distinct", 320, 300,
         labels_with_repeated_rows<T>(320, 300, [](auto& r) { return r(); }), true},
    };
    for (const Case& mask : cases) {
        SCOPED_TRACE(mask.name);
        const auto height = static_cast<std::int64_t>(mask.height);
        const auto width = static_cast<std::int64_t>(mask.width);
        expect_round_trip(mask.pixels, height, width);
        const Bytes container = encode_values(mask.pixels, height, width);
        EXPECT_EQ(header_of(container).unique_symbols_count > (1u << 16), mask.beyond_16_bits);
        const auto bytes = std::span(reinterpret_cast<const std::uint8_t*>(mask.pixels.data()),
                                     mask.pixels.size() * sizeof(T));
        const MaskShape shape{mask.height, mask.width};
        for (const KernelSet* set : testing::runnable_kernel_sets()) {
            for (const BlockSplit split : {BlockSplit{1}, BlockSplit{3, 40 * mask.width}}) {
                for (const std::uint64_t step_limit : {~std::uint64_t{0}, std::uint64_t{1}}) {
                    EXPECT_EQ(set->wide_encoder(type_of<T>())(bytes, shape, type_of<T>(),
                                                              {step_limit}, split),
                              container)
                        << set->name << ", " << split.threads << " threads, step limit "
                        << step_limit;
                }
                // Every way forced, whatever the mask would choose.
                for (const PaletteGathering way :
                     {PaletteGathering::hashed, PaletteGathering::sorted}) {
                    EXPECT_EQ(set->wide_encoder(type_of<T>())(bytes, shape, type_of<T>(),
                                                              {~std::uint64_t{0}, way}, split),
                              container)
                        << set->name << ", " << split.threads << " threads, palette way "
                        << static_cast<int>(way);
                }
            }
        }
    }
}

// Where the runs' values are read again while packing, a value that is not
// in the palette, as another thread's write leaves one, is noticed rather
// than packed as some other index (the encoder then encodes a copy).
TEST(WideContainer, ValueChangedBeforePackingIsNoticed) {
    using namespace scalar::wide_encode;
    const MaskShape shape{320, 300};
    std::vector<std::uint64_t> pixels =
        labels_with_repeated_rows<std::uint64_t>(320, 300, [](auto& r) { return r(); });
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(pixels.data());
    std::vector<std::optional<WideRunTable<std::uint64_t>>> tables(1);
    tables[0].emplace(bytes, shape.width, RowRange{0, shape.height}, ~std::uint64_t{0},
                      std::uint64_t{0});
    pixels[100 * shape.width + 7] = 12345;  // a run of its own, of a value met nowhere
    EXPECT_THROW(pack_container<std::uint64_t>(tables, bytes, shape, ValueType::u64, 0,
                                               PaletteGathering::automatic, 1),
                 MaskChanged);
}

// Rows of thousands of changed runs, which the encoder turns into entries a
// slice at a time: runs open across the slices' edges, unchanged stretches
// between them.
TYPED_TEST(WideRoundTrip, RowsOfThousandsOfRuns) {
    using T = TypeParam;
    std::mt19937_64 random(3);
    const std::int64_t height = 6;
    const std::int64_t width = 4099;
    std::vector<T> pixels(static_cast<std::size_t>(height * width));
    for (std::size_t i = 0; i < pixels.size(); ++i) {
        const bool keep = i >= static_cast<std::size_t>(width) && random() % 3 == 0;
        // Looks at the previous pixel in storage order, so a row's first pixel may repeat the last
        // one of the row above. The i > 0 test protects the very first pixel.
        const bool repeat = i > 0 && random() % 3 == 0;
        pixels[i] = keep     ? pixels[i - static_cast<std::size_t>(width)]
                    : repeat ? pixels[i - 1]
                             : static_cast<T>(random() % 5);
    }
    expect_round_trip<T>(pixels, height, width);
}

TEST(WideContainer, MoreValuesThanSixteenBitIndicesHold) {
    constexpr std::int64_t kValues = (1 << 16) + 1;
    std::vector<std::uint32_t> pixels(2 * kValues);
    for (std::size_t i = 0; i < kValues; ++i) {
        pixels[i] = static_cast<std::uint32_t>(i * 5);
        // Fills the second row as the mirror image of the first, so each value occurs exactly
        // twice.
        pixels[pixels.size() - 1 - i] = pixels[i];
    }
    const Bytes container = encode_values(pixels, 2, kValues);
    EXPECT_EQ(header_of(container).unique_symbols_count, kValues);
    // Indices run from 0 to 65536, and 65536 is the first number that needs 17 bits.
    EXPECT_EQ(header_of(container).symbol_bit_width, 17);
    expect_round_trip(pixels, 2, kValues);
}

TEST(WideContainer, LongStretchesOfUnchangedRowsSplitAcrossEntries) {
    // Changes at rows 0, 1, 9 and 40 only, so row steps of 1, 8 and 31.
    std::vector<std::int32_t> pixels(45 * 6, -3);
    for (const std::size_t row : {1u, 9u, 40u}) {
        for (std::size_t r = row; r < 45; ++r)
            pixels[r * 6 + row % 6] = static_cast<std::int32_t>(row);
    }
    const std::int64_t shape[] = {45, 6};
    const auto bytes = std::span(reinterpret_cast<const std::uint8_t*>(pixels.data()),
                                 pixels.size() * sizeof(std::int32_t));
    const Bytes container = encode_values(pixels, 45, 6);
    for (const std::uint64_t step_limit : {1u, 2u, 5u}) {
        EXPECT_EQ(encode_wide_mask_tuned(bytes, ValueType::i32, shape, {step_limit}), container)
            << step_limit;
    }
    expect_round_trip(pixels, 45, 6);
}

TEST(WideContainer, SixteenBitLayoutByteForByte) {
    // Rows 1 1 2 and 1 3 3: the fields of the 8-bit container of the same
    // mask, with 16-bit palette entries after a 28-byte header.
    const std::vector<std::uint16_t> pixels{1, 1, 2, 1, 3, 3};
    EXPECT_EQ(encode_values(pixels, 2, 3),
              hex("6B 76 72 6E 02 02 02 02 03 00 00 00 02 00 00 00 03 00 00 00"
                  " 01 00 00 00 00 00 00 00"
                  " 01 00 02 00 03 00 62 95 02 00 00 00 00 00 00 00"));
    const std::vector<std::int16_t> signed_pixels{1, -1};
    const Bytes container = encode_values(signed_pixels, 1, 2);
    // Byte 20 holds the value type code, which is how a reader tells i16 from u16 when the entries
    // have the same width.
    EXPECT_EQ(container[20], 0x81);
    // The palette in signed order: -1, then 1.
    EXPECT_EQ(Bytes(container.begin() + 28, container.begin() + 32), hex("FF FF 01 00"));
}

TEST(WideContainer, MasksWithoutPixelsAreABareHeader) {
    // A height of 0 needs no pixel data, yet the width of 5 must still survive in the header.
    const Bytes container = encode_values(std::vector<std::uint64_t>{}, 0, 5);
    ASSERT_EQ(container.size(), kWideHeaderSize);
    EXPECT_EQ(container[20], 0x03);
    EXPECT_EQ(header_of(container).mask_width, 5u);
    EXPECT_EQ(header_of(container).unique_symbols_count, 0u);
}

TEST(WideContainer, HeaderWordIsChecked) {
    Bytes container = encode_values(std::vector<std::uint32_t>{7, 8}, 1, 2);
    const Header header = header_of(container);
    container[20] = 0x04;
    EXPECT_EQ(error_message([&] { container_value_type(header, container); }),
              "Data is not a valid korvane file: value type code 0x04 is unknown.");
    container[20] = 0x00;  // no code for 8-bit values: they keep version 1
    EXPECT_NE(error_message([&] { container_value_type(header, container); }), "");
    container[20] = 0x02;
    container[27] = 1;
    EXPECT_EQ(error_message([&] { container_value_type(header, container); }),
              "Data is not a valid korvane file: reserved header bytes 21 to 27 are not zero.");
    EXPECT_EQ(error_message([&] { container_value_type(header, std::span(container).first(20)); }),
              kHeaderMissingMessage);
    // Version 1 readers refuse the container at their version check.
    EXPECT_EQ(error_message([&] { validate_header(header); }),
              "This file was created with a different version of korvane.");
    Header future = header;
    future.version = 4;
    EXPECT_EQ(error_message([&] { validate_any_version_header(future); }),
              "This file was created with a different version of korvane.");
}

TEST(WideContainer, CorruptBodiesAreRefusedNotMisread) {
    std::vector<std::uint16_t> pixels(12 * 9);
    for (std::size_t i = 0; i < pixels.size(); ++i)
        pixels[i] = static_cast<std::uint16_t>(i / 5 * 1000);
    const Bytes container = encode_values(pixels, 12, 9);
    const Header header = header_of(container);
    std::vector<std::uint16_t> out(pixels.size());
    const auto output = std::span(reinterpret_cast<std::uint8_t*>(out.data()), out.size() * 2);
    // Begins after the header, so the palette, the run fields and any padding are damaged while
    // the sizes the decoder is given stay true.
    for (std::size_t at = kWideHeaderSize; at < container.size(); ++at) {
        for (const unsigned flip : {0x01u, 0x10u, 0x80u}) {
            // A fresh copy each time keeps the damage to a single flipped bit.
            Bytes damaged = container;
            damaged[at] = static_cast<std::uint8_t>(damaged[at] ^ flip);
            // Either refused or decoded within bounds (ASan watches).
            error_message(
                [&] { decode_wide_mask(body_of(damaged), header, ValueType::u16, output); });
        }
    }
    // A palette longer than the body, and a palette larger than the mask.
    Header long_palette = header;
    // The mask has 12 * 9 = 108 pixels, so 1000 distinct values are impossible, and their 2-byte
    // entries alone would take 2000 bytes.
    long_palette.unique_symbols_count = 1000;
    EXPECT_NE(error_message([&] { validate_body_capacity(long_palette, container.size() - 20); }),
              "");
    EXPECT_NE(error_message([&] { validate_possible_header(long_palette); }), "");
}

TEST(WideContainer, SealedTrailerFollowsTheFields) {
    const std::vector<std::int64_t> pixels{-5, 5, 5, -5};
    Bytes container = encode_values(pixels, 2, 2);
    seal_container(container);
    const Header header = header_of(container);
    // The container is already sealed, so this view includes the trailer. The returned offset
    // marks where the fields stop and the trailer search can begin.
    const std::size_t end = validate_wide_body(body_of(container), header, ValueType::i64);
    // Trailers are located from byte 20: the header word counts as body.
    EXPECT_TRUE(check_seal(container, kValueTypeWordSize + end, ChecksumPolicy::require));
    // Byte 30 lies within the first 8-byte palette entry, at bytes 28 to 35, so the sealed content
    // changes while the trailer stays intact.
    container[30] ^= 1;
    EXPECT_NE(error_message([&] {
                  check_seal(container, kValueTypeWordSize + end, ChecksumPolicy::require);
              }),
              "");
}

}  // namespace
}  // namespace korvane
