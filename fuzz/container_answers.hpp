// What the container API's readers must answer for a mask whose pixels are
// known: the palette, the counts and boxes of its values, and any region.
// Both fuzz targets hold a container to these once its decode succeeded,
// fuzz_container with the decoded pixels, fuzz_roundtrip with the encoded
// ones.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <span>
#include <stdexcept>
#include <string_view>
#include <vector>

#include "codec/container/container.hpp"
#include "codec/decode/mask_region.hpp"
#include "codec/format/value_type.hpp"
#include "codec/query/mask_stats.hpp"

namespace korvane::fuzzing {

inline void require(bool condition) {
    if (!condition) std::abort();
}

// What a reader of version 1 alone says to a container of a later version
// that passes the length rule and the magic.
inline constexpr std::string_view kOtherVersion =
    "This file was created with a different version of korvane.";

inline void require_first_version_readers_refuse(std::span<const std::uint8_t> bytes) {
    try {
        container::validate_head(bytes, container::Versions::first_only);
    } catch (const std::invalid_argument& error) {
        require(error.what() == kOtherVersion);
        return;
    }
    require(false);
}

// Bytes aligned for values of any type, left as the allocator gives them.
class ValueBuffer {
public:
    explicit ValueBuffer(std::size_t bytes)
        : words_(std::make_unique_for_overwrite<std::uint64_t[]>(bytes / 8 + 1)),
          bytes_(reinterpret_cast<std::uint8_t*>(words_.get()), bytes) {}

