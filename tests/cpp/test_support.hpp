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

// Every kernel set this processor can run.
inline std::vector<const KernelSet*> runnable_kernel_sets() {
    std::vector<const KernelSet*> sets;
    for (const KernelSetRow* row : korvane::runnable_kernel_sets()) sets.push_back(&row->kernels());
    return sets;
}

// The row kernels of every kernel set this processor can run.
inline std::vector<const KernelHooks*> runnable_kernel_hooks() {
    std::vector<const KernelHooks*> hooks;
    for (const KernelSetRow* row : korvane::runnable_kernel_sets()) hooks.push_back(&row->hooks());
    return hooks;
}

}  // namespace korvane::testing
