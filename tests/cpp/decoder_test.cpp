#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>

#include "codec/api/decoder.hpp"
#include "codec/generic/decode/row_stream.hpp"
#include "codec/generic/decode/run_walker.hpp"
#include "codec/reference/bit_writer.hpp"
#include "error_message.hpp"
#include "golden_containers.hpp"
#include "test_support.hpp"

namespace korvane {
namespace {

using testing::Bytes;
using testing::Mask;

Header header_of(const Bytes& container) {
    return parse_header(std::span<const std::uint8_t, kHeaderSize>(container.data(), kHeaderSize));
}

// Everything a reader does after the length and header checks.
Bytes decode(const Bytes& container) {
    const Header header = header_of(container);
    const auto body = std::span(container).subspan(kHeaderSize);
    validate_body_capacity(header, body.size());
    Bytes output(pixel_count(header), 0xEE);
    decode_mask(body, header, output);
    return output;
}

std::string decode_error(const Bytes& container) {
    return testing::error_message([&] { decode(container); });
}

// The same checks with no output: the capacity check, then the walk alone.
std::string walk_error(const Bytes& container) {
    return testing::error_message([&] {
        const Header header = header_of(container);
        const auto body = std::span(container).subspan(kHeaderSize);
        validate_body_capacity(header, body.size());
        validate_body(body, header);
    });
}

// Among them the worked examples, one whose last field ends on the body's
// last bit (unpadded_3x2), and sealed ones, whose trailer word is passed over.
TEST(DecodeMask, GoldenContainers) {
    const auto entries = testing::load_golden_containers();
    ASSERT_FALSE(entries.empty());
    for (const auto& entry : entries) {
        EXPECT_EQ(decode(entry.container), entry.mask.pixels) << entry.name;
    }
}

TEST(DecodeMask, IgnoresPaddingAndTrailingWords) {
    const auto golden = testing::golden_container("rows_2x3");
    Bytes container = golden.container;
    // Its fields end at bit 2 of body byte 5: set every padding bit after them.
    container[kHeaderSize + 5] |= 0xFC;
    std::fill(container.begin() + kHeaderSize + 6, container.end(), std::uint8_t{0xFF});
    for (int i = 0; i < 8; ++i) container.push_back(0xFF);
    EXPECT_EQ(decode(container), golden.mask.pixels);
}

// Builds a container from hand-chosen fields, for bodies the encoder would
// never write.
Bytes container(std::uint8_t symbol_bits, std::uint8_t count_bits, std::uint8_t line_bits,
                std::uint32_t palette_size, std::uint32_t height, std::uint32_t width,
                const std::vector<std::pair<std::uint64_t, std::int32_t>>& fields) {
    Header header{kMagic,    kVersion,     symbol_bits, count_bits,
                  line_bits, palette_size, height,      width};
    BitWriter writer{Bytes(kHeaderSize)};
    for (const auto& [value, bits] : fields) writer.add_integer(value, bits);
    Bytes bytes = writer.finish();
    serialize_header(header, std::span<std::uint8_t, kHeaderSize>(bytes.data(), kHeaderSize));
    return bytes;
}

TEST(DecodeMask, SkipsAreRelativeAndZeroLengthRunsMoveOn) {
    // 2 x 6, palette {1, 2}; row 1: run (skip 1, value 2, length 1), then
    // (skip 0, value 2, length 0), then (skip 2, value 1, length 1).
    const Bytes bytes = container(1, 3, 2, 2, 2, 6,
                                  {{1, 8},
                                   {2, 8},
                                   {1, 2},
                                   {0, 1},
                                   {6, 3},
                                   {3, 2},
                                   {1, 3},
                                   {1, 1},
                                   {1, 3},
                                   {0, 3},
                                   {1, 1},
                                   {0, 3},
                                   {2, 3},
                                   {0, 1},
                                   {1, 3}});
    EXPECT_EQ(decode(bytes), (Bytes{1, 1, 1, 1, 1, 1, 1, 2, 1, 1, 1, 1}));
}

TEST(DecodeMask, FieldsCrossWordBoundaries) {
    // 1 x 40: 7 palette bytes leave 8 bits of word 0; a 60-bit run count
    // takes them plus 52 bits of word 1.
    std::vector<std::pair<std::uint64_t, std::int32_t>> fields;
    for (std::uint64_t v = 0; v < 7; ++v) fields.push_back({v, 8});
    fields.push_back({1, 60});
    fields.push_back({6, 3});
    fields.push_back({40, 60});
    EXPECT_EQ(decode(container(3, 60, 60, 7, 1, 40, fields)), Bytes(40, 6));
}

struct CorruptCase {
    const char* name;
    Bytes container;
    const char* fragment;
};

class CorruptBody : public ::testing::TestWithParam<CorruptCase> {};

TEST_P(CorruptBody, IsRefused) {
    const std::string message = decode_error(GetParam().container);
    EXPECT_EQ(message.rfind("Data is corrupt: ", 0), 0u) << message;
    EXPECT_NE(message.find(GetParam().fragment), std::string::npos) << message;
    EXPECT_EQ(walk_error(GetParam().container), message);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CorruptBody,
    ::testing::Values(
        CorruptCase{"empty_body", container(0, 1, 1, 1, 1, 1, {}), "bits of body"},
        CorruptCase{"empty_palette", container(0, 1, 1, 0, 1, 1, {{1, 1}, {1, 1}}),
                    "palette is empty"},
        CorruptCase{"index_out_of_palette",
                    container(1, 1, 1, 1, 1, 1, {{0, 8}, {1, 1}, {1, 1}, {1, 1}}),
                    "palette index 1"},
        CorruptCase{"first_row_short", container(0, 2, 1, 1, 1, 3, {{0, 8}, {1, 1}, {2, 2}}),
                    "cover 2 of its 3"},
        CorruptCase{"first_row_long", container(0, 2, 2, 1, 1, 3, {{0, 8}, {2, 2}, {2, 2}, {2, 2}}),
                    "ends past"},
        CorruptCase{"run_past_first_row", container(0, 3, 1, 1, 1, 3, {{0, 8}, {1, 1}, {4, 3}}),
                    "ends past"},
        CorruptCase{"too_many_runs", container(0, 2, 3, 1, 1, 3, {{0, 8}, {4, 3}}), "4 runs"},
        CorruptCase{"changed_run_past_row",
                    container(0, 2, 1, 1, 2, 3, {{0, 8}, {1, 1}, {3, 2}, {1, 1}, {2, 2}, {2, 2}}),
                    "ends past"},
        CorruptCase{"width_above_64", container(65, 1, 1, 1, 1, 1, {}), "above 64"},
        CorruptCase{"more_rows_than_bits", container(0, 1, 1, 1, 1000, 1, {{0, 8}, {1, 1}, {1, 1}}),
                    "bits of body"},
        CorruptCase{"huge_palette", container(0, 1, 1, 0xFFFFFFFF, 1, 1, {}), "bits of body"},
        CorruptCase{"zero_count_width", container(0, 0, 1, 1, 1, 1, {{0, 8}, {1, 1}}),
                    "run lengths have 0 bits"},
        CorruptCase{"truncated_rows", container(0, 1, 8, 1, 9, 1, {{0, 8}, {1, 8}, {1, 1}}),
                    "bits of body"}),
    [](const auto& test_case) { return std::string(test_case.param.name); });

TEST(DecodeMask, EmptyMasksTouchNothing) {
    for (const auto& [height, width] : {std::pair{0u, 5u}, {7u, 0u}, {0u, 0u}}) {
        const Bytes bytes = container(9, 9, 9, 9, height, width, {});
        EXPECT_EQ(decode(bytes), Bytes{});
    }
}

TEST(DecodeMask, RoundTripsRandomMasks) {
    std::mt19937 random(7);
    for (int trial = 0; trial < 200; ++trial) {
        const Mask mask = testing::random_mask_up_to(random, 40, 130);
        EXPECT_EQ(decode(testing::encode(mask)), mask.pixels) << mask.height << "x" << mask.width;
    }
}

// Large outputs decoded into again are streamed from a row buffer instead
// of built in place; both ways must give the same pixels and stay inside
// the output.
TEST(DecodeMask, StreamedRowsMatchRowsBuiltInPlace) {
    std::mt19937 random(3);
    for (const auto& [height, width] : {std::pair<std::int64_t, std::int64_t>{300, 1027},
                                        {2000, 1},
                                        {40, 17},
                                        {1, 5000},
                                        {3, 64}}) {
        // Short changed runs between stretches kept from the row above.
        const Mask mask = testing::random_mask(random, height, width, {5, 0.0, 2.0 / 3, 0.0});
        const Bytes container = testing::encode(mask);
        const Header header = header_of(container);
        const auto body = std::span(container).subspan(kHeaderSize);
        Bytes streamed(mask.pixels.size() + 1, 0xEE);  // the byte past the output must stay
        decode_mask_streamed(body, header, std::span(streamed).first(mask.pixels.size()));
        EXPECT_TRUE(std::equal(mask.pixels.begin(), mask.pixels.end(), streamed.begin()))
            << height << "x" << width;
        EXPECT_EQ(streamed.back(), 0xEE);
    }
}

// Each kernel set's streaming row copy writes exactly what a plain copy
// writes, at every alignment of the destination.
TEST(RowStream, EveryKernelSetMatchesScalar) {
    Bytes source(200);
    for (std::size_t i = 0; i < source.size(); ++i)
        source[i] = static_cast<std::uint8_t>(i * 7 + 1);
    for (const KernelHooks* set : testing::runnable_kernel_hooks()) {
        for (std::size_t offset = 0; offset < 40; ++offset) {
            for (std::size_t size = 0; size <= 130; ++size) {
                alignas(32) std::uint8_t plain[256];
                alignas(32) std::uint8_t streamed[256];
                std::fill(std::begin(plain), std::end(plain), std::uint8_t{0xEE});
                std::fill(std::begin(streamed), std::end(streamed), std::uint8_t{0xEE});
                row_stream::copy_row(plain + offset, source.data(), size);
                set->stream_row(streamed + offset, source.data(), size);
                ASSERT_TRUE(std::equal(std::begin(plain), std::end(plain), std::begin(streamed)))
                    << set->name << " offset " << offset << " size " << size;
            }
        }
    }
}

}  // namespace
}  // namespace korvane
