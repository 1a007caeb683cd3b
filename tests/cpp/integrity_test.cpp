/*
 * Checks the sealing of containers, which appends an eight-byte trailer: a checksum, then a tag.
 * The tests get the offset where the fields end from fields_end, then hand it with the whole
 * container to is_sealed, looks_like_trailer and check_seal. The last has three outcomes here:
 * true for a verified seal, false when there is none or it is to be ignored, and an exception for
 * damage or for a required seal that is absent. Damaged copies reuse an offset taken from an
 * intact container.
 */
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "codec/api/decoder.hpp"
#include "codec/format/crc32c.hpp"
#include "codec/format/header.hpp"
#include "codec/format/integrity.hpp"
#include "error_message.hpp"
#include "golden_containers.hpp"

namespace korvane {
namespace {

using testing::Bytes;
using testing::error_message;
using testing::golden_container;

// What a reader knows once it has walked the body: where the fields end.
std::size_t fields_end(const Bytes& container) {
    const Header header = parse_header(std::span(container).first<kHeaderSize>());
    return validate_body(std::span(container).subspan(kHeaderSize), header);
}

TEST(Seal, AppendsTheChecksumOfEverythingBeforeIt) {
    for (const auto& entry : testing::load_golden_containers()) {
        if (entry.sealed) continue;
        Bytes sealed = entry.container;
        seal_container(sealed);
        ASSERT_EQ(sealed.size(), entry.container.size() + kTrailerSize) << entry.name;
        EXPECT_EQ(Bytes(sealed.begin(), sealed.end() - kTrailerSize), entry.container);
        const std::uint32_t crc = crc32c(entry.container);
        EXPECT_EQ(sealed[sealed.size() - 8], crc & 0xFFu) << "little-endian";
        EXPECT_EQ(sealed[sealed.size() - 5], crc >> 24);
        EXPECT_EQ(Bytes(sealed.end() - 4, sealed.end()),
                  Bytes(kTrailerTag.begin(), kTrailerTag.end()));
    }
}

TEST(Seal, GoldenSealedContainersVerify) {
    for (const auto& entry : testing::load_golden_containers()) {
        if (!entry.sealed) continue;
        const std::size_t end = fields_end(entry.container);
        EXPECT_TRUE(is_sealed(entry.container, end)) << entry.name;
        for (const auto policy : {ChecksumPolicy::verify_if_present, ChecksumPolicy::require}) {
            EXPECT_TRUE(check_seal(entry.container, end, policy)) << entry.name;
        }
        // The result means verified, not present: a good seal that is ignored still gives false.
        EXPECT_FALSE(check_seal(entry.container, end, ChecksumPolicy::ignore));
    }
}

TEST(Seal, EveryFlippedBitIsCaught) {
    const Bytes sealed = golden_container("rows_2x3_sealed").container;
    // Taken from the intact bytes, since a flipped bit in the header or body could stop them from
    // parsing.
    const std::size_t end = fields_end(sealed);
    // The tag's own bits are left out, since damage there gives a different message. Bit 13, for
    // example, is byte 1 with mask 0x20.
    for (std::size_t bit = 0; bit < 8 * (sealed.size() - kTrailerTag.size()); ++bit) {
        Bytes damaged = sealed;
        damaged[bit / 8] ^= static_cast<std::uint8_t>(1u << (bit % 8));
        const auto check = [&] { check_seal(damaged, end, ChecksumPolicy::verify_if_present); };
        EXPECT_EQ(error_message(check),
                  "Data is corrupt: the checksum does not match the contents.")
            << "bit " << bit;
    }
}

TEST(Seal, ContainersWithoutATagLikeWordAreUnsealed) {
    const Bytes plain = golden_container("rows_2x3").container;
    const Bytes sealed = golden_container("rows_2x3_sealed").container;
    // One offset serves all three containers below, so both golden entries must have fields that
    // end at the same place.
    const std::size_t end = fields_end(plain);
    // A torn file: the trailer zeroed.
    Bytes torn = sealed;
    std::fill(torn.end() - 8, torn.end(), 0);
    // Another writer's trailing word, nowhere near the tag.
    Bytes trailing = plain;
    trailing.insert(trailing.end(), 8, 0xFF);
    // The element type is spelled out because the pointers differ in constness, and no common type
    // would be deduced.
    for (const Bytes* unsealed : std::initializer_list<const Bytes*>{&plain, &torn, &trailing}) {
        EXPECT_FALSE(is_sealed(*unsealed, end));
        EXPECT_FALSE(check_seal(*unsealed, end, ChecksumPolicy::verify_if_present));
        EXPECT_EQ(error_message([&] { check_seal(*unsealed, end, ChecksumPolicy::require); }),
                  "Data has no checksum, but one is required.");
    }
}

// Damage that would otherwise make a sealed container read as unsealed.
TEST(Seal, NearMissesOfATrailerAreRefused) {
    const Bytes sealed = golden_container("rows_2x3_sealed").container;
    const std::size_t end = fields_end(sealed);
    const std::size_t tag_bit = 8 * (sealed.size() - kTrailerTag.size());
    const auto flipped = [&](std::initializer_list<std::size_t> bits) {
        Bytes damaged = sealed;
        for (const std::size_t bit : bits) {
            // tag_bit is a multiple of 8, so bit % 8 alone picks the bit within the byte: bit 9 is
            // the second lowest bit of the tag's second byte.
            damaged[(tag_bit + bit) / 8] ^= static_cast<std::uint8_t>(1u << (bit % 8));
        }
        return damaged;
    };
    std::vector<std::pair<Bytes, std::string>> cases;
    Bytes longer = sealed;
    longer.insert(longer.end(), 8, 0);
    cases.emplace_back(longer, "Data is corrupt: data follows the checksum trailer.");
    for (std::size_t bit = 0; bit < 8 * kTrailerTag.size(); ++bit) {
        cases.emplace_back(flipped({bit}), "Data is corrupt: the checksum trailer is damaged.");
    }
    // Two flips, in the first and last byte of the tag, are still close enough to be refused.
    cases.emplace_back(flipped({0, 31}), "Data is corrupt: the checksum trailer is damaged.");
    for (const auto& [damaged, message] : cases) {
        EXPECT_FALSE(is_sealed(damaged, end));
        EXPECT_TRUE(looks_like_trailer(damaged, end));
        // Ignoring the checksum also skips the refusal: the result is false and nothing is thrown.
        EXPECT_FALSE(check_seal(damaged, end, ChecksumPolicy::ignore));
        for (const auto policy : {ChecksumPolicy::verify_if_present, ChecksumPolicy::require}) {
            EXPECT_EQ(error_message(
                          [&damaged = damaged, &end, policy] { check_seal(damaged, end, policy); }),
                      message);
        }
    }
    // Three bits off is no longer taken for the tag.
    EXPECT_FALSE(check_seal(flipped({0, 9, 31}), end, ChecksumPolicy::verify_if_present));
}

}  // namespace
}  // namespace korvane
