#include "codec/platform/processor_features.hpp"

#include <algorithm>
#include <array>

#if defined(__aarch64__) && defined(__linux__)
#include <sys/auxv.h>
#endif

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
    return probe != kProbes.end() && probe->supported();
}

void start_probe() noexcept { __builtin_cpu_init(); }

#elif defined(__aarch64__) && defined(__linux__)

// The kernel's word of capability bits that holds a feature (getauxval's
// AT_HWCAP or AT_HWCAP2), and the bits that must all be set.
struct FeatureBits {
    std::string_view name;
    unsigned long word;
    unsigned long bits;
};

// Clang's names for the target attribute. GCC writes the same extensions
// with a leading '+' and Advanced SIMD as "+simd" (supports_one drops the
// '+'), so a set can spell its list for either compiler. "aes" is GCC's
// and clang's AES together with the polynomial multiply, as both enable
// the two at once; "fp16" the half-precision arithmetic of both the
// floating-point and the vector unit.
const std::array kFeatureBits{
    FeatureBits{"neon", AT_HWCAP, HWCAP_ASIMD},
    FeatureBits{"simd", AT_HWCAP, HWCAP_ASIMD},
    FeatureBits{"crc", AT_HWCAP, HWCAP_CRC32},
    FeatureBits{"aes", AT_HWCAP, HWCAP_AES | HWCAP_PMULL},
    FeatureBits{"sha2", AT_HWCAP, HWCAP_SHA2},
    FeatureBits{"lse", AT_HWCAP, HWCAP_ATOMICS},
    FeatureBits{"rdm", AT_HWCAP, HWCAP_ASIMDRDM},
    FeatureBits{"fp16", AT_HWCAP, HWCAP_FPHP | HWCAP_ASIMDHP},
    FeatureBits{"dotprod", AT_HWCAP, HWCAP_ASIMDDP},
    FeatureBits{"sve", AT_HWCAP, HWCAP_SVE},
    FeatureBits{"sve2", AT_HWCAP2, HWCAP2_SVE2},
    FeatureBits{"i8mm", AT_HWCAP2, HWCAP2_I8MM},
    FeatureBits{"bf16", AT_HWCAP2, HWCAP2_BF16},
};

bool supports_one(std::string_view feature) noexcept {
    if (feature.starts_with('+')) feature.remove_prefix(1);
    const auto* probe = std::find_if(kFeatureBits.begin(), kFeatureBits.end(),
                                     [&](const FeatureBits& f) { return f.name == feature; });
    // A word the kernel is too old to know reads as 0: every feature in it
    // is missing, as it should be.
    return probe != kFeatureBits.end() && (getauxval(probe->word) & probe->bits) == probe->bits;
}

void start_probe() noexcept {}

#else

bool supports_one(std::string_view) noexcept { return false; }

void start_probe() noexcept {}

#endif

}  // namespace

bool processor_supports(std::string_view features) noexcept {
    start_probe();
    while (!features.empty()) {
        const std::size_t comma = features.find(',');
        if (!supports_one(features.substr(0, comma))) return false;
        features.remove_prefix(comma == std::string_view::npos ? features.size() : comma + 1);
    }
    return true;
}

}  // namespace korvane
