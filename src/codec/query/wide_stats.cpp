#include "codec/query/wide_stats.hpp"

#include <algorithm>
#include <cstring>
#include <limits>
#include <stdexcept>

#include "codec/decode/wide_walker.hpp"

namespace korvane {

namespace {

using wide::walk_wide_runs;

template <class U>
U order_flip(ValueType type) noexcept {
    return is_signed(type) ? static_cast<U>(U{1} << (8 * sizeof(U) - 1)) : U{0};
}

// Counts and boxes per palette entry. The row being walked is kept as
// palette indices, and each entry's pixels in that row as one number, which
// holds for every row until a run changes it: a count then takes that number
// times the rows it held for, so unchanged rows cost nothing.
template <class U>
class StatsGatherer {
public:
    StatsGatherer(const Header& header, bool boxes)
        : row_(header.mask_width), height_(header.mask_height), want_boxes_(boxes) {}

    // Kept: the walk's palette is gone by the time finish() runs.
    void palette(std::span<const U> values) {
        palette_.assign(values.begin(), values.end());
        entries_.assign(values.size(), Entry{});
    }

    void first_row_run(std::uint64_t column, std::uint64_t length, std::uint32_t index) {
        std::fill_n(row_.begin() + static_cast<std::ptrdiff_t>(column), length, index);
        add(index, 0, column, length, length);
    }

    // Writers never store a pixel equal to the one above as changed, but a
    // run that does only adds the pixels it changes.
    void changed_run(std::uint64_t row, std::uint64_t column, std::uint64_t length,
                     std::uint32_t index) {
        std::uint64_t changed = 0;
        for (std::uint64_t c = column; c < column + length; ++c) {
            const std::uint32_t old = row_[c];
            if (old == index) continue;
            Entry& entry = entries_[old];
            settle(entry, row);
            if (--entry.in_row == 0) entry.box.bottom = static_cast<std::uint32_t>(row);
            row_[c] = index;
            ++changed;
        }
        add(index, row, column, length, changed);
    }

    void row_done(std::uint64_t) noexcept {}

    // Once the walk is done: the values present, sorted, with repeated
    // palette values merged.
    WideValueStats finish(ValueType type) {
        const U flip = order_flip<U>(type);
        std::vector<std::uint32_t> order;
        for (std::uint32_t k = 0; k < entries_.size(); ++k) {
            Entry& entry = entries_[k];
            settle(entry, height_);
            if (entry.in_row > 0) entry.box.bottom = static_cast<std::uint32_t>(height_);
            if (entry.count > 0) order.push_back(k);
        }
        std::stable_sort(order.begin(), order.end(), [&](std::uint32_t a, std::uint32_t b) {
            return static_cast<U>(palette_[a] ^ flip) < static_cast<U>(palette_[b] ^ flip);
        });
        WideValueStats stats;
        std::uint32_t last = 0;
        for (const std::uint32_t k : order) {
            const Entry& entry = entries_[k];
            const bool repeat = !stats.counts.empty() && palette_[k] == palette_[last];
            last = k;
            if (repeat) {
                stats.counts.back() += entry.count;
                if (want_boxes_) merge(stats.boxes.back(), entry.box);
                continue;
            }
            append_value(stats.values, palette_[k]);
            stats.counts.push_back(entry.count);
            if (want_boxes_) stats.boxes.push_back(entry.box);
        }
        return stats;
    }

private:
    // 32 bytes, so that more entries share the cache. A row's pixels, and a
    // row number, fit 32 bits: the header holds the shape in 32-bit fields.
    struct Entry {
        std::uint64_t count = 0;   // pixels in the rows before `since`
        std::uint32_t in_row = 0;  // pixels in each row from `since` on
        std::uint32_t since = 0;
        ValueBox box{kUnseen, kUnseen, 0, 0};  // top stays kUnseen until a run
    };
    static constexpr std::uint32_t kUnseen = std::numeric_limits<std::uint32_t>::max();

    static void settle(Entry& entry, std::uint64_t row) noexcept {
        entry.count += std::uint64_t{entry.in_row} * (row - entry.since);
        entry.since = static_cast<std::uint32_t>(row);
    }

    static void merge(ValueBox& into, const ValueBox& box) noexcept {
        into.top = std::min(into.top, box.top);
        into.left = std::min(into.left, box.left);
        into.bottom = std::max(into.bottom, box.bottom);
        into.right = std::max(into.right, box.right);
    }

    static void append_value(std::vector<std::uint8_t>& bytes, U value) {
        const std::size_t at = bytes.size();
        bytes.resize(at + sizeof value);
        std::memcpy(bytes.data() + at, &value, sizeof value);
    }

    // A run of `length` pixels of entry `index`, `added` of which were
    // another entry's before.
    void add(std::uint32_t index, std::uint64_t row, std::uint64_t column, std::uint64_t length,
             std::uint64_t added) {
        if (length == 0) return;
        Entry& entry = entries_[index];
        settle(entry, row);
        entry.in_row += static_cast<std::uint32_t>(added);
        if (entry.box.top == kUnseen) entry.box.top = static_cast<std::uint32_t>(row);
        entry.box.left = std::min(entry.box.left, static_cast<std::uint32_t>(column));
        entry.box.right = std::max(entry.box.right, static_cast<std::uint32_t>(column + length));
    }

    std::vector<std::uint32_t> row_;
    std::uint64_t height_;
    bool want_boxes_;
    std::vector<U> palette_;
    std::vector<Entry> entries_;
};

}  // namespace

std::vector<std::uint8_t> wide_palette_values(std::span<const std::uint8_t> body,
                                              const Header& header, ValueType type) {
    return with_wide_storage_type(type, [&](auto unsigned_value) {
        using U = decltype(unsigned_value);
        WordReader reader(body);
        std::vector<U> values = wide::read_palette<U>(reader, header.unique_symbols_count);
        const U flip = order_flip<U>(type);
        for (U& value : values) value = static_cast<U>(value ^ flip);
        std::sort(values.begin(), values.end());
        values.erase(std::unique(values.begin(), values.end()), values.end());
        std::vector<std::uint8_t> bytes(values.size() * sizeof(U));
        for (std::size_t i = 0; i < values.size(); ++i) {
            const U value = static_cast<U>(values[i] ^ flip);
            std::memcpy(bytes.data() + i * sizeof(U), &value, sizeof(U));
        }
        return bytes;
    });
}

WideValueStats collect_wide_stats(std::span<const std::uint8_t> body, const Header& header,
                                  ValueType type, StatsWanted wanted) {
    return with_wide_storage_type(type, [&](auto unsigned_value) {
        using U = decltype(unsigned_value);
        if (pixel_count(header) == 0) return WideValueStats{};
        StatsGatherer<U> gatherer(header, wanted == StatsWanted::counts_and_boxes);
        const std::size_t end = walk_wide_runs<U>(body, header, gatherer);
        WideValueStats stats = gatherer.finish(type);
        stats.body_end = end;
        return stats;
    });
}

}  // namespace korvane