    std::span<std::uint8_t> bytes() const noexcept { return bytes_; }

private:
    std::unique_ptr<std::uint64_t[]> words_;
    std::span<std::uint8_t> bytes_;
};

// Value `index` of `values` (native order), zero-extended.
inline std::uint64_t value_bits(std::span<const std::uint8_t> values, std::size_t index,
                                ValueType type) {
    return with_storage_type(type, [&](auto unsigned_value) -> std::uint64_t {
        using U = decltype(unsigned_value);
        U value;
        std::memcpy(&value, values.data() + index * sizeof(U), sizeof(U));
        return value;
    });
}

// A key whose unsigned order is the order of `type`'s values: signed
// values are sign-extended, then their sign bit flipped.
inline std::uint64_t order_key(std::uint64_t bits, ValueType type) {
    if (!is_signed(type)) return bits;
    const std::uint64_t sign = std::uint64_t{1} << (8 * value_bytes(type) - 1);
    return ((bits ^ sign) - sign) ^ (std::uint64_t{1} << 63);
}

struct Tally {
    std::uint64_t bits = 0;
    std::uint64_t count = 0;
    ValueBox box{};
};

// Every value the mask holds, by order key: its bits, count and box.
inline std::map<std::uint64_t, Tally> tally(std::span<const std::uint8_t> pixels,
                                            const Header& header, ValueType type) {
    std::map<std::uint64_t, Tally> tallies;
    const std::size_t width = header.mask_width;
    for (std::size_t i = 0; i < pixels.size() / value_bytes(type); ++i) {
        const std::uint64_t bits = value_bits(pixels, i, type);
        const auto row = static_cast<std::uint32_t>(i / width);
        const auto column = static_cast<std::uint32_t>(i % width);
        auto [entry, added] = tallies.try_emplace(order_key(bits, type));
        Tally& value = entry->second;
        if (added) value = {bits, 0, {row, column, row + 1, column + 1}};
        ++value.count;
        value.box.left = std::min(value.box.left, column);
        value.box.right = std::max(value.box.right, column + 1);
        value.box.bottom = row + 1;
    }
    return tallies;
}

inline bool same_box(const ValueBox& a, const ValueBox& b) {
    return a.top == b.top && a.left == b.left && a.bottom == b.bottom && a.right == b.right;
}

// How many values a palette lists: the header's number for what a writer
// wrote; for other bytes of an 8-bit body at most that, as its readers
// list the distinct values of its entries, which nothing requires to
// differ.
enum class PaletteSize { exact, at_most };

// The palette lists the header's number of values (or fewer, where `size`
// allows), strictly ascending, and holds every value present.
inline void require_palette(std::span<const std::uint8_t> container, const ContainerHead& head,
                            const std::map<std::uint64_t, Tally>& tallies, PaletteSize size) {
    const std::vector<std::uint8_t> palette = container::palette(container, head);
    const std::size_t bytes = value_bytes(head.value_type);
    const std::size_t listed = head.header.unique_symbols_count * bytes;
    require(size == PaletteSize::exact ? palette.size() == listed : palette.size() <= listed);
    std::vector<std::uint64_t> keys(palette.size() / bytes);
    for (std::size_t i = 0; i < keys.size(); ++i) {
        keys[i] = order_key(value_bits(palette, i, head.value_type), head.value_type);
    }
    require(std::adjacent_find(keys.begin(), keys.end(), std::greater_equal<>()) == keys.end());
    for (const auto& entry : tallies) {
        require(std::binary_search(keys.begin(), keys.end(), entry.first));
    }
}

// The counts and boxes of every value present, as the stats queries give
// them. An 8-bit mask is asked as the readers ask it, by byte.
inline void require_stats(std::span<const std::uint8_t> container, const ContainerHead& head,
                          const std::map<std::uint64_t, Tally>& tallies) {
    constexpr auto kWanted = StatsWanted::counts_and_boxes;
    constexpr auto kPolicy = ChecksumPolicy::verify_if_present;
    if (head.value_type == ValueType::u8) {
        const MaskStats stats = container::stats(container, head, kWanted, kPolicy);
        std::array<std::uint64_t, kPixelValues> counts{};
        for (const auto& [key, value] : tallies) {
            counts[key] = value.count;
            require(same_box(stats.boxes[key], value.box));
        }
        require(stats.counts == counts);
        return;
    }
    const WideValueStats stats = container::wide_stats(container, head, kWanted, kPolicy);
    require(stats.counts.size() == tallies.size() && stats.boxes.size() == tallies.size());
    std::size_t i = 0;
    for (const auto& [key, value] : tallies) {
        require(value_bits(stats.values, i, head.value_type) == value.bits);
        require(stats.counts[i] == value.count && same_box(stats.boxes[i], value.box));
        ++i;
    }
}

// A required checksum: the queries refuse an unsealed container, as the
// decode does, and accept a sealed one that `verified` says matches.
inline void require_stats_require_seals(std::span<const std::uint8_t> container,
                                        const ContainerHead& head, bool verified) {
    constexpr auto kWanted = StatsWanted::counts;
    constexpr auto kPolicy = ChecksumPolicy::require;
    try {
        if (head.value_type == ValueType::u8) {
            container::stats(container, head, kWanted, kPolicy);
        } else {
            container::wide_stats(container, head, kWanted, kPolicy);
        }
        require(verified);
    } catch (const std::invalid_argument&) {
        require(!verified);
    }
}

// `region` of the mask, decoded alone, is the mask's pixels sliced.
inline void require_region(std::span<const std::uint8_t> container, const ContainerHead& head,
                           std::span<const std::uint8_t> pixels, const MaskRegion& region) {
    const std::size_t bytes = value_bytes(head.value_type);
    const std::size_t row_bytes = head.header.mask_width * bytes;
    const std::size_t region_row = (region.right - region.left) * bytes;
    std::vector<std::uint8_t> expected;
    for (std::size_t r = region.top; r < region.bottom; ++r) {
        const auto start =
            pixels.begin() + static_cast<std::ptrdiff_t>(r * row_bytes + region.left * bytes);
        expected.insert(expected.end(), start, start + static_cast<std::ptrdiff_t>(region_row));
    }
    const ValueBuffer sliced(expected.size());
    container::decode_region(container, head, region, sliced.bytes());
    require(std::equal(expected.begin(), expected.end(), sliced.bytes().begin()));
}

// A region of a mask with pixels drawn from four bytes: top and left, then
// how far below and right of them it ends.
inline MaskRegion region_from(std::span<const std::uint8_t, 4> bytes, const Header& header) {
    const std::uint64_t top = bytes[0] % header.mask_height;
    const std::uint64_t left = bytes[1] % header.mask_width;
    return {top, left, top + 1 + bytes[2] % (header.mask_height - top),
            left + 1 + bytes[3] % (header.mask_width - left)};
}

}  // namespace korvane::fuzzing
