// The arguments of the package's functions (pykorvane._native), converted
// by hand: a call that does not fit gets a short TypeError or ValueError
// naming the argument, never the binding layer's message, which would quote
// the repr of every argument (megabytes for a large container).
#pragma once

#include <pybind11/pybind11.h>

#include <cstdint>
#include <optional>

#include "codec/format/integrity.hpp"
#include "codec/format/value_type.hpp"
#include "entry/container_view.hpp"
#include "entry/thread_request.hpp"

namespace korvane {

// A read-only view of a container argument. TypeError unless `source`
// exports a buffer.
pybind11::buffer_info container_argument(pybind11::handle source, const char* argument);

// A read-only view of a mask argument: TypeError unless it exports a
// buffer, ValueError unless that is 2-D with 1-byte items or integers of 2,
// 4 or 8 bytes in native byte order. Messages name `argument`, its shape and
// its item type.
pybind11::buffer_info mask_argument(pybind11::handle source, const char* argument);

// The value type of a view mask_argument passed: u8 for any 1-byte items.
ValueType mask_value_type(const pybind11::buffer_info& view);

// max_pixels: None for no limit, or a non-negative integer (anything
// operator.index takes).
std::optional<std::uint64_t> max_pixels_argument(pybind11::handle source);

// A limit named `argument` in its messages, taken as max_pixels_argument
// takes max_pixels.
std::optional<std::uint64_t> limit_argument(pybind11::handle source, const char* argument);

// threads: None for an automatic choice, or a positive integer (anything
// operator.index takes): TypeError for other types, ValueError below 1.
ThreadRequest threads_argument(pybind11::handle source);

// A flag, taken by truth value like Python's `if`.
bool flag_argument(pybind11::handle source);

// The package's readers verify every checksum present; require_checksum
// refuses containers without one.
ChecksumPolicy checksum_policy_argument(pybind11::handle require_checksum);

// The package's readers' options: the limit (None for none, as
// max_pixels_argument takes it) and the checksum policy as given, only
// headers some writer could have produced, and the magic looked at first.
ReadOptions package_read_options(pybind11::handle max_pixels, pybind11::handle require_checksum);

}  // namespace korvane
