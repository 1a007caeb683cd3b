// A fixed workload for counting the 8-bit and wide coders' instructions
// under callgrind, a witness that does not swing with the machine's load:
//
//   valgrind --tool=callgrind --callgrind-out-file=/dev/null
//       --collect-atstart=no --toggle-collect='*run_workload*'
//       build/cpp/instruction_count encode
//
// Ten masks of each of four kinds (noise of 256 values, blobs, a scene of
// smooth regions, and small rectangles on a background), 256 x 256, drawn
// from fixed seeds before the counted part, then encoded (`encode`) or
// decoded into one reused output (`decode`) on one thread. `wide16`,
// `wide32` and `wide64` do the same for the masks' values widened and
// spread over the type's range, encode and decode in turn.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <span>
#include <string>
#include <vector>

#include "codec/decode/decoder.hpp"
#include "codec/decode/wide_decoder.hpp"
#include "codec/encode/encoder.hpp"
#include "codec/encode/wide_encoder.hpp"
#include "codec/format/header.hpp"
#include "codec/format/value_type.hpp"

namespace {

constexpr std::size_t kSide = 256;
constexpr int kMasksPerKind = 10;

// A small fixed generator, so that every build draws the same pixels.
struct Random {
    std::uint64_t state;
    std::uint64_t next() noexcept {
        state += 0x9E3779B97F4A7C15ull;
        std::uint64_t z = state;
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
};

using Mask = std::vector<std::uint8_t>;

Mask noise(Random& random) {
    Mask mask(kSide * kSide);
    for (auto& pixel : mask) pixel = static_cast<std::uint8_t>(random.next());
    return mask;
}

// Squares of 4 to 11 pixels with hashed values: busy, short runs.
Mask blobs(Random& random) {
    Mask mask(kSide * kSide);
    const std::uint64_t seed = random.next();
    for (std::size_t r = 0; r < kSide; ++r) {
        for (std::size_t c = 0; c < kSide; ++c) {
            const std::uint64_t cell = (r / (4 + seed % 8)) * 1000 + c / (4 + (seed >> 8) % 8);
            mask[r * kSide + c] = static_cast<std::uint8_t>((cell * 0x9E3779B97F4A7C15ull) >> 56);
        }
    }
    return mask;
}

// Regions split by a few wavy lines: long runs, few changes a row.
Mask scene(Random& random) {
    Mask mask(kSide * kSide);
    std::uint64_t cuts[6];
    for (auto& cut : cuts) cut = random.next();
    for (std::size_t r = 0; r < kSide; ++r) {
        for (std::size_t c = 0; c < kSide; ++c) {
            unsigned label = 0;
            for (unsigned k = 0; k < 6; ++k) {
                const std::uint64_t offset = cuts[k] % kSide;
                const std::uint64_t wave = (r * (1 + k) + (cuts[k] >> 20) % 64) % 64;
                const std::uint64_t edge = (offset + (wave < 32 ? wave : 64 - wave)) % kSide;
                label = label * 2 + (c >= edge ? 1u : 0u);
            }
            mask[r * kSide + c] = static_cast<std::uint8_t>(label % 20);
        }
    }
    return mask;
}

// Rectangles on a background: instances.
Mask instances(Random& random) {
    Mask mask(kSide * kSide, 0);
    for (unsigned k = 1; k <= 40; ++k) {
        const std::size_t top = random.next() % kSide;
        const std::size_t left = random.next() % kSide;
        const std::size_t height = 4 + random.next() % 40;
        const std::size_t width = 4 + random.next() % 40;
        for (std::size_t r = top; r < std::min(kSide, top + height); ++r) {
            std::memset(mask.data() + r * kSide + left, static_cast<int>(k),
                        std::min(kSide, left + width) - left);
        }
    }
    return mask;
}

std::vector<Mask> workload() {
    Random random{42};
    std::vector<Mask> masks;
    for (auto* draw : {noise, blobs, scene, instances}) {
        for (int i = 0; i < kMasksPerKind; ++i) masks.push_back(draw(random));
    }
    return masks;
}

const std::int64_t kShape[2] = {kSide, kSide};

// The masks' values as `U`, spread over its range so that no value fits a
// narrower type.
template <class U>
std::vector<std::uint8_t> widened(const Mask& mask) {
    std::vector<std::uint8_t> bytes(mask.size() * sizeof(U));
    for (std::size_t i = 0; i < mask.size(); ++i) {
        const U value = static_cast<U>(mask[i] * (std::numeric_limits<U>::max() / 255));
        std::memcpy(bytes.data() + i * sizeof(U), &value, sizeof(U));
    }
    return bytes;
}

// What the counted part computes goes here, so that nothing is left out.
std::uint64_t g_sink = 0;

[[gnu::noinline]] void run_workload_encode(const std::vector<Mask>& masks) {
    for (const Mask& mask : masks) g_sink += korvane::encode_mask(mask.data(), kShape).size();
}

[[gnu::noinline]] void run_workload_decode(const std::vector<std::vector<std::uint8_t>>& containers,
                                           std::vector<std::uint8_t>& out) {
    for (const auto& container : containers) {
        const std::span<const std::uint8_t> bytes(container);
        const korvane::Header header = korvane::parse_header(bytes.first<korvane::kHeaderSize>());
        g_sink += korvane::decode_mask(bytes.subspan(korvane::kHeaderSize), header, out);
    }
}

template <class U>
[[gnu::noinline]] void run_workload_wide(const std::vector<std::vector<std::uint8_t>>& masks,
                                         korvane::ValueType type, std::vector<std::uint8_t>& out) {
    for (const auto& pixels : masks) {
        const std::vector<std::uint8_t> container = korvane::encode_wide_mask(pixels, type, kShape);
        const std::span<const std::uint8_t> bytes(container);
        const korvane::Header header = korvane::parse_header(bytes.first<korvane::kHeaderSize>());
        g_sink +=
            korvane::decode_wide_mask(bytes.subspan(korvane::kWideHeaderSize), header, type, out);
    }
}

template <class U>
void wide(const std::vector<Mask>& masks, korvane::ValueType type) {
    std::vector<std::vector<std::uint8_t>> pixels;
    for (const Mask& mask : masks) pixels.push_back(widened<U>(mask));
    std::vector<std::uint8_t> out(kSide * kSide * sizeof(U));
    run_workload_wide<U>(pixels, type, out);
}

}  // namespace

int main(int argc, char** argv) {
    const std::string mode = argc > 1 ? argv[1] : "";
    const std::vector<Mask> masks = workload();
    if (mode == "encode") {
        run_workload_encode(masks);
    } else if (mode == "decode") {
        std::vector<std::vector<std::uint8_t>> containers;
        for (const Mask& mask : masks)
            containers.push_back(korvane::encode_mask(mask.data(), kShape));
        std::vector<std::uint8_t> out(kSide * kSide);
        run_workload_decode(containers, out);
    } else if (mode == "wide16") {
        wide<std::uint16_t>(masks, korvane::ValueType::u16);
    } else if (mode == "wide32") {
        wide<std::uint32_t>(masks, korvane::ValueType::u32);
    } else if (mode == "wide64") {
        wide<std::uint64_t>(masks, korvane::ValueType::u64);
    } else {
        std::fprintf(stderr, "usage: instruction_count encode|decode|wide16|wide32|wide64\n");
        return 2;
    }
    std::printf("%llu\n", static_cast<unsigned long long>(g_sink));
    return 0;
}
