// Encoding a mask that another thread writes meanwhile. Whatever pixels the
// kernels see, at whichever moment, the encoder must stay inside its buffers
// (ASan and UBSan watch the sanitized build) and hand back a container whose
// every field is consistent with its header.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <ostream>
#include <random>
#include <string>
#include <thread>

#include "codec/api/decoder.hpp"
#include "codec/api/wide_decoder.hpp"
#include "codec/api/wide_encoder.hpp"
#include "codec/format/header.hpp"
#include "codec/format/value_type.hpp"
#include "codec/interface/row_blocks.hpp"
#include "test_support.hpp"

namespace korvane {
namespace {

using testing::Bytes;

// Each mask shape races for this long on each kernel set.
constexpr auto kRaceTime = std::chrono::milliseconds(300);
// Blocks this small let masks of a few hundred thousand pixels split into
// blocks as large masks do.
constexpr std::uint64_t kRaceBlockPixels = std::uint64_t{1} << 18;

// Writes `first` and `second` over `pixels` in turn, one pixel at a time,
// until told to stop: encodes see whole masks of either and every mix of
// the two, changing under them.
class Writer {
public:
    Writer(Bytes& pixels, const Bytes& first, const Bytes& second)
        : thread_([&pixels, &first, &second, this] {
              while (!stop_.load(std::memory_order_relaxed)) {
                  for (const Bytes* source : {&first, &second}) {
                      for (std::size_t i = 0; i < pixels.size(); ++i) {
                          std::atomic_ref<std::uint8_t>(pixels[i]).store((*source)[i],
                                                                         std::memory_order_relaxed);
                      }
                  }
              }
          }) {}

    ~Writer() {
        stop_.store(true, std::memory_order_relaxed);
        thread_.join();
    }

