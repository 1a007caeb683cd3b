/*
 * Tells whether the running processor has every feature in a comma-separated list. On x86-64,
 * processor_supports splits the list and looks each name up in a table of probes around the
 * compiler's CPU builtin. On other processors each name counts as missing, so only an empty list
 * passes.
 */
#include "codec/dispatch/processor_features.hpp"

#include <algorithm>
#include <array>

namespace korvane {

namespace {

#if defined(__x86_64__)

struct FeatureProbe {
    std::string_view name;
    bool (*supported)() noexcept;
};

// Each name once: the builtin wants it as a literal. AVX also means that
// the system saves the vector registers.
#define KORVANE_FEATURE_PROBE(feature)                                          \
    FeatureProbe {                                                              \
        feature, []() noexcept { return __builtin_cpu_supports(feature) != 0; } \
    }

const std::array kProbes{
    KORVANE_FEATURE_PROBE("sse3"),   KORVANE_FEATURE_PROBE("ssse3"),
    KORVANE_FEATURE_PROBE("sse4.1"), KORVANE_FEATURE_PROBE("sse4.2"),
    KORVANE_FEATURE_PROBE("popcnt"), KORVANE_FEATURE_PROBE("avx"),
    KORVANE_FEATURE_PROBE("avx2"),   KORVANE_FEATURE_PROBE("fma"),
    KORVANE_FEATURE_PROBE("bmi"),    KORVANE_FEATURE_PROBE("bmi2"),
};

#undef KORVANE_FEATURE_PROBE

bool supports_one(std::string_view feature) noexcept {
    const auto* probe = std::find_if(kProbes.begin(), kProbes.end(),
                                     [&](const FeatureProbe& p) { return p.name == feature; });
    // The end test comes first: an unknown name has no probe to call and counts as missing.
    return probe != kProbes.end() && probe->supported();
}

#else

bool supports_one(std::string_view) noexcept { return false; }

#endif

}  // namespace

bool processor_supports(std::string_view features) noexcept {
#if defined(__x86_64__)
    __builtin_cpu_init();
#endif
    while (!features.empty()) {
        const std::size_t comma = features.find(',');
        if (!supports_one(features.substr(0, comma))) return false;
        // The last name has no comma, so the whole rest goes and the loop ends: "avx2,bmi2" leaves
        // "bmi2", then nothing.
        features.remove_prefix(comma == std::string_view::npos ? features.size() : comma + 1);
    }
    return true;
}

}  // namespace korvane
