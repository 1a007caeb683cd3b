// Small helpers shared by the codec tests.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <random>
#include <span>
#include <string>
#include <vector>

#include "codec/api/encoder.hpp"
#include "codec/api/kernel_dispatch.hpp"

namespace korvane::testing {

using Bytes = std::vector<std::uint8_t>;

// Parses "6B 76 72 6E" style hex into bytes.
inline Bytes hex(const std::string& text) {
    Bytes out;
    for (std::size_t i = 0; i < text.size();) {
        if (text[i] == ' ') {
            ++i;
            continue;
        }
        out.push_back(static_cast<std::uint8_t>(std::stoul(text.substr(i, 2), nullptr, 16)));
        i += 2;
    }
    return out;
}

struct Mask {
    std::int64_t height;
    std::int64_t width;
    Bytes pixels;
};

inline Bytes encode(const Mask& mask) {
    const std::int64_t shape[] = {mask.height, mask.width};
    return encode_mask(mask.pixels.data(), shape);
}

// How a random mask is drawn: pixel values below `alphabet`; each later
// row kept whole from the row above with probability keep_row, else each
// pixel kept from above with keep_pixel, else repeated from its left with
// repeat_left, else drawn anew.
struct MaskMix {
    int alphabet;
    double keep_row;
    double keep_pixel;
    double repeat_left;
};

inline Mask random_mask(std::mt19937& random, std::int64_t height, std::int64_t width,
                        const MaskMix& mix) {
    std::uniform_int_distribution<int> value(0, mix.alphabet - 1);
    Mask mask{height, width, Bytes(static_cast<std::size_t>(height * width))};
    const auto w = static_cast<std::size_t>(width);
    for (std::size_t r = 0; r < static_cast<std::size_t>(height); ++r) {
        const bool whole_row_kept = r > 0 && std::bernoulli_distribution(mix.keep_row)(random);
        for (std::size_t c = 0; c < w; ++c) {
            std::uint8_t& pixel = mask.pixels[r * w + c];
            if (r > 0 && (whole_row_kept || std::bernoulli_distribution(mix.keep_pixel)(random))) {
                pixel = mask.pixels[(r - 1) * w + c];
            } else if (c > 0 && std::bernoulli_distribution(mix.repeat_left)(random)) {
                pixel = mask.pixels[r * w + c - 1];
            } else {
                pixel = static_cast<std::uint8_t>(value(random));
            }
        }
    }
    return mask;
}

// 1 to max_height rows of 1 to max_width columns, drawn with a random mix:
// rows that mostly repeat the row above, with changed stretches, long runs,
// whole unchanged rows and every alphabet size, what the kernels must get
// right at block edges, tails and row steps.
inline Mask random_mask_up_to(std::mt19937& random, std::int64_t max_height,
                              std::int64_t max_width) {
    const auto height = std::uniform_int_distribution<std::int64_t>(1, max_height)(random);
    const auto width = std::uniform_int_distribution<std::int64_t>(1, max_width)(random);
    const int alphabet = std::uniform_int_distribution<int>(1, 256)(random);
    const double keep_row = std::uniform_real_distribution<double>(0.0, 0.9)(random);
    const double keep_pixel = std::uniform_real_distribution<double>(0.0, 1.0)(random);
    const double repeat_left = std::uniform_real_distribution<double>(0.0, 1.0)(random);
    return random_mask(random, height, width, {alphabet, keep_row, keep_pixel, repeat_left});
}

// `row` copied behind exactly `before` bytes, which a kernel may read before
// it: under AddressSanitizer, a read before those or past the row fails.
// The row starts at data() + before.
inline Bytes row_behind(std::span<const std::uint8_t> row, std::size_t before) {
    Bytes behind(before + row.size());
    std::copy(row.begin(), row.end(), behind.begin() + static_cast<std::ptrdiff_t>(before));
    return behind;
}

// encode_mask of a mask with pixels, narrower than the run table's limit,
// through `set` with run-table entries that carry at most `step_limit`
// (>= 1) rows of step each: reaches the split of long stretches of
// unchanged rows on small masks. Same output, however `split` splits the
// rows into blocks on threads.
inline Bytes encode_with_step_limit(const KernelSet& set, const Mask& mask,
                                    std::uint64_t step_limit, BlockSplit split = {}) {
    const MaskShape shape{static_cast<std::size_t>(mask.height),
                          static_cast<std::size_t>(mask.width)};
    return set.encode_runs(mask.pixels.data(), shape, step_limit, split);
}

// Every kernel set this processor can run.
inline std::vector<const KernelSet*> runnable_kernel_sets() {
    std::vector<const KernelSet*> sets;
    for (const KernelSetRow* row : korvane::runnable_kernel_sets()) sets.push_back(row->kernels);
    return sets;
}

// The row kernels of every kernel set this processor can run.
inline std::vector<const KernelHooks*> runnable_kernel_hooks() {
    std::vector<const KernelHooks*> hooks;
    for (const KernelSetRow* row : korvane::runnable_kernel_sets()) hooks.push_back(row->hooks);
    return hooks;
}

}  // namespace korvane::testing
