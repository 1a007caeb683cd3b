/*
 * Tallies how many pixels each value covers, and on request the box around them, from the runs of
 * a compact body without decoding it to pixels. Both queries give for_each_run a lookup from a
 * run's value to a slot and a visitor that adds the run to that slot. The slot is the value itself
 * for 8-bit bodies and the palette position for wider ones. A run is checked against its row
 * before it is visited, and a value without a slot is reported as corrupt data.
 */
#include "codec/api/compact_queries.hpp"

#include <algorithm>
#include <cstring>
#include <limits>
#include <string>
#include <unordered_map>

#include "codec/format/corrupt_data.hpp"

namespace korvane::container {

namespace {

// The box of one value, grown run by run.
void widen(ValueBox& box, bool first, std::uint32_t row, std::uint32_t left,
           std::uint32_t right) noexcept {
    if (first) {
        // Bottom and right are exclusive: a first run over columns 3 to 6 of row 5 gives {5, 3, 6,
        // 7}.
        box = {row, left, row + 1, right};
        return;
    }
    box.left = std::min(box.left, left);
    box.right = std::max(box.right, right);
    box.bottom = row + 1;  // rows arrive top to bottom
}

// Calls visit(palette entry, row, left, right) for every run of the body,
// `entry_of` mapping a run's value to its palette entry.
template <class EntryOf, class Visit>
void for_each_run(std::span<const std::uint8_t> body, const compact::CompactShape& shape,
                  EntryOf&& entry_of, Visit&& visit) {
    compact::walk_compact_rows(body, shape, [&](const compact::CompactRow& row) {
        const std::size_t runs = row.starts.size();
        if (row.values.size() != runs) throw_corrupt("a row's runs and values disagree");
        // A run ends where the next one starts, and the last at the row's width: starts 0, 4 and 9
        // in a row of 12 give [0, 4), [4, 9) and [9, 12).
        for (std::size_t i = 0; i < runs; ++i) {
            const std::uint32_t left = row.starts[i];
            const std::uint32_t right = i + 1 < runs ? row.starts[i + 1] : shape.width;
            // Starting at 0 and never empty, the runs tile the row without gap or overlap. It also
            // keeps the visitors' unsigned right - left from wrapping.
            if (right <= left || right > shape.width || (i == 0 && left != 0)) {
                throw_corrupt("a row's runs do not cover it");
            }
            visit(entry_of(row.values[i]), row.row, left, right);
        }
    });
}

// Reads one value in the machine's byte order and zero-extends it, so that it can serve as a
// lookup key. The copies go through memcpy because a position in a byte vector need not be aligned
// for the wider type.
std::uint64_t native_value(const std::uint8_t* bytes, std::size_t size) noexcept {
    std::uint64_t value = 0;
    switch (size) {
        case 2: {
            std::uint16_t v;
            std::memcpy(&v, bytes, sizeof v);
            value = v;
            break;
        }
        case 4: {
            std::uint32_t v;
            std::memcpy(&v, bytes, sizeof v);
            value = v;
            break;
        }
        case 8:
            std::memcpy(&value, bytes, sizeof value);
            break;
        default:
            value = bytes[0];
    }
    return value;
}

}  // namespace

MaskStats compact_mask_stats(std::span<const std::uint8_t> body, const compact::CompactShape& shape,
                             StatsWanted wanted) {
    MaskStats stats;
    const auto entry_of = [](std::uint64_t value) {
        // The value becomes an index into counts and boxes, so it is bounded before it is used.
        if (value >= kPixelValues) throw_corrupt("a value lies beyond 8 bits");
        return static_cast<std::size_t>(value);
    };
    for_each_run(
        body, shape, entry_of,
        [&](std::size_t value, std::uint32_t row, std::uint32_t left, std::uint32_t right) {
            // The box goes first: a zero count marks the value's first run, and the line below
            // ends that state, as no run is empty.
            if (wanted == StatsWanted::counts_and_boxes) {
                widen(stats.boxes[value], stats.counts[value] == 0, row, left, right);
            }
            stats.counts[value] += right - left;
        });
    stats.body_end = body.size();
    return stats;
}

WideValueStats compact_wide_stats(std::span<const std::uint8_t> body,
                                  const compact::CompactShape& shape, StatsWanted wanted) {
    const std::vector<std::uint8_t> palette = compact::compact_palette_values(body, shape);
    const std::size_t size = value_bytes(shape.type);
    const std::size_t entries = palette.size() / size;
    std::unordered_map<std::uint64_t, std::size_t> entry_index;
    entry_index.reserve(entries);
    for (std::size_t i = 0; i < entries; ++i) {
        // A value listed twice keeps its first index, so its pixels gather there and the later
        // entry stays at zero.
        entry_index.emplace(native_value(&palette[i * size], size), i);
    }
    std::vector<std::uint64_t> counts(entries, 0);
    // An empty vector stands for boxes not wanted, which the code below tests instead of `wanted`.
    std::vector<ValueBox> boxes(wanted == StatsWanted::counts_and_boxes ? entries : 0);
    const auto entry_of = [&](std::uint64_t value) {
        const auto found = entry_index.find(value);
        if (found == entry_index.end()) throw_corrupt("a run's value is not in the palette");
        return found->second;
    };
    for_each_run(
        body, shape, entry_of,
        [&](std::size_t entry, std::uint32_t row, std::uint32_t left, std::uint32_t right) {
            if (!boxes.empty()) widen(boxes[entry], counts[entry] == 0, row, left, right);
            counts[entry] += right - left;
        });
    WideValueStats stats;
    for (std::size_t i = 0; i < entries; ++i) {
        // Entries without a run are skipped in all the lists alike, which keeps them parallel:
        // `size` bytes of values go with one count and, if wanted, one box.
        if (counts[i] == 0) continue;
        stats.values.insert(stats.values.end(),
                            palette.begin() + static_cast<std::ptrdiff_t>(i * size),
                            palette.begin() + static_cast<std::ptrdiff_t>((i + 1) * size));
        stats.counts.push_back(counts[i]);
        if (!boxes.empty()) stats.boxes.push_back(boxes[i]);
    }
    stats.body_end = body.size();
    return stats;
}

}  // namespace korvane::container
