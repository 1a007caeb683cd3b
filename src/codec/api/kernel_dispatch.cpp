// The dispatch table, the choice of the set in use, and the entry points
// that go through it.
#include "codec/api/kernel_dispatch.hpp"

#include <atomic>
#include <stdexcept>
#include <string>

#include "codec/api/decoder.hpp"
#include "codec/kernels/scalar/set.hpp"
#include "codec/platform/processor_features.hpp"
#if defined(KORVANE_HAS_AVX2_KERNELS)
#include "codec/kernels/avx2/set.hpp"
#endif

namespace korvane {

namespace {

// A new set is one more row, above the sets it beats.
constexpr KernelSetRow kKernelSets[] = {
#if defined(KORVANE_HAS_AVX2_KERNELS)
    {
        .name = kAvx2SetName,
        .features = KORVANE_AVX2_FEATURES,
        .kernels = &kAvx2Kernels,
        .hooks = &kAvx2Hooks,
    },
#endif
    {
        .name = kScalarSetName,
        .features = "",
        .kernels = &kScalarKernels,
        .hooks = &kScalarHooks,
    },
};

// The table's order is the preference, as the first row the processor supports wins. The last row
// is returned without a test, so there is a result even if no row matched.
const KernelSetRow& preferred_runnable_set() noexcept {
    for (const KernelSetRow& row : kKernelSets) {
        if (processor_supports(row.features)) return row;
    }
    return kKernelSets[std::size(kKernelSets) - 1];
}

// Null until a set is first needed or chosen. After that it points to a kernel set from the table
// and never becomes null again.
std::atomic<const KernelSet*> chosen_set{nullptr};

}  // namespace

std::span<const KernelSetRow> compiled_kernel_sets() noexcept { return kKernelSets; }

// The pointers refer to rows of the static table, so they stay valid after the vector is gone.
std::vector<const KernelSetRow*> runnable_kernel_sets() {
    std::vector<const KernelSetRow*> rows;
    for (const KernelSetRow& row : kKernelSets) {
        if (processor_supports(row.features)) rows.push_back(&row);
    }
    return rows;
}

const KernelSet& active_kernel_set() noexcept {
    const KernelSet* set = chosen_set.load(std::memory_order_acquire);
    if (set != nullptr) return *set;
    // `set` is null here and serves as the expected value of the exchange. If another thread
    // stored a set first, the exchange fails and writes that thread's pointer into `set`, so all
    // callers agree on one set. The strong form matters: a weak one may fail spuriously and leave
    // `set` null for the dereference.
    const KernelSet* preferred = preferred_runnable_set().kernels;
    // A racing first call, or use_kernel_set, may have chosen first.
    return chosen_set.compare_exchange_strong(set, preferred, std::memory_order_acq_rel)
               ? *preferred
               : *set;
}

const char* simd_path() noexcept { return active_kernel_set().name; }

// Collects the names it passes, so a failed search already has its list for the message: with both
// sets runnable, an unknown name reports "avx2, scalar". The set in use is then left unchanged.
void use_kernel_set(std::string_view name) {
    std::string runnable;
    for (const KernelSetRow* row : runnable_kernel_sets()) {
        if (row->name == name) {
            // Replaces an earlier choice without waiting for anyone; a call that has already
            // fetched its set finishes with that one.
            chosen_set.store(row->kernels, std::memory_order_release);
            return;
        }
        runnable += runnable.empty() ? "" : ", ";
        runnable += row->name;
    }
    throw std::invalid_argument("Unknown kernel set or one this processor cannot run: '" +
                                std::string(name) + "' (it runs: " + runnable + ")");
}

std::size_t decode_mask(std::span<const std::uint8_t> body, const Header& header,
                        std::span<std::uint8_t> output, unsigned threads) {
    return active_kernel_set().fill_mask(body, header, output, DecodeBlocks{.threads = threads});
}

std::size_t decode_mask_in_blocks(std::span<const std::uint8_t> body, const Header& header,
                                  std::span<std::uint8_t> output, const DecodeBlocks& blocks) {
    return active_kernel_set().fill_mask(body, header, output, blocks);
}

std::size_t decode_mask_streamed(std::span<const std::uint8_t> body, const Header& header,
                                 std::span<std::uint8_t> output) {
    return active_kernel_set().fill_mask_streamed(body, header, output);
}

void decode_region(std::span<const std::uint8_t> body, const Header& header,
                   const MaskRegion& region, std::span<std::uint8_t> output) {
    active_kernel_set().fill_region(body, header, region, output);
}

// The set is looked up anew in each call, so a use_kernel_set between validate_body and
// decode_mask makes the two run on different kernels.
std::size_t validate_body(std::span<const std::uint8_t> body, const Header& header) {
    return active_kernel_set().validate_body(body, header);
}

}  // namespace korvane
