// The fixed module's way of writing a file: in place, as open(name, "wb")
// and one write would.
#pragma once

#include <cstdint>
#include <span>

#include "entry/filename.hpp"

namespace korvane {

// Creates or truncates `name` and writes `bytes` to it in full, then closes
// it; raises OSError if opening, writing or closing fails. A regular file
// that the call created or truncated is removed again when the write fails,
// so no partial container is left behind; other files (devices, FIFOs) are
// left alone.
void write_whole_file(const FileName& name, std::span<const std::uint8_t> bytes);

}  // namespace korvane
