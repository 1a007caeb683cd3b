#include <gtest/gtest.h>

#include "codec/crc32c.hpp"
#include "codec/header.hpp"
#include "codec/integrity.hpp"
#include "codec/run_walker.hpp"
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
        EXPECT_FALSE(check_seal(entry.container, end, ChecksumPolicy::ignore));
    }
}

TEST(Seal, EveryFlippedBitIsCaught) {
    const Bytes sealed = golden_container("rows_2x3_sealed").container;
    const std::size_t end = fields_end(sealed);
    for (std::size_t bit = 0; bit < 8 * (sealed.size() - kTrailerTag.size()); ++bit) {
        Bytes damaged = sealed;
        damaged[bit / 8] ^= static_cast<std::uint8_t>(1u << (bit % 8));
        const auto check = [&] { check_seal(damaged, end, ChecksumPolicy::verify_if_present); };
        EXPECT_EQ(error_message(check),
                  "Data is corrupt: the checksum does not match the contents.")
            << "bit " << bit;
    }
}

TEST(Seal, OnlyOneTaggedWordRightAfterTheFieldsIsATrailer) {
    const Bytes plain = golden_container("rows_2x3").container;
    const Bytes sealed = golden_container("rows_2x3_sealed").container;
    const std::size_t end = fields_end(plain);
    EXPECT_FALSE(is_sealed(plain, end));
    // A torn file: the trailer zeroed.
    Bytes torn = sealed;
    std::fill(torn.end() - 8, torn.end(), 0);
    EXPECT_FALSE(is_sealed(torn, end));
    // A second word after the trailer: trailing words, not a seal.
    Bytes longer = sealed;
    longer.insert(longer.end(), 8, 0);
    EXPECT_FALSE(is_sealed(longer, end));
    for (const Bytes* unsealed : std::initializer_list<const Bytes*>{&plain, &torn, &longer}) {
        EXPECT_FALSE(check_seal(*unsealed, end, ChecksumPolicy::verify_if_present));
        EXPECT_EQ(error_message([&] { check_seal(*unsealed, end, ChecksumPolicy::require); }),
                  "Data has no checksum, but one is required.");
    }
}

}  // namespace
}  // namespace korvane
