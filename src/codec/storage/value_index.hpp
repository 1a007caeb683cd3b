// The distinct values of a wide mask's run starts, each with the order in
// which it was first met: an open-addressing hash, for palettes far smaller
// than the runs, as label masks have (each label starts many runs).
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace korvane::wide {

template <class U>
class ValueIndex {
public:
    // Gives up (insert returns nullopt) beyond `most_values` distinct values,
    // where sorting the run starts costs less memory than the table.
    explicit ValueIndex(std::size_t most_values) : most_values_(most_values) { grow(kFirstSlots); }

    // The value's ordinal (0 for the first value met, and so on), or nullopt
    // once there are more than most_values distinct values.
    std::optional<std::uint32_t> insert(U value) {
        std::size_t slot = home(value);
        while (true) {
            const std::uint32_t held = slots_[slot];
            if (held == kEmpty) break;
            if (values_[held - 1] == value) return held - 1;
            slot = (slot + 1) & mask_;
        }
        if (values_.size() == most_values_) return std::nullopt;
        values_.push_back(value);
        slots_[slot] = static_cast<std::uint32_t>(values_.size());
        if (values_.size() * kLoadDivisor > slots_.size()) grow(2 * slots_.size());
        return static_cast<std::uint32_t>(values_.size() - 1);
    }

    // The ordinal of a value inserted before.
    std::uint32_t find(U value) const noexcept {
        std::size_t slot = home(value);
        while (values_[slots_[slot] - 1] != value) slot = (slot + 1) & mask_;
        return slots_[slot] - 1;
    }

    // The distinct values, in the order met.
    const std::vector<U>& values() const noexcept { return values_; }

private:
    static constexpr std::uint32_t kEmpty = 0;  // slots hold ordinal + 1
    static constexpr std::size_t kFirstSlots = 256;
    static constexpr std::size_t kLoadDivisor = 2;  // at most half the slots in use

    std::size_t home(U value) const noexcept {
        // Fibonacci hashing: the multiply spreads the value's bits upwards.
        const std::uint64_t mixed = static_cast<std::uint64_t>(value) * 0x9E3779B97F4A7C15ull;
        return static_cast<std::size_t>(mixed >> shift_);
    }

    void grow(std::size_t slots) {
        slots_.assign(slots, kEmpty);
        mask_ = slots - 1;
        shift_ = 64 - static_cast<unsigned>(std::countr_zero(slots));
        for (std::size_t i = 0; i < values_.size(); ++i) {
            std::size_t slot = home(values_[i]);
            while (slots_[slot] != kEmpty) slot = (slot + 1) & mask_;
            slots_[slot] = static_cast<std::uint32_t>(i + 1);
        }
    }

    std::size_t most_values_;
    std::vector<U> values_;
    std::vector<std::uint32_t> slots_;
    std::size_t mask_ = 0;
    unsigned shift_ = 0;
};

}  // namespace korvane::wide
