// Small helpers shared by the codec tests.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "codec/dispatch/kernel_set.hpp"
#include "codec/encode/encoder.hpp"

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

// Every kernel set this processor can run: the baseline one, then the
// AVX2 one where there is one.
inline std::vector<const KernelSet*> runnable_kernel_sets() {
    std::vector<const KernelSet*> sets{&baseline_kernel_set()};
    if (const KernelSet* avx2 = avx2_kernel_set()) sets.push_back(avx2);
    return sets;
}

// The row kernels of every kernel set this processor can run.
inline std::vector<const KernelHooks*> runnable_kernel_hooks() {
    std::vector<const KernelHooks*> hooks{&baseline_kernel_hooks()};
    if (const KernelHooks* avx2 = avx2_kernel_hooks()) hooks.push_back(avx2);
    return hooks;
}

}  // namespace korvane::testing
