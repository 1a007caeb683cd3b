// Damaged and hostile compact bodies: every reader either decodes them or
// refuses them as corrupt data, never reading or writing outside its
// buffers (run under the sanitized build) and never throwing anything else.
#include <gtest/gtest.h>

#include <random>

#include "codec/compact/body_layout.hpp"
#include "codec/compact/compact_body.hpp"
#include "codec/format/corrupt_data.hpp"
#include "compact_masks.hpp"
#include "error_message.hpp"

namespace korvane::testing {
namespace {

using compact::CompactShape;
using Body = std::vector<std::uint8_t>;

// rfind with position 0 can match at the start alone, so this asks whether the message begins with
// the prefix. The empty message of a successful read does not.
bool is_corrupt(const std::string& message) { return message.rfind(kCorruptPrefix, 0) == 0; }

// Runs every reader on `body`; returns the messages of those that refused
// it ("" for one that decoded it).
std::vector<std::string> read_every_way(const Body& body, const CompactShape& shape) {
    const std::size_t bytes = value_bytes(shape.type);
    std::vector<std::string> messages;
    std::vector<std::uint8_t> out(std::size_t{shape.height} * shape.width * bytes);
    // The order of the readers matters: expect_corrupt leaves out the last message, so the palette
    // reader must stay at the end.
    messages.push_back(error_message([&] { compact::decode_compact(body, shape, out, 2); }));
    messages.push_back(error_message([&] { compact::validate_compact(body, shape); }));
    messages.push_back(error_message([&] {
        compact::walk_compact_rows(body, shape, [&](const compact::CompactRow& row) {
            ASSERT_EQ(row.starts.size(), row.values.size());
        });
    }));
    // Without pixels there is no region to ask for, and the list has four messages instead of
    // five. Otherwise the region runs from half the height and a third of the width to the far
    // corner, and is never empty: height / 2 is below height even for one row.
    if (shape.height > 0 && shape.width > 0) {
        const MaskRegion region{shape.height / 2, shape.width / 3, shape.height, shape.width};
        std::vector<std::uint8_t> part(region_pixel_count(region) * bytes);
        messages.push_back(
            error_message([&] { compact::decode_compact_region(body, shape, region, part); }));
    }
    messages.push_back(error_message([&] { compact::compact_palette_values(body, shape); }));
    return messages;
}

// A damaged body may still decode, to whatever pixels it now describes, so the output is not
// looked at. What counts is that a refusal carries the corrupt-data message.
void expect_decoded_or_corrupt(const Body& body, const CompactShape& shape) {
    for (const std::string& message : read_every_way(body, shape)) {
        if (!message.empty()) {
            EXPECT_PRED1(is_corrupt, message);
        }
    }
}

// The readers that read the streams all refuse it as corrupt.
void expect_corrupt(const Body& body, const CompactShape& shape) {
    // The last message belongs to compact_palette_values, which can succeed on a body whose
    // streams are broken. With five messages, readers 0 to 3 are checked.
    const auto messages = read_every_way(body, shape);
    for (std::size_t reader = 0; reader + 1 < messages.size(); ++reader) {
        EXPECT_PRED1(is_corrupt, messages[reader]) << "reader " << reader;
    }
}

struct Encoded {
    TypedMask mask;
    compact::CompactBody body;
    CompactShape shape;
};

// The shape is worked out before the mask is moved into the result, since it is read from the
// mask.
Encoded encoded(TypedMask mask) {
    auto body = compact::encode_compact(mask.pixels, mask.type, mask.height, mask.width);
    const CompactShape shape = shape_of(mask, body.palette_size);
    return {std::move(mask), std::move(body), shape};
}

// BrokenLayoutFields writes out the size 37 * 45 again and relies on 16-bit values, so both must
// change together.
Encoded small_cells() {
    return encoded(typed_mask(37, 45, ValueType::u16, cell_labels(37, 45, 9, 5, 3, 21)));
}

// The body laid out again after `change` edits its layout (palette keys
// from the stored ranges).
template <class Change>
Body rewritten(const Encoded& source, Change&& change) {
    // The layout's streams are views into the source's bytes, so `source` has to outlive this
    // call. Writing the layout out again lets a test break one thing while the rest of the body
    // still parses.
    compact::BodyLayout layout = compact::read_body(source.body.bytes, source.shape);
    std::vector<std::uint64_t> keys;
    // Ranges are spelled out value by value: a range with first 5 and count 3 gives the keys 5, 6,
    // 7.
    for (const auto& range : layout.palette) {
        for (std::uint64_t offset = 0; offset < range.count; ++offset)
            keys.push_back(range.first + offset);
    }
    change(layout, keys);
    Body body;
    compact::write_body(layout, keys, body);
    return body;
}

TEST(CompactHostile, EveryTruncationIsCorrupt) {
    const Encoded source = small_cells();
    // Starts at length 0: an empty body is corrupt too as long as the shape has pixels.
    for (std::size_t length = 0; length < source.body.bytes.size(); ++length) {
        const Body cut(source.body.bytes.begin(),
                       source.body.bytes.begin() + static_cast<std::ptrdiff_t>(length));
        expect_corrupt(cut, source.shape);
    }
}

TEST(CompactHostile, FlippedBytesDecodeOrAreCorrupt) {
    for (const Encoded& source :
         {small_cells(), encoded(typed_mask(20, 30, ValueType::u8, diagonal_bands(20, 30, 3, 4))),
          encoded(typed_mask(9, 40, ValueType::i64, noise_labels(9, 40, 300, 7, 22)))}) {
        for (std::size_t at = 0; at < source.body.bytes.size(); ++at) {
            // The first three values flip one bit, the lowest, the fifth and the highest; 0xFF
            // flips all eight.
            for (const unsigned flip : {0x01u, 0x10u, 0x80u, 0xFFu}) {
                Body body = source.body.bytes;
                body[at] = static_cast<std::uint8_t>(body[at] ^ flip);
                expect_decoded_or_corrupt(body, source.shape);
            }
        }
    }
}

TEST(CompactHostile, RandomBodiesDecodeOrAreCorrupt) {
    std::mt19937 random(23);
    for (int trial = 0; trial < 3000; ++trial) {
        // Sizes are 0 to 96 bytes in steps of 8, as the encoder's bodies are whole 8-byte words.
        const auto size = 8 * std::uniform_int_distribution<std::size_t>(0, 12)(random);
        Body body(size);
        // Odd trials draw full bytes. Even trials draw 0 to 3, which leaves clear the bits of the
        // first byte by which BrokenLayoutFields names an unknown context set or mode, so these
        // bodies can get further into the readers.
        for (auto& byte : body)
            byte = static_cast<std::uint8_t>(random() & (trial % 2 ? 0xFF : 0x03));
        const auto height = static_cast<std::uint32_t>(1 + random() % 20);
        const auto width = static_cast<std::uint32_t>(1 + random() % 20);
        expect_decoded_or_corrupt(body, {height, width, ValueType::u32, 1 + random() % 6});
    }
}

TEST(CompactHostile, TableThatDoesNotSumToItsTotal) {
    const Encoded source = small_cells();
    const Body body = rewritten(source, [](compact::BodyLayout& layout, auto&) {
        auto& edges =
            layout
                .tables[compact::kEdgeTable +
                        compact::edge_context(layout.context_set, compact::kNoAboveHistory)]
                .frequency;
        // Two entries grow by half of kScale each, so the sum leaves its total while the streams
        // stay as they were.
        edges[0] = static_cast<std::uint16_t>(edges[0] + compact::kScale / 2);
        edges[1] = static_cast<std::uint16_t>(edges[1] + compact::kScale / 2);
    });
    EXPECT_EQ(error_message([&] { compact::validate_compact(body, source.shape); }),
              "Data is corrupt: a table does not sum to its total.");
}

TEST(CompactHostile, StateOutOfRange) {
    const Encoded source = small_cells();
    Body body = source.body.bytes;
    const auto layout = compact::read_body(body, source.shape);
    // The stream is a view into `body`, so the difference of the pointers is its offset there. Its
    // first 4 bytes are then overwritten in place; the body is not resized, which would leave the
    // view dangling.
    const auto at = static_cast<std::size_t>(layout.streams[0].data() - body.data());
    std::fill_n(body.begin() + static_cast<std::ptrdiff_t>(at), 4, 0);
    EXPECT_EQ(error_message([&] { compact::validate_compact(body, source.shape); }),
              "Data is corrupt: a coder state lies out of range.");
}

TEST(CompactHostile, StreamThatEndsEarlyOrRunsOn) {
    const Encoded source = small_cells();
    // Two changes cut the stream short by 2 and by 8 bytes, and the last takes in 2 bytes beyond
    // its end.
    for (const std::ptrdiff_t change : {-2, -8, 2}) {
        Body longer = source.body.bytes;  // a stream can only run on into bytes that exist
        longer.resize(longer.size() + 8, 0);
        const Body body = rewritten(source, [&](compact::BodyLayout& layout, auto&) {
            const auto stream = layout.streams[0];
            // Finds the same offset in the longer copy, which holds the same bytes up to its 8
            // added zeros. The other streams still point into the source, and both live until the
            // body is written.
            const auto* start = longer.data() + (stream.data() - source.body.bytes.data());
            layout.streams[0] = {start, static_cast<std::size_t>(
                                            static_cast<std::ptrdiff_t>(stream.size()) + change)};
        });
        expect_corrupt(body, source.shape);
    }
}

TEST(CompactHostile, EscapeBeyondThePalette) {
    // Over 255 values, so escapes are coded as numbers that can name any index.
    const Encoded source =
        encoded(typed_mask(40, 40, ValueType::u32, noise_labels(40, 40, 600, 1, 24)));
    // Guards the premise: with a palette at or below the limit, the body would not use the escapes
    // this case is about.
    ASSERT_GT(source.shape.palette_size, compact::kDirectEscapeLimit);
    const Body body = rewritten(
        source, [](compact::BodyLayout&, std::vector<std::uint64_t>& keys) { keys.pop_back(); });
    // The palette loses its last key, and the shape's count drops with it so that the sizes still
    // agree. The streams still name the old last index, now one past the end.
    CompactShape shape = source.shape;
    --shape.palette_size;
    EXPECT_EQ(error_message([&] { compact::validate_compact(body, shape); }),
              "Data is corrupt: an escaped value lies beyond the palette.");
}

TEST(CompactHostile, EdgesBeyondTheRow) {
    // Read as a narrower mask, the edges near the right lie past its rows.
    const Encoded source = encoded(typed_mask(30, 64, ValueType::u8, diagonal_bands(30, 64, 4, 5)));
    // Height, type and palette size stay the same, so the layout still fits the shape and the
    // edges themselves have to be refused.
    for (const std::uint32_t width : {60u, 33u, 2u, 1u}) {
        CompactShape shape = source.shape;
        shape.width = width;
        expect_corrupt(source.body.bytes, shape);
    }
}

TEST(CompactHostile, BrokenLayoutFields) {
    const Encoded source = small_cells();
    struct Broken {
        std::string message;
        std::function<void(Body&, CompactShape&)> change;
    };
    // Each case starts from a fresh copy of the body and shape. The first byte holds several
    // fields: 7 breaks the escape mode, 0x30 the context set, and 0x80 is added to what is there
    // to break the mode. The second byte is the blocks' row count.
    const Broken cases[] = {
        {"the body names an unknown escape mode", [](Body& body, CompactShape&) { body[0] = 7; }},
        {"the body names an unknown context set",
         [](Body& body, CompactShape&) { body[0] = 0x30; }},
        {"the body names an unknown mode", [](Body& body, CompactShape&) { body[0] |= 0x80; }},
        {"the body's blocks have no rows", [](Body& body, CompactShape&) { body[1] = 0; }},
        {"the palette does not match its size",
         [](Body&, CompactShape& shape) { ++shape.palette_size; }},
        {"the palette holds more values than the mask has pixels",
         [](Body&, CompactShape& shape) { shape.palette_size = 37 * 45 + 1; }},
        {"the body's padding is not zero", [](Body& body, CompactShape&) { body.back() = 1; }},
        {"a mask without pixels has a body", [](Body&, CompactShape& shape) { shape.width = 0; }},
        {"the palette holds more than 2^32 - 1 values",
         [](Body&, CompactShape& shape) {
             // 2^20 * 2^20 = 2^40 pixels are more than the 2^32 palette values, so the rule that a
             // palette may not outnumber the pixels is met. Just validate_compact runs here, as it
             // needs no buffer for the pixels.
             shape.height = shape.width = 1u << 20;
             shape.palette_size = std::uint64_t{1} << 32;
         }},
        {"the body does not end after its last block",
         [](Body& body, CompactShape&) { body.insert(body.end(), 8, 0); }},
    };
    for (const Broken& broken : cases) {
        Body body = source.body.bytes;
        CompactShape shape = source.shape;
        broken.change(body, shape);
        EXPECT_EQ(error_message([&] { compact::validate_compact(body, shape); }),
                  "Data is corrupt: " + broken.message + ".");
    }
    // A palette value past its type: 65536 in a 16-bit mask.
    const Body past_type = rewritten(
        source,
        [](compact::BodyLayout&, std::vector<std::uint64_t>& keys) { keys.back() = 65536; });
    // The last key is the largest, so raising it keeps the order and the count intact and breaks
    // the type's range alone, whose top is 65535.
    EXPECT_EQ(error_message([&] { compact::validate_compact(past_type, source.shape); }),
              "Data is corrupt: the palette's values exceed their type.");
}

}  // namespace
}  // namespace korvane::testing
