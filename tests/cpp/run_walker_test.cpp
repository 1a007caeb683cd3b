/*
 * Checks the run walker by what it reports to a visitor and by the end offset it returns. The
 * recorder logs each callback and paints the runs into rows, each later row beginning as a copy of
 * the finished one above, so the result can be compared with the encoded mask. Fixed containers
 * pin the order of calls and the end offset, and seeded random masks put the walker, the validator
 * and the decoder side by side on the same body.
 */
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "codec/api/decoder.hpp"
#include "codec/generic/decode/run_walker.hpp"
#include "golden_containers.hpp"
#include "test_support.hpp"

namespace korvane {
namespace {

using testing::Bytes;
using testing::hex;
using testing::Mask;

// Records every call, and rebuilds the mask from the runs on its own,
// without the decoder's code: a later row starts as the row above.
struct Recorder {
    std::size_t width;
    std::vector<std::string> calls;
    // After row_done(r), in row order, this holds r + 2 entries: the finished rows and the copy
    // that row r + 1 starts from.
    std::vector<Bytes> rows;

    void first_row_run(std::uint64_t column, std::uint64_t length, std::uint8_t value) {
        calls.push_back("first " + std::to_string(column) + " " + std::to_string(length) + " " +
                        std::to_string(value));
        if (rows.empty()) rows.emplace_back(width);
        // at() throws when a run reaches past the width, so an overlong run fails the test instead
        // of writing outside the row.
        for (std::uint64_t c = column; c < column + length; ++c) rows[0].at(c) = value;
    }
    // Needs row_done(row - 1) to have come first, since that call creates the row; otherwise
    // rows.at(row) throws.
    void changed_run(std::uint64_t row, std::uint64_t column, std::uint64_t length,
                     std::uint8_t value) {
        calls.push_back("changed " + std::to_string(row) + " " + std::to_string(column) + " " +
                        std::to_string(length) + " " + std::to_string(value));
        for (std::uint64_t c = column; c < column + length; ++c) rows.at(row).at(c) = value;
    }
    void row_done(std::uint64_t row) {
        calls.push_back("done " + std::to_string(row));
        rows.push_back(rows.at(row));  // the start of the next row
    }

    Bytes pixels() const {
        Bytes all;
        // Drops the last entry, the copy pushed for a row that never comes: two finished rows
        // leave three entries, and the first two are joined. Writing r + 1 on the left also keeps
        // an empty list from wrapping below zero.
        for (std::size_t r = 0; r + 1 < rows.size(); ++r) {
            all.insert(all.end(), rows[r].begin(), rows[r].end());
        }
        return all;
    }
};

Header header_of(const Bytes& container) {
    return parse_header(std::span<const std::uint8_t, kHeaderSize>(container.data(), kHeaderSize));
}

std::span<const std::uint8_t> body_of(const Bytes& container) {
    // A view into the container, so it must be taken again after an insert, which may move the
    // bytes.
    return std::span(container).subspan(kHeaderSize);
}

TEST(WalkRuns, VisitsTheWorkedExampleInOrder) {
    const Bytes container = testing::golden_container("rows_2x3").container;
    Recorder recorder{3, {}, {}};
    EXPECT_EQ(walk_runs(body_of(container), header_of(container), recorder), 8u);
    // These runs paint 0 0 5, then 0 7 7: column 0 of the second row has no run and keeps the
    // value above.
    EXPECT_EQ(recorder.calls, (std::vector<std::string>{"first 0 2 0", "first 2 1 5", "done 0",
                                                        "changed 1 1 2 7", "done 1"}));
}

TEST(WalkRuns, EndOffsetIgnoresTrailingWords) {
    // The second body's last field ends on the last bit of its only word.
    for (const char* name : {"rows_2x3", "unpadded_3x2"}) {
        Bytes container = testing::golden_container(name).container;
        const Header header = header_of(container);
        Bytes plain(pixel_count(header));
        EXPECT_EQ(decode_mask(body_of(container), header, plain), 8u);
        for (int word = 0; word < 3; ++word) {
            // Appends one 8-byte word per pass, up to 24 extra bytes, while the expected end stays
            // 8.
            container.insert(container.end(), 8, 0xA5);
            EXPECT_EQ(validate_body(body_of(container), header), 8u) << name;
            Bytes decoded(pixel_count(header));
            EXPECT_EQ(decode_mask(body_of(container), header, decoded), 8u);
            EXPECT_EQ(decoded, plain);
        }
    }
    const Bytes no_pixels = hex("6B 76 72 6E 01 00 00 00 00 00 00 00 00 00 00 00 07 00 00 00");
    EXPECT_EQ(validate_body(body_of(no_pixels), header_of(no_pixels)), 0u);
}

// Random masks of every kind: the walk rebuilds what the decoder writes,
// and its end offset is the whole body the encoder wrote.
TEST(WalkRuns, AgreesWithDecodeMask) {
    std::mt19937 random(11);
    for (int trial = 0; trial < 300; ++trial) {
        const auto height = std::uniform_int_distribution<std::int64_t>(1, 30)(random);
        const auto width = std::uniform_int_distribution<std::int64_t>(1, 150)(random);
        const int alphabet = std::uniform_int_distribution<int>(1, 256)(random);
        const double keep = std::uniform_real_distribution<double>(0.0, 1.0)(random);
        Mask mask{height, width, Bytes(static_cast<std::size_t>(height * width))};
        for (std::size_t i = 0; i < mask.pixels.size(); ++i) {
            // The first row has no row above, so the index test comes first and keeps i - width
            // from wrapping. With width 4, pixels 0 to 3 are drawn and pixel 4 may copy pixel 0.
            const bool copy =
                i >= static_cast<std::size_t>(width) && std::bernoulli_distribution(keep)(random);
            mask.pixels[i] = copy ? mask.pixels[i - static_cast<std::size_t>(width)]
                                  : static_cast<std::uint8_t>(std::uniform_int_distribution<int>(
                                        0, alphabet - 1)(random));
        }
        const Bytes container = testing::encode(mask);
        const Header header = header_of(container);
        Recorder recorder{static_cast<std::size_t>(width), {}, {}};
        const std::size_t end = walk_runs(body_of(container), header, recorder);
        EXPECT_EQ(end, container.size() - kHeaderSize);
        EXPECT_EQ(validate_body(body_of(container), header), end);
        Bytes decoded(mask.pixels.size());
        EXPECT_EQ(decode_mask(body_of(container), header, decoded), end);
        EXPECT_EQ(decoded, mask.pixels);
        // Compared with the source mask, not the decoder's output, so an error shared by walker
        // and decoder still shows.
        EXPECT_EQ(recorder.pixels(), mask.pixels) << height << "x" << width;
    }
}

}  // namespace
}  // namespace korvane
