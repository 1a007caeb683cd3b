// When the entry functions let go of the interpreter lock.
#pragma once

#include <cstdint>

namespace korvane {

// Releasing and retaking the interpreter lock costs a few hundred
// nanoseconds; below this many pixels the codec finishes sooner than that
// buys other threads, so small masks keep the lock.
inline constexpr std::uint64_t kReleaseLockPixels = 16 * 1024;

}  // namespace korvane
