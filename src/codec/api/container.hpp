// The codec's entry points for whole containers: a mask of any value type
// into container bytes, and container bytes back into pixels and answers.
//
// This layer chooses the version (1 for uint8 masks, 2 for the other
// types, 3 for any mask stored compact), owns the header of each
// (container_head.hpp), the read bound, the trailer's place and the
// checksum seal, and hands bodies to the coder of their version. The
// Python entry points only take their arguments apart and build results.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "codec/api/container_head.hpp"
#include "codec/api/encoder.hpp"
#include "codec/api/mask_stats.hpp"
#include "codec/api/wide_stats.hpp"
#include "codec/format/integrity.hpp"
#include "codec/format/value_type.hpp"
#include "codec/interface/mask_region.hpp"

namespace korvane::container {

struct EncodeOptions {
    bool compact = false;   // version 3
    bool checksum = false;  // seal with a trailer
    unsigned threads = 1;   // the most threads the call may use (>= 1)
    // The content of a metadata section to store after the body
    // (metadata_section.hpp); none without.
    std::optional<std::span<const std::uint8_t>> metadata = std::nullopt;
};

// The version a mask of `type` is stored in.
std::uint8_t version_for(ValueType type, bool compact) noexcept;

// Encodes the mask of `shape` (validate_mask_shape passed: the shape is
// checked once, by the caller, before a pixel is read) of `type` values
// stored row-major in `pixels`, exactly height * width * value_bytes(type)
// bytes in native order. The container is the same whatever
// options.threads is. Safe while another thread writes the mask.
std::vector<std::uint8_t> encode(std::span<const std::uint8_t> pixels, ValueType type,
                                 const MaskShape& shape, const EncodeOptions& options);

// Decodes a validated container (validate_head and validate_capacity
// passed) into `output`, exactly the mask's pixels of its value type,
// aligned for it, then applies `checksum` to the trailer. Returns whether a
// checksum was verified. On a throw `output` holds partial results.
bool decode(std::span<const std::uint8_t> container, const ContainerHead& head,
            std::span<std::uint8_t> output, ChecksumPolicy checksum, unsigned threads = 1);

// Decodes the rectangle `region` (validate_region passed) into `output`,
// exactly its pixels. Looks at no trailer.
void decode_region(std::span<const std::uint8_t> container, const ContainerHead& head,
                   const MaskRegion& region, std::span<std::uint8_t> output);

// Checks a validated container's body and trailer without pixel memory.
// Returns whether a checksum was verified.
bool verify(std::span<const std::uint8_t> container, const ContainerHead& head,
            ChecksumPolicy checksum);

// The values the palette lists, ascending in the type's order, each as
// value_bytes of the type in native order. Reads only the palette.
std::vector<std::uint8_t> palette(std::span<const std::uint8_t> container,
                                  const ContainerHead& head);

// Counts (and boxes) of every value of an 8-bit mask, then the checksum
// policy.
MaskStats stats(std::span<const std::uint8_t> container, const ContainerHead& head,
                StatsWanted wanted, ChecksumPolicy checksum);

// The same for masks of wider values: the values present, sorted, with
// their counts (and boxes).
WideValueStats wide_stats(std::span<const std::uint8_t> container, const ContainerHead& head,
                          StatsWanted wanted, ChecksumPolicy checksum);

}  // namespace korvane::container
