// The readers' shared path from container bytes to pixels.
#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include <pybind11/numpy.h>

#include "codec/decode/mask_region.hpp"
#include "codec/format/header.hpp"
#include "codec/format/integrity.hpp"
#include "codec/query/mask_stats.hpp"
#include "codec/query/wide_stats.hpp"
#include "entry/thread_request.hpp"

namespace korvane {

// What a reader checks beyond the format itself.
struct ReadOptions {
    std::optional<std::uint64_t> max_pixels = std::nullopt;  // no limit
    ChecksumPolicy checksum = ChecksumPolicy::ignore;
    // Also refuse headers that no writer produces (validate_possible_header):
    // the package's readers do, the fixed module's accept any bytes 5-19.
    bool possible_headers_only = false;
    // Also read version-2 containers (masks of wider values): the package's
    // readers do, the fixed module's refuse them at the version check.
    bool any_version = false;
    // Look at the magic before the length, naming what a file that is no
    // container seems to be (refuse_foreign_start): the package's readers
    // do, the fixed module keeps its order of checks.
    bool magic_first = false;
};

// Length check and header checks, in the readers' order; returns the
// validated header. Reads only the first 20 bytes.
// With `any_version`, version 2 passes too, and then its value-type word is
// checked as well.
Header validate_container_header(std::span<const std::uint8_t> container, bool any_version = false);

// The checks between the header and the output's allocation: the pixel
// limit first (what callers guard untrusted input with), then, if asked
// for, whether a writer could have produced the header, then whether a body
// of `body_size` bytes can fill the mask at all.
void check_before_decoding(const Header& header, std::uint64_t body_size,
                           const ReadOptions& options);

// validate_container_header (the start first if options.magic_first), then
// check_before_decoding.
Header validate_container(std::span<const std::uint8_t> container, const ReadOptions& options);

// Decodes the body of a validated container into `output` (exactly the
// header's pixel count of the container's values, aligned for them), releasing the interpreter lock
// around the work when the mask is large enough for that to pay, then applies the checksum policy
// to the trailer the walk has located. Must be called with the lock held. On a checksum failure
// `output` holds the decoded, untrusted pixels. `threads` and the mask's size decide how many
// threads decode the mask (thread_budget). The pixels are the same whatever they are.
void decode_container(std::span<const std::uint8_t> container, const Header& header,
                      std::span<std::uint8_t> output, ChecksumPolicy checksum,
                      ThreadRequest threads = kCallerThreadOnly);

// Decodes the rectangle `region` of a validated container into `output`
// (exactly the region's pixel count) as decode_region does, releasing the
// lock for large masks as above. The walk stops after the region's last
// row, so no checksum is looked at. Must be called with the lock held.
void decode_container_region(std::span<const std::uint8_t> container, const Header& header,
                             const MaskRegion& region, std::span<std::uint8_t> output);

// Checks a validated container's body and trailer without decoding: the
// run walk with no pixel memory, then the checksum policy. Returns whether
// a checksum was verified. Releases the lock for large masks as above.
bool verify_container(std::span<const std::uint8_t> container, const Header& header,
                      ChecksumPolicy checksum);

// Counts (and boxes, if wanted) of every value of a validated container,
// from its runs (one row of memory), then the checksum policy. Releases the
// lock for large masks as above.
MaskStats collect_container_stats(std::span<const std::uint8_t> container, const Header& header,
                                  StatsWanted wanted, ChecksumPolicy checksum);

// collect_container_stats for a version-2 container: the values present,
// sorted, with their counts (and boxes).
WideValueStats collect_wide_container_stats(std::span<const std::uint8_t> container,
                                            const Header& header, StatsWanted wanted,
                                            ChecksumPolicy checksum);

using MaskArray = pybind11::array_t<unsigned char>;

// A new C-ordered uint8 array of the header's shape, its memory not yet
// written. Needs the lock.
MaskArray new_mask_array(const Header& header);

// Decodes a validated container (validate_container, or a container file's
// reader) into a new array, then applies the checksum policy. Needs the
// lock.
MaskArray decode_to_new_array(std::span<const std::uint8_t> container, const Header& header,
                              ChecksumPolicy checksum);

// NumPy's dtype for values of `type`, without parsing its name. Needs the
// lock.
pybind11::dtype value_dtype(ValueType type);

// decode_to_new_array for containers of either version: the new array has
// the container's value type (uint8 for version 1), decoded on `threads` as decode_container
// does. Needs the lock.
pybind11::array decode_to_typed_array(std::span<const std::uint8_t> container, const Header& header,
                                      ChecksumPolicy checksum, ThreadRequest threads);

}  // namespace korvane
