// The scalar set's run-entry kernel (generic/encode/run_entries.hpp): the shared
// loop over the runs, one at a time.
#pragma once

#include "codec/generic/encode/run_entries.hpp"

namespace korvane {
inline namespace scalar {
namespace run_entries {

inline constexpr auto changed_row_entries = &entries_one_by_one;

}  // namespace run_entries
}  // namespace scalar
}  // namespace korvane
