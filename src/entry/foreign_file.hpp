// Telling a file that is no container apart from a damaged container.
//
// The length rule comes first in the fixed module's order, so a PNG given
// by mistake there is "not aligned". The package's readers look at the
// first bytes first and say what the file seems to be instead.
#pragma once

#include <cstdint>
#include <span>

namespace korvane {

// Throws std::invalid_argument "File is not a valid korvane file." when
// `start`, the first bytes of the input, holds at least as many bytes as
// the magic and does not begin with it. A start that looks like a common
// format (a PNG, a TIFF, a .npy array, ...) is named in the message: "File
// is not a valid korvane file (it starts like a PNG image).". Shorter
// starts are left to the length rule.
void refuse_foreign_start(std::span<const std::uint8_t> start);

}  // namespace korvane
