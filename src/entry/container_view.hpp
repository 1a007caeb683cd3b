// The readers' shared path from container bytes to pixels.
#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include <pybind11/numpy.h>

#include "codec/api/codec.hpp"
#include "codec/format/header.hpp"
#include "codec/format/integrity.hpp"
#include "entry/thread_request.hpp"

namespace korvane {

// What a reader checks beyond the format itself.
struct ReadOptions {
    std::optional<std::uint64_t> max_pixels = std::nullopt;  // no limit
    ChecksumPolicy checksum = ChecksumPolicy::ignore;
    // Also refuse headers that no writer produces (validate_possible_head):
    // the package's readers do, the fixed module's accept any bytes 5-19.
    bool possible_headers_only = false;
    // Also read containers of versions 2 and 3: the package's readers do,
    // the fixed module's refuse them at the version check.
    bool any_version = false;
    // Look at the magic before the length, naming what a file that is no
    // container seems to be (refuse_foreign_start): the package's readers
    // do, the fixed module keeps its order of checks.
    bool magic_first = false;
};

// Length check and header checks, in the readers' order; returns the
// validated header. Reads only the header. With `any_version`, versions 2
// and 3 pass too, with their header word checked.
ContainerHead validate_container_header(std::span<const std::uint8_t> container,
                                        bool any_version = false);

// The checks between the header and the output's allocation: the pixel
// limit first (what callers guard untrusted input with), then, if asked
// for, whether a writer could have produced the header, then whether a
// container of `length` bytes can hold the mask at all.
void check_before_decoding(const ContainerHead& head, std::uint64_t length,
                           const ReadOptions& options);

// validate_container_header (the start first if options.magic_first), then
// check_before_decoding.
ContainerHead validate_container(std::span<const std::uint8_t> container,
                                 const ReadOptions& options);

// The codec's readers of whole containers (codec/api/container.hpp),
// run without the interpreter lock when the mask is large enough for that
// to pay. Each must be called with the lock held.

// container::decode; `threads` and the mask's size decide how many threads
// decode it (thread_budget). On a checksum failure `output` holds the
// decoded, untrusted pixels.
void decode_container(std::span<const std::uint8_t> container, const ContainerHead& head,
                      std::span<std::uint8_t> output, ChecksumPolicy checksum,
                      ThreadRequest threads = kCallerThreadOnly);

// container::decode_region: no checksum is looked at.
void decode_container_region(std::span<const std::uint8_t> container, const ContainerHead& head,
                             const MaskRegion& region, std::span<std::uint8_t> output);

// container::verify: returns whether a checksum was verified.
bool verify_container(std::span<const std::uint8_t> container, const ContainerHead& head,
                      ChecksumPolicy checksum);

// container::stats and container::wide_stats.
MaskStats collect_container_stats(std::span<const std::uint8_t> container,
                                  const ContainerHead& head, StatsWanted wanted,
                                  ChecksumPolicy checksum);
WideValueStats collect_wide_container_stats(std::span<const std::uint8_t> container,
                                            const ContainerHead& head, StatsWanted wanted,
                                            ChecksumPolicy checksum);

using MaskArray = pybind11::array_t<unsigned char>;

// A new C-ordered uint8 array of the header's shape, its memory not yet
// written. Needs the lock.
MaskArray new_mask_array(const Header& header);

// Decodes a validated container (validate_container, or a container file's
// reader) into a new array, then applies the checksum policy. Needs the
// lock.
MaskArray decode_to_new_array(std::span<const std::uint8_t> container, const ContainerHead& head,
                              ChecksumPolicy checksum);

// NumPy's dtype for values of `type`, without parsing its name. Needs the
// lock.
pybind11::dtype value_dtype(ValueType type);

// decode_to_new_array for containers of any version: the new array has
// the container's value type (uint8 for version 1), decoded on `threads` as
// decode_container does. Needs the lock.
pybind11::array decode_to_typed_array(std::span<const std::uint8_t> container,
                                      const ContainerHead& head, ChecksumPolicy checksum,
                                      ThreadRequest threads);

}  // namespace korvane
