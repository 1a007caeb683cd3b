// Encoding a compact body while another thread writes the mask: the body
// must decode, and to pixels that were each written at some moment.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "codec/compact/compact_body.hpp"
#include "compact_masks.hpp"

namespace korvane::testing {
namespace {

// The time the loop below keeps starting new rounds; it runs at least two rounds even when one
// encoding outlasts it.
constexpr auto kRaceTime = std::chrono::milliseconds(300);

TEST(CompactRacing, BodyOfAMaskWrittenMeanwhileDecodesToPixelsItHeld) {
    // Two label maps over more rows than one block, so blocks race too.
    const std::uint32_t height = 1100, width = 2000;
    // Grid of 37 x 67 cells, so the labels run from 0 to 2478.
    const TypedMask first =
        typed_mask(height, width, ValueType::u16, cell_labels(height, width, 30, 0, 1, 31));
    // Grid of 65 x 118 cells with labels 900 + 3 * cell: the largest is 900 + 3 * 7669 = 23907,
    // which still fits the 16 bits kept of each value.
    const TypedMask second =
        typed_mask(height, width, ValueType::u16, cell_labels(height, width, 17, 900, 3, 32));
    std::vector<std::uint16_t> pixels(std::size_t{height} * width);
    // Filled before the writer starts, so a pixel it has not reached yet already holds a value of
    // the first map.
    std::memcpy(pixels.data(), first.pixels.data(), first.pixels.size());
    std::atomic<bool> stop{false};
    std::thread writer([&] {
        while (!stop.load(std::memory_order_relaxed)) {
            for (const TypedMask* source : {&second, &first}) {
                for (std::size_t i = 0; i < pixels.size(); ++i) {
                    std::uint16_t value;
                    std::memcpy(&value, &source->pixels[2 * i], 2);
                    // Both bytes of a pixel are stored at once: memory goes from one map's value
                    // straight to the other's, with no mixed value between them.
                    std::atomic_ref<std::uint16_t>(pixels[i]).store(value,
                                                                    std::memory_order_relaxed);
                }
            }
        }
    });
    const auto bytes =
        std::span(reinterpret_cast<const std::uint8_t*>(pixels.data()), pixels.size() * 2);
    const auto until = std::chrono::steady_clock::now() + kRaceTime;
    int rounds = 0;
    while (std::chrono::steady_clock::now() < until || rounds < 2) {
        const auto body = compact::encode_compact(bytes, ValueType::u16, height, width, 3);
        std::vector<std::uint8_t> out(bytes.size());
        // The palette size comes from this round's body, since the mix of the two maps the encoder
        // met differs from round to round.
        compact::decode_compact(body.bytes, {height, width, ValueType::u16, body.palette_size}, out,
                                2);
        for (std::size_t i = 0; i < pixels.size(); ++i) {
            // Each pixel is compared on its own with both maps, because one body may hold pixels
            // of either.
            const bool held = std::memcmp(&out[2 * i], &first.pixels[2 * i], 2) == 0 ||
                              std::memcmp(&out[2 * i], &second.pixels[2 * i], 2) == 0;
            ASSERT_TRUE(held) << "pixel " << i;
        }
        ++rounds;
    }
    stop = true;
    writer.join();
}

}  // namespace
}  // namespace korvane::testing
