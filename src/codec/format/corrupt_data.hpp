// Reporting of bodies that do not match their header.
//
// Every message starts with kCorruptPrefix, so callers can tell a damaged
// body from a container that fails the header checks. The throwing
// functions are out of line and marked cold: the body walker calls them
// from its inner loops, which stay small that way.
#pragma once

#include <cstdint>
#include <string>

namespace korvane {

inline constexpr const char* kCorruptPrefix = "Data is corrupt: ";

// Throws std::invalid_argument with kCorruptPrefix + what + ".".
[[noreturn, gnu::cold]] void throw_corrupt(const std::string& what);

[[noreturn, gnu::cold]] void throw_field_past_body();
[[noreturn, gnu::cold]] void throw_width_above_64();
[[noreturn, gnu::cold]] void throw_palette_past_body();
[[noreturn, gnu::cold]] void throw_palette_index(std::uint64_t index, std::uint64_t palette_size);
[[noreturn, gnu::cold]] void throw_too_many_runs(std::uint64_t runs, std::uint64_t width);
[[noreturn, gnu::cold]] void throw_first_row_run_past_row();
[[noreturn, gnu::cold]] void throw_first_row_cover(std::uint64_t covered, std::uint64_t width);
[[noreturn, gnu::cold]] void throw_changed_run_past_row();

}  // namespace korvane
