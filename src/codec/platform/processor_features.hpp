// What this processor offers, asked once, for every choice between code
// paths: the kernel sets (kernel_dispatch.cpp) and the CRC-32C instruction.
#pragma once

#include <string_view>

namespace korvane {

// Whether the processor, and the system for the vector registers, supports
// every feature in `features`: names as the compiler's target attribute
// spells them ("avx2", "sse4.2", ... on x86-64; "neon", "crc", "sve", ...
// on 64-bit ARM Linux, with or without GCC's leading '+'), separated by
// commas. "" asks for nothing. A name the probe does not know counts as
// missing, so a set can never be chosen on a feature nobody checked; on
// other processors and systems every name is unknown.
bool processor_supports(std::string_view features) noexcept;

}  // namespace korvane
