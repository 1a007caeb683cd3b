// What a caller asks of the threads one call on one mask may use.
#pragma once

#include <optional>

namespace korvane {

// nullopt: automatic, chosen from the mask's size and the usable cores
// (thread_budget); a count (>= 1): at most that many.
using ThreadRequest = std::optional<unsigned>;

// The fixed module's calls run on their caller's thread alone, as they
// always have.
inline constexpr ThreadRequest kCallerThreadOnly = 1u;

}  // namespace korvane
