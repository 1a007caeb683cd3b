// The decoder's writing half: the runs of a walked body into the mask's
// pixels, behind decode_mask (decoder.hpp).
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

#include "codec/decode/row_stream.hpp"
#include "codec/decode/run_fill.hpp"
#include "codec/decode/run_walker.hpp"
#include "codec/dispatch/kernel_namespace.hpp"
#include "codec/format/corrupt_data.hpp"
#include "codec/format/header.hpp"
#include "codec/page_memory.hpp"

namespace korvane {
inline namespace KORVANE_KERNEL_NAMESPACE {

// Private to the one kernel file of each set that includes this header.
namespace {

// A later row starts as a copy of the row above, one call for the whole
// row whatever its runs, and its changed runs are then written over it.
// Where the output has room, a short run is written with one store of
// kSlack bytes whatever its length, and the kSlack bytes after the run are
// put back from the row above at once: one more load and store, never a
// branch on the length of the stretch the row keeps. Bytes past a run's end
// are thus rewritten by the same run's restore, the next run of the row or
// the next row's copy, before anything reads them: a row is final before
// the row below copies it.
inline constexpr std::size_t kSlack = 16;

// Writes out[0, length) with `value`, and may write anything into
// out[length, kSlack).
inline void fill_run_over(std::uint8_t* out, std::uint8_t value, std::size_t length) noexcept {
    if (length <= kSlack) [[likely]] {
        std::memset(out, value, kSlack);
    } else {
        std::memset(out, value, length);
    }
}

// Writes rows from `row` on, up to `last_row` (the last of its block). With
// kRoomy, every row it writes has kSlack bytes of room past its end inside
// the block; without, runs are written exactly.
template <bool kRoomy>
class MaskFiller {
public:
    MaskFiller(std::uint8_t* row, std::size_t width, std::uint64_t last_row) noexcept
        : row_(row), width_(width), last_row_(last_row) {}

    // Row 0's runs cover it; leftovers past them fall into row 1, which its
    // copy then overwrites.
    void first_row_run(std::uint64_t column, std::uint64_t length, std::uint8_t value) noexcept {
        std::uint8_t* const at = row_ + column;
        const auto size = static_cast<std::size_t>(length);
        if constexpr (kRoomy) {
            fill_run_over(at, value, size);
        } else {
            fill_run(at, value, size);
        }
    }

    void changed_run(std::uint64_t, std::uint64_t column, std::uint64_t length,
                     std::uint8_t value) noexcept {
        std::uint8_t* const at = row_ + column;
        const auto size = static_cast<std::size_t>(length);
        if constexpr (kRoomy) {
            fill_run_over(at, value, size);
            // Source and target overlap in rows narrower than kSlack.
            std::memmove(at + size, at + size - width_, kSlack);
        } else {
            fill_run(at, value, size);
        }
    }

    // Moves on to the next row and starts it as a copy of this one. The
    // walk never calls anything for a row after the block's last one.
    void row_done(std::uint64_t row) noexcept {
        row_ += width_;
        if (row < last_row_) std::memcpy(row_, row_ - width_, width_);
    }

private:
    std::uint8_t* row_;  // the row being written
    std::size_t width_;
    std::uint64_t last_row_;
};

// Rows whose writes may run kSlack bytes past their end and stay inside the
// first `size` bytes of the output: every row before them but the last few.
inline std::uint64_t rows_with_slack(std::uint64_t size, const Header& header) noexcept {
    const std::uint64_t rows = size < kSlack ? 0 : (size - kSlack) / header.mask_width;
    return std::min<std::uint64_t>(rows, header.mask_height);
}

// Rows [from, to) of the output (a block of rows when others are written
// at the same time), through `walk` standing at row `from`'s fields. Row
// `from`, when not the first, already holds the row above it. The rows with
// slack go through a filler that never checks for room, the block's last
// few rows through one that writes exactly; no write leaves the block.
inline void fill_rows_in_place(BodyWalk& walk, const Header& header, std::span<std::uint8_t> output,
                               std::uint64_t from, std::uint64_t to) {
    const std::size_t width = header.mask_width;
    const std::uint64_t last = to - 1;
    const std::uint64_t with_slack = rows_with_slack(to * width, header);
    auto row = [&](std::uint64_t r) { return output.data() + r * width; };
    if (from == 0) {
        if (with_slack > 0) {
            MaskFiller<true> roomy(row(0), width, last);
            walk.first_row(roomy);
        } else {
            MaskFiller<false> exact(row(0), width, last);
            walk.first_row(exact);
        }
    } else {
        // Exact: a roomy run puts back the bytes past it from the row
        // above, which belongs to the block above.
        MaskFiller<false> exact(row(from), width, last);
        walk.rows(from, from + 1, exact);
    }
    const std::uint64_t next = from + 1;
    const std::uint64_t roomy_end = std::clamp(with_slack, next, std::max(next, to));
    if (next < roomy_end) {
        MaskFiller<true> roomy(row(next), width, last);
        walk.rows(next, roomy_end, roomy);
    }
    if (roomy_end < to) {
        MaskFiller<false> exact(row(roomy_end), width, last);
        walk.rows(roomy_end, to, exact);
    }
}

inline std::size_t fill_in_place(std::span<const std::uint8_t> body, const Header& header,
                                 std::span<std::uint8_t> output) {
    BodyWalk walk(body, header);
    fill_rows_in_place(walk, header, output, 0, header.mask_height);
    return walk.end_offset();
}

// Builds every row in one row buffer, which always holds the row above, so
// unchanged stretches cost nothing, and streams each finished row out past
// the cache (row_stream.hpp): the output is only ever written, never read.
class RowStreamer {
public:
    // `row` has room for one row and holds the row above the first row
    // streamed, if any.
    RowStreamer(std::span<std::uint8_t> output, const Header& header, std::uint8_t* row) noexcept
        : out_(output.data()), row_(row), width_(header.mask_width) {}

    void first_row_run(std::uint64_t column, std::uint64_t length, std::uint8_t value) noexcept {
        fill_run(row_ + column, value, static_cast<std::size_t>(length));
    }

    // Exact fills: the pixels past the run hold the row above.
    void changed_run(std::uint64_t, std::uint64_t column, std::uint64_t length,
                     std::uint8_t value) noexcept {
        fill_run(row_ + column, value, static_cast<std::size_t>(length));
    }

    void row_done(std::uint64_t row) const noexcept {
        row_stream::copy_row(out_ + row * width_, row_, width_);
    }

private:
    std::uint8_t* out_;
    std::uint8_t* row_;
    std::size_t width_;
};

// Outputs from this size on, whose memory is already mapped in, are
// streamed. Below it an output can still sit in the large shared cache
// (decoding into 16 MiB outputs again and again lost a sixth with
// streaming); from it on streaming decoded into outputs decoded into again
// at 1.8 to 2.4 times numpy's copy, against 1.3 to 2.3 in place. Memory
// just handed out by the kernel, as for a new array, is written in place:
// its pages are mapped as they are first written, and streaming into them
// measured slower. Its middle page tells, since an allocator writes its
// own records at the start of a block.
constexpr std::size_t kStreamedOutputBytes = std::size_t{64} << 20;

bool worth_streaming(std::span<std::uint8_t> output) noexcept {
    return output.size() >= kStreamedOutputBytes &&
           page_mapped_in(output.data() + output.size() / 2);
}

// Orders the streamed stores of the thread that holds it before what
// follows, also when the body turns out corrupt: the rows streamed so far
// are the caller's partial output.
struct StreamFence {
    StreamFence() = default;
    StreamFence(const StreamFence&) = delete;
    StreamFence& operator=(const StreamFence&) = delete;
    ~StreamFence() { row_stream::finish(); }
};

// Rows [from, to) streamed, through `walk` standing at row `from`'s fields;
// `row` holds the row above row `from`, when not the first. One copy for
// all callers, so that the row walk has one call site and is inlined in it.
[[gnu::noinline]] inline void stream_rows(BodyWalk& walk, const Header& header,
                                          std::span<std::uint8_t> output,
                                          std::span<std::uint8_t> row, std::uint64_t from,
                                          std::uint64_t to) {
    RowStreamer streamer(output, header, row.data());
    const StreamFence fence;
    if (from == 0) walk.first_row(streamer);
    walk.rows(std::max<std::uint64_t>(from, 1), to, streamer);
}

std::size_t decode_streamed(std::span<const std::uint8_t> body, const Header& header,
                            std::span<std::uint8_t> output) {
    std::vector<std::uint8_t> row(header.mask_width);
    BodyWalk walk(body, header);
    stream_rows(walk, header, output, row, 0, header.mask_height);
    return walk.end_offset();
}

void check_output_size(const Header& header, std::span<std::uint8_t> output) {
    if (output.size() != pixel_count(header)) {
        throw std::invalid_argument("Output size does not match the header's mask size");
    }
}

}  // namespace

// decode_mask_streamed for such a header.
inline std::size_t fill_mask_streamed(std::span<const std::uint8_t> body, const Header& header,
                                      std::span<std::uint8_t> output) {
    if (pixel_count(header) == 0) return 0;
    check_output_size(header, output);
    return decode_streamed(body, header, output);
}

}  // namespace KORVANE_KERNEL_NAMESPACE
}  // namespace korvane
