// Reporting of bodies that do not match their header.
#pragma once

#include <stdexcept>
#include <string>

namespace korvane {

// Prefix of every corrupt-body message, so callers can tell a damaged file
// from a container that fails the header checks.
inline constexpr const char* kCorruptPrefix = "Data is corrupt: ";

[[noreturn]] inline void throw_corrupt(const std::string& what) {
    throw std::invalid_argument(kCorruptPrefix + what + ".");
}

}  // namespace korvane
