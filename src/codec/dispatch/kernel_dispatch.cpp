// Chooses the kernel set once, and the entry points that go through it.
#include "codec/decode/decoder.hpp"
#include "codec/dispatch/kernel_set.hpp"

namespace korvane {

namespace {

#if defined(KORVANE_HAS_AVX2_KERNELS)
// The features the AVX2 set is compiled for (avx2_target.hpp), each asked
// for: x86-64-v3 but LZCNT, MOVBE and F16C, which some processors and
// virtual machines with AVX2 leave out, and which the set does without.
// AVX here also means that the system saves the vector registers.
bool processor_runs_avx2_set() noexcept {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx") && __builtin_cpu_supports("avx2") &&
           __builtin_cpu_supports("bmi") && __builtin_cpu_supports("bmi2") &&
           __builtin_cpu_supports("popcnt") && __builtin_cpu_supports("fma") &&
           __builtin_cpu_supports("sse3") && __builtin_cpu_supports("ssse3") &&
           __builtin_cpu_supports("sse4.1") && __builtin_cpu_supports("sse4.2");
}
#endif

}  // namespace

const KernelSet* avx2_kernel_set() noexcept {
#if defined(KORVANE_HAS_AVX2_KERNELS)
    static const bool runs = processor_runs_avx2_set();
    if (runs) return &compiled_avx2_kernel_set();
#endif
    return nullptr;
}

const KernelSet& active_kernel_set() noexcept {
    static const KernelSet& chosen =
        avx2_kernel_set() != nullptr ? *avx2_kernel_set() : baseline_kernel_set();
    return chosen;
}

// Asking for the name also settles the choice if none was made yet.
const char* simd_path() noexcept { return active_kernel_set().name; }

std::size_t decode_mask(std::span<const std::uint8_t> body, const Header& header,
                        std::span<std::uint8_t> output) {
    return active_kernel_set().fill_mask(body, header, output);
}

std::size_t decode_mask_streamed(std::span<const std::uint8_t> body, const Header& header,
                                 std::span<std::uint8_t> output) {
    return active_kernel_set().fill_mask_streamed(body, header, output);
}

std::size_t validate_body(std::span<const std::uint8_t> body, const Header& header) {
    return active_kernel_set().validate_body(body, header);
}

}  // namespace korvane
