// The metadata section: found from the end in every version, checked
// against the body's end by the readers that walk it, covered by the
// checksum, and its damage refused rather than half read.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "codec/api/container.hpp"
#include "codec/api/metadata_section.hpp"
#include "error_message.hpp"

namespace korvane {
namespace {

using testing::error_message;
using Bytes = std::vector<std::uint8_t>;

// The six zero bytes that bring it to a multiple of eight give the padding test something to
// damage; a length divisible by eight would leave no padding to check.
const std::string kContent = R"({"format":1,"names":{"7":"seven"}})";  // 34 bytes: padded

// Borrows the storage of kContent, which lives for the whole program, so options holding this view
// stay valid after the call returns.
std::span<const std::uint8_t> content_bytes() {
    return {reinterpret_cast<const std::uint8_t*>(kContent.data()), kContent.size()};
}

// A 3 x 4 mask in each version: 8-bit, 16-bit and compact.
struct Kind {
    // Becomes part of the generated test names, so it must be unique and made of letters, digits
    // and underscores.
    const char* name;
    ValueType type;
    bool compact;
};
// Version 1 must stay first, because the tests that need a version-1 container take kKinds[0].
const Kind kKinds[] = {
    {"v1", ValueType::u8, false}, {"v2", ValueType::u16, false}, {"v3", ValueType::u8, true}};

// Lays out the twelve pixels as raw bytes, low byte first with a zero high byte for u16: 7 becomes
// 07 00, so the mask takes 12 bytes as u8 and 24 as u16. Values must stay below 256, since the
// cast keeps only the low byte.
Bytes pixels_of(ValueType type) {
    const std::vector<std::uint16_t> values = {0, 0, 7, 7, 0, 7, 7, 3, 3, 3, 3, 3};
    Bytes bytes;
    for (const std::uint16_t v : values) {
        bytes.push_back(static_cast<std::uint8_t>(v));
        if (type == ValueType::u16) bytes.push_back(0);
    }
    return bytes;
}

// Without with_section the metadata option stays unset, which is not the same as setting it to an
// empty span: unset writes no section, empty writes one without content.
Bytes encode(const Kind& kind, bool checksum, bool with_section) {
    container::EncodeOptions options{.compact = kind.compact, .checksum = checksum};
    if (with_section) options.metadata = content_bytes();
    return container::encode(pixels_of(kind.type), kind.type, MaskShape{3, 4}, options);
}

ContainerHead head_of(const Bytes& container) {
    return container::validate_head(container, container::Versions::all);
}

// With with_content false the section is located without its padding being checked, as the padding
// test below relies on.
std::optional<container::MetadataSection> find(const Bytes& container, bool with_content = true) {
    return container::find_section(head_of(container), container::MemoryBytes(container),
                                   with_content);
}

// What decoding says, "" when it decodes.
std::string decode_error(const Bytes& container,
                         ChecksumPolicy policy = ChecksumPolicy::verify_if_present) {
    // The head is parsed inside the lambda too, so a refusal of the header would also come back as
    // a message instead of escaping the test.
    return error_message([&] {
        const ContainerHead head = head_of(container);
        // The output must hold the whole decoded mask in bytes: 12 pixels of two bytes need 24 for
        // the u16 kind.
        Bytes out(pixel_count(head.header) * value_bytes(head.value_type));
        container::decode(container, head, out, policy);
    });
}

class Section : public ::testing::TestWithParam<Kind> {};

TEST_P(Section, SitsBetweenTheBodyAndTheTrailer) {
    const Kind kind = GetParam();
    for (const bool sealed : {false, true}) {
        // Encoded without section or trailer in both rounds, so its size marks where the body ends
        // and the section must start.
        const Bytes plain = encode(kind, false, false);
        const Bytes container = encode(kind, sealed, true);
        // Head word, content padded to 40 bytes, footer, then the trailer.
        ASSERT_EQ(container.size(), plain.size() + 8 + 40 + 8 + (sealed ? 8 : 0));
        // Adding a section or a trailer must leave the header and body bytes as they were.
        EXPECT_TRUE(std::equal(plain.begin(), plain.end(), container.begin()));
        const auto section = find(container);
        ASSERT_TRUE(section);
        EXPECT_EQ(section->start, plain.size());
        // 8 bytes of head word, 40 of padded content and 8 of footer make 56; the trailer, when
        // there is one, lies beyond this end.
        EXPECT_EQ(section->end, plain.size() + 56);
        EXPECT_EQ(std::string(section->content.begin(), section->content.end()), kContent);
        // verify returns whether there was a checksum to compare, so an unsealed container gives
        // false without being an error.
        EXPECT_EQ(
            container::verify(container, head_of(container), ChecksumPolicy::verify_if_present),
            sealed);
        EXPECT_EQ(decode_error(container), "");
        EXPECT_FALSE(find(encode(kind, sealed, false)));
    }
}

TEST_P(Section, OfEmptyContentIsTwoWords) {
    const Kind kind = GetParam();
    container::EncodeOptions options{.compact = kind.compact, .checksum = true};
    // Assigning an empty span still sets the option, which asks for a section with no content
    // rather than for none.
    options.metadata = std::span<const std::uint8_t>();
    const Bytes container =
        container::encode(pixels_of(kind.type), kind.type, MaskShape{3, 4}, options);
    const auto section = find(container);
    ASSERT_TRUE(section);
    // The head word and the footer, 8 bytes each, with no content word between them.
    EXPECT_EQ(section->end - section->start, 16u);
    EXPECT_TRUE(section->content.empty());
    EXPECT_EQ(decode_error(container), "");
}

TEST_P(Section, TheChecksumCoversIt) {
    Bytes container = encode(GetParam(), true, true);
    const auto section = find(container);
    // The content starts 8 bytes after the section's start, past the head word, so this is its
    // fifth byte: the r of format becomes s. Lengths, tags and padding stay intact, which leaves
    // the checksum as the one thing that can notice.
    container[section->start + 12] ^= 0x01;  // a byte of the content
    EXPECT_EQ(decode_error(container),
              "Data is corrupt: the checksum does not match the contents.");
    EXPECT_EQ(decode_error(container, ChecksumPolicy::ignore), "");
}

// The container here is sealed but has no section, so its size already counts a trailer. The bound
// worked out from the head alone must still leave room for the largest section and one more word,
// or a reader fetching that many bytes could cut a valid container short.
TEST_P(Section, LeavesTheReadBoundRoomForTheLargest) {
    const Bytes container = encode(GetParam(), true, false);
    const ContainerHead head = head_of(container);
    EXPECT_GE(container::read_bound(head), container.size() + container::kSectionMostBytes + 8);
}

INSTANTIATE_TEST_SUITE_P(Versions, Section, ::testing::ValuesIn(kKinds),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

// Damage to a sealed or unsealed section, by version.
struct Damage {
    const char* name;
    bool sealed;
    // Receives the section as found before the damage, so its offsets describe the intact
    // container even while the bytes are being changed.
    std::function<void(Bytes&, const container::MetadataSection&)> apply;
    // Compared as a whole, so it also pins which check reports the damage when several could.
    std::string message;
};

// Inserting or resizing can invalidate iterators, so positions are kept as offsets and turned into
// iterators just before use.
Bytes::iterator at(Bytes& bytes, std::uint64_t offset) {
    return bytes.begin() + static_cast<std::ptrdiff_t>(offset);
}

// Overwrites the four length bytes at the start of a head word or footer, lowest byte first, and
// leaves the tag in the next four alone: 4096 is written as 00 10 00 00. The offset must leave
// four bytes inside the container.
void set_length(Bytes& bytes, std::uint64_t offset, std::uint32_t length) {
    for (unsigned i = 0; i < 4; ++i)
        bytes[offset + i] = static_cast<std::uint8_t>(length >> (8 * i));
}

// Must be defined before kDamages, which copies it while being initialized; within one source file
// such objects are initialized in order of definition.
const std::string kDisagree =
    "Data is corrupt: the metadata section's footer disagrees with its head.";

// The sealed entries keep their old checksum, so their messages also show that the structure is
// checked before the checksum is compared. Changing the head's length from 34 to 35 still pads to
// 40 bytes, so it is the footer's copy that gives it away.
const Damage kDamages[] = {
    {"head_tag_flipped", false, [](Bytes& b, const auto& s) { b[s.start + 5] ^= 0x04; }, kDisagree},
    {"head_length_changed", true, [](Bytes& b, const auto& s) { b[s.start] ^= 0x01; }, kDisagree},
    {"footer_tag_flipped", false, [](Bytes& b, const auto& s) { b[s.end - 1] ^= 0x10; },
     "Data is corrupt: the metadata section's footer is damaged."},
    {"footer_tag_flipped_before_trailer", true,
     [](Bytes& b, const auto& s) { b[s.end - 3] ^= 0x21; },
     "Data is corrupt: the metadata section's footer is damaged."},
    {"footer_zeroed", false,
     [](Bytes& b, const auto& s) { std::fill(at(b, s.end - 8), at(b, s.end), 0); },
     "Data is corrupt: the metadata section is damaged."},
    {"trailer_tag_flipped", true, [](Bytes& b, const auto&) { b.back() ^= 0x02; },
     "Data is corrupt: the checksum trailer is damaged."},
    {"both_lengths_past_the_limit", false,
     [](Bytes& b, const auto& s) {
         // Head and footer get the same length so that they still agree and the limit itself has
         // to refuse it.
         set_length(b, s.start, container::kMetadataMostBytes + 1);
         set_length(b, s.end - 8, container::kMetadataMostBytes + 1);
     },
     "Data is corrupt: the metadata section of 16777217 bytes is above its limit of 16777216."},
    {"both_lengths_past_the_header", true,
     [](Bytes& b, const auto& s) {
         // Again both copies agree, and 4096 is within the limit, but a section that long cannot
         // fit between the header and the footer.
         set_length(b, s.start, 4096);
         set_length(b, s.end - 8, 4096);
     },
     "Data is corrupt: the metadata section reaches back past the header."},
    {"footer_cut_off", false, [](Bytes& b, const auto& s) { b.resize(s.end - 8); },
     "Data is corrupt: the metadata section reaches past the end of the container."},
    {"words_appended", false, [](Bytes& b, const auto&) { b.resize(b.size() + 16, 0); },
     "Data is corrupt: data follows the metadata section."},
    {"words_after_the_trailer", true, [](Bytes& b, const auto&) { b.resize(b.size() + 8, 0); },
     "Data is corrupt: data follows the metadata section."},
    {"a_word_before_it", false, [](Bytes& b, const auto& s) { b.insert(at(b, s.start), 8, 0); },
     "Data is corrupt: the metadata section does not follow the body."},
};

// Runs the product of both tables: three kinds times twelve damages make 36 cases.
class SectionDamage : public ::testing::TestWithParam<std::tuple<Kind, Damage>> {};

TEST_P(SectionDamage, IsRefusedByEveryReaderThatChecks) {
    const auto& [kind, damage] = GetParam();
    Bytes container = encode(kind, damage.sealed, true);
    // find must run on the intact container, since most of these damages would make it fail or
    // give other offsets.
    damage.apply(container, *find(container));
    EXPECT_EQ(decode_error(container), damage.message);
    EXPECT_EQ(error_message([&] {
                  container::verify(container, head_of(container),
                                    ChecksumPolicy::verify_if_present);
              }),
              damage.message);
    // Readers that ignore what follows the body still decode it.
    EXPECT_EQ(decode_error(container, ChecksumPolicy::ignore), "");
}

INSTANTIATE_TEST_SUITE_P(Versions, SectionDamage,
                         ::testing::Combine(::testing::ValuesIn(kKinds),
                                            ::testing::ValuesIn(kDamages)),
                         [](const auto& param_info) {
                             // Joins both names, as in v1_footer_zeroed, which keeps the 36 names
                             // distinct.
                             return std::string(std::get<0>(param_info.param).name) + "_" +
                                    std::get<1>(param_info.param).name;
                         });

TEST(SectionFromTheEnd, RefusesNonZeroPaddingOfTheContent) {
    Bytes container = encode(kKinds[0], false, true);
    const auto section = find(container);
    // Content fills 34 of the 40 bytes before the footer, so the byte just ahead of the footer is
    // the last of six padding bytes.
    container[section->end - 9] = ' ';  // the last content word's padding
    EXPECT_EQ(error_message([&] { find(container); }),
              "Data is corrupt: the metadata section's padding is not zero.");
    EXPECT_EQ(error_message([&] { find(container, false); }), "");
}

TEST(SectionFromTheEnd, ALastBodyWordNearTheFooterTagIsNoSection) {
    // A version-1 container whose unsealed tail happens to look like a
    // damaged footer, with no head word to confirm it, has no section.
    Bytes container = encode(kKinds[0], false, false);
    // Leaves a zero length in the first half of the added word, with the tag, one bit off, in the
    // second half.
    container.resize(container.size() + 8, 0);
    std::copy(container::kSectionFootTag.begin(), container::kSectionFootTag.end(),
              container.end() - 4);
    container.back() ^= 0x01;
    EXPECT_FALSE(find(container));
    EXPECT_EQ(decode_error(container), "");
}

TEST(SectionFromTheEnd, ABodyWordEndingInTheFooterTagDoesNotStopTheDecoders) {
    // A 1 x 1 mask's fields take 10 bits of the body's one word; readers
    // ignore the padding, here the footer's tag, sealed and not.
    for (const bool sealed : {false, true}) {
        Bytes container = container::encode(Bytes{9}, ValueType::u8, MaskShape{1, 1}, {});
        std::copy(container::kSectionFootTag.begin(), container::kSectionFootTag.end(),
                  container.end() - 4);
        // Sealed after the tag is written, so the checksum covers the changed word and
        // verification can succeed.
        if (sealed) seal_container(container);
        EXPECT_EQ(decode_error(container), "");
        EXPECT_EQ(
            container::verify(container, head_of(container), ChecksumPolicy::verify_if_present),
            sealed);
    }
}

// With five differing bits between tags, one with two bits flipped is still at least three away
// from the others, so a slightly damaged tag can be told from a different one.
TEST(SectionTags, LieFarFromEachOtherAndFromTheTrailer) {
    const auto distance = [](const std::array<std::uint8_t, 4>& a,
                             const std::array<std::uint8_t, 4>& b) {
        return tag_bit_distance(std::span<const std::uint8_t, 4>(a), b);
    };
    EXPECT_GE(distance(container::kSectionHeadTag, kTrailerTag), 5);
    EXPECT_GE(distance(container::kSectionFootTag, kTrailerTag), 5);
    EXPECT_GE(distance(container::kSectionHeadTag, container::kSectionFootTag), 5);
}

TEST(SectionWriting, RefusesContentAboveTheLimit) {
    // Must outlive the encode call, because the option holds a view of these bytes and not a copy.
    const Bytes content(container::kMetadataMostBytes + 1, ' ');
    container::EncodeOptions options;
    options.metadata = content;
    EXPECT_EQ(
        error_message([&] {
            container::encode(pixels_of(ValueType::u8), ValueType::u8, MaskShape{3, 4}, options);
        }),
        "Metadata of 16777217 bytes is above the limit of 16777216 bytes");
}

}  // namespace
}  // namespace korvane
