// How many threads one call on one mask may use.
#pragma once

#include <cstdint>
#include <optional>

namespace korvane {

// An automatic choice gives each thread at least this many pixels, and
// smaller masks one thread without asking the system anything. The codec's
// blocks have floors of their own (kMinBlockPixels for encoding, and
// kMinBlockWork for decoding, which weighs the runs too), so that the
// automatic choice splits a mask only where a second thread was measured
// to gain: busy masks of 4 Mpixels decode faster on two threads, calm ones
// of 20 do not.
inline constexpr std::uint64_t kPixelsPerThread = std::uint64_t{1} << 20;

// The most threads one call starts, whatever it is asked for: a thread
// needs a block of rows and a few rows of scratch of its own, and far more
// threads than cores only add those.
inline constexpr unsigned kMaxThreads = 256;

// The cores this process may run on (its affinity mask), at least 1.
unsigned usable_cores() noexcept;

// The threads a call on a mask of `pixels` pixels uses:
//   - `requested` given (>= 1): that many, at most kMaxThreads;
//   - none (automatic): 1 below 2 * kPixelsPerThread pixels, without asking
//     the system anything; otherwise the usable cores, at most one per
//     kPixelsPerThread pixels.
// The result may still exceed what a mask has rows for: the codec then
// uses fewer.
unsigned thread_budget(std::optional<unsigned> requested, std::uint64_t pixels) noexcept;

}  // namespace korvane
