// Masks of every value type for the compact body's tests, drawn as 64-bit
// values and stored as the type's bytes.
#pragma once

#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "codec/compact/compact_body.hpp"

namespace korvane::testing {

struct TypedMask {
    std::uint32_t height;
    std::uint32_t width;
    ValueType type;
    std::vector<std::uint8_t> pixels;
};

inline TypedMask typed_mask(std::uint32_t height, std::uint32_t width, ValueType type,
                            const std::vector<std::uint64_t>& values) {
    const std::size_t bytes = value_bytes(type);
    TypedMask mask{height, width, type, std::vector<std::uint8_t>(values.size() * bytes)};
    for (std::size_t index = 0; index < values.size(); ++index) {
        // Little-endian hosts only: the low bytes of the value.
        std::memcpy(mask.pixels.data() + index * bytes, &values[index], bytes);
    }
    return mask;
}

// Cells of a jittered grid, each pixel labelled by its nearest seed among
// the 3 x 3 cells around it: borders at every angle, like superpixels.
// Labels are first + cell * stride.
inline std::vector<std::uint64_t> cell_labels(std::uint32_t height, std::uint32_t width,
                                              std::uint32_t cell, std::uint64_t first,
                                              std::uint64_t stride, unsigned seed) {
    std::mt19937 random(seed);
    const std::uint32_t rows = height / cell + 1, columns = width / cell + 1;
    std::vector<double> seed_y(std::size_t{rows} * columns), seed_x(seed_y.size());
    std::uniform_real_distribution<double> jitter(0.0, cell);
    for (std::size_t index = 0; index < seed_y.size(); ++index) {
        seed_y[index] = static_cast<double>(index / columns * cell) + jitter(random);
        seed_x[index] = static_cast<double>(index % columns * cell) + jitter(random);
    }
    std::vector<std::uint64_t> values(std::size_t{height} * width);
    for (std::uint32_t y = 0; y < height; ++y) {
        for (std::uint32_t x = 0; x < width; ++x) {
            double best = 1e300;
            std::size_t owner = 0;
            const auto cy = static_cast<std::int64_t>(y / cell),
                       cx = static_cast<std::int64_t>(x / cell);
            for (std::int64_t ny = cy - 1; ny <= cy + 1; ++ny) {
                for (std::int64_t nx = cx - 1; nx <= cx + 1; ++nx) {
                    if (ny < 0 || nx < 0 || ny >= rows || nx >= columns) continue;
                    const auto index = static_cast<std::size_t>(ny * columns + nx);
                    const double dy = seed_y[index] - y, dx = seed_x[index] - x;
                    if (dy * dy + dx * dx < best) {
                        best = dy * dy + dx * dx;
                        owner = index;
                    }
                }
            }
            values[std::size_t{y} * width + x] = first + owner * stride;
        }
    }
    return values;
}

// Each pixel drawn from `alphabet` values spread over the type by `stride`.
inline std::vector<std::uint64_t> noise_labels(std::uint32_t height, std::uint32_t width,
                                               std::uint64_t alphabet, std::uint64_t stride,
                                               unsigned seed) {
    std::mt19937_64 random(seed);
    std::uniform_int_distribution<std::uint64_t> draw(0, alphabet - 1);
    std::vector<std::uint64_t> values(std::size_t{height} * width);
    for (std::uint64_t& value : values) value = draw(random) * stride;
    return values;
}

// Diagonal bands of `classes` values: every border moves on every row.
inline std::vector<std::uint64_t> diagonal_bands(std::uint32_t height, std::uint32_t width,
                                                 unsigned classes, unsigned period) {
    std::vector<std::uint64_t> values(std::size_t{height} * width);
    for (std::uint32_t y = 0; y < height; ++y) {
        for (std::uint32_t x = 0; x < width; ++x) {
            values[std::size_t{y} * width + x] = ((x + 2 * std::uint64_t{y}) / period) % classes;
        }
    }
    return values;
}

inline compact::CompactShape shape_of(const TypedMask& mask, std::uint64_t palette_size) {
    return {mask.height, mask.width, mask.type, palette_size};
}

}  // namespace korvane::testing