    Writer(const Writer&) = delete;
    Writer& operator=(const Writer&) = delete;

private:
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

// Throws unless `container` is a whole, structurally valid container of a
// `shape` mask whose fields end exactly at its end.
void check_container(const Bytes& container, const MaskShape& shape) {
    ASSERT_GE(container.size(), kHeaderSize);
    validate_buffer_size(container.size());
    const Header header = parse_header(std::span(container).first<kHeaderSize>());
    validate_header(header);
    ASSERT_EQ(header.mask_height, shape.height);
    ASSERT_EQ(header.mask_width, shape.width);
    const auto body = std::span(container).subspan(kHeaderSize);
    validate_body_capacity(header, body.size());
    ASSERT_EQ(validate_body(body, header), body.size());
}

struct RaceCase {
    MaskShape shape;
    int values;  // the busy mask's pixels are below this
    unsigned threads = 1;
};

void PrintTo(const RaceCase& race, std::ostream* out) {
    *out << race.shape.height << "x" << race.shape.width << ", " << race.values << " values, "
         << race.threads << " threads";
}

std::string race_name(const ::testing::TestParamInfo<RaceCase>& info) {
    return std::to_string(info.param.shape.height) + "x" + std::to_string(info.param.shape.width) +
           "_on_" + std::to_string(info.param.threads);
}

class RacingEncode : public ::testing::TestWithParam<RaceCase> {};

TEST_P(RacingEncode, EveryKernelSetGivesValidContainers) {
    const RaceCase& race = GetParam();
    const std::size_t pixels = race.shape.height * race.shape.width;
    std::mt19937 random(3);
    std::uniform_int_distribution<int> value(0, race.values - 1);
    const Bytes blank(pixels, 0);
    Bytes busy(pixels);
    for (std::uint8_t& pixel : busy) pixel = static_cast<std::uint8_t>(value(random));

    for (const KernelSet* set : testing::runnable_kernel_sets()) {
        Bytes mask = blank;
        std::size_t encodes = 0;
        {
            const Writer writer(mask, busy, blank);
            const auto until = std::chrono::steady_clock::now() + kRaceTime;
            while (std::chrono::steady_clock::now() < until) {
                const Bytes container = set->encode_runs(mask.data(), race.shape, ~std::uint64_t{0},
                                                         {race.threads, kRaceBlockPixels});
                ASSERT_NO_THROW(check_container(container, race.shape)) << set->name;
                ++encodes;
            }
        }
        EXPECT_GT(encodes, 0u) << set->name;
    }
}

// Rows narrower than one vector, between one and two, and of many pairs of
// vectors; a single long row; few and many values. Masks of several row
// blocks on as many threads, each block's table built from what it saw of
// the rows, also of the row above its first.
INSTANTIATE_TEST_SUITE_P(Shapes, RacingEncode,
                         ::testing::Values(RaceCase{{256, 256}, 4}, RaceCase{{400, 20}, 3},
                                           RaceCase{{300, 50}, 2}, RaceCase{{20, 5000}, 256},
                                           RaceCase{{1, 70000}, 2},
                                           RaceCase{{2 * kRaceBlockPixels / 512, 512}, 4, 2},
                                           RaceCase{{3 * kRaceBlockPixels / 40, 40}, 3, 3}),
                         race_name);

// Masks of wider values, torn byte by byte: the values the encoder sees
// mix bytes of both masks, so the palette, gathered from run starts, must
// hold exactly the values the runs keep; on two threads, from every
// block's runs, each block having seen its own rows and the row above.
// Few values give a small palette; 64-bit noise gives more distinct values
// than the encoder hashes, so that each run's value is read again while
// packing and found changed, and a copy of the mask is encoded instead, as
// it is for few values with the palette's sorting forced.
struct WideRace {
    const char* name;
    ValueType type;
    MaskShape shape;
    unsigned byte_values;  // bytes of the busy mask are below this
    PaletteGathering palette = PaletteGathering::automatic;
};

void PrintTo(const WideRace& race, std::ostream* out) { *out << race.name; }

class WideRacingEncode : public ::testing::TestWithParam<WideRace> {};

TEST_P(WideRacingEncode, GivesValidContainers) {
    const WideRace& race = GetParam();
    const MaskShape& shape = race.shape;
    std::mt19937 random(5);
    const Bytes blank(shape.height * shape.width * value_bytes(race.type), 0);
    Bytes busy(blank.size());
    for (std::uint8_t& byte : busy) byte = static_cast<std::uint8_t>(random() % race.byte_values);
    for (const KernelSet* set : testing::runnable_kernel_sets()) {
        for (const unsigned threads : {1u, 2u}) {
            Bytes mask = blank;
            std::size_t encodes = 0;
            {
                const Writer writer(mask, busy, blank);
                const auto until = std::chrono::steady_clock::now() + kRaceTime;
                while (std::chrono::steady_clock::now() < until) {
                    // Blocks of a few rows, so that two threads split this mask.
                    const Bytes container = set->wide_encoder(race.type)(
                        mask, shape, race.type, {~std::uint64_t{0}, race.palette},
                        {threads, 4 * shape.width});
                    const Header header = parse_header(std::span(container).first<kHeaderSize>());
                    ASSERT_EQ(container_value_type(header, container), race.type);
                    ASSERT_NO_THROW(validate_body_capacity(header, container.size() - kHeaderSize));
                    const auto body = std::span(container).subspan(kWideHeaderSize);
                    ASSERT_EQ(validate_wide_body(body, header, race.type), body.size())
                        << set->name << ", " << threads << " threads";
                    ++encodes;
                }
            }
            EXPECT_GT(encodes, 0u) << set->name;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Palettes, WideRacingEncode,
    ::testing::Values(
        WideRace{"few_values", ValueType::u32, {200, 90}, 3},
        WideRace{"few_values_sorted", ValueType::u32, {200, 90}, 3, PaletteGathering::sorted},
        WideRace{"noise", ValueType::u64, {320, 300}, 256}),
    [](const auto& param) { return std::string(param.param.name); });

}  // namespace
}  // namespace korvane
