// The decoder's writing half: the runs of a walked body into the mask's
// pixels, behind decode_mask (decoder.hpp).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

#include "codec/corrupt_data.hpp"
#include "codec/header.hpp"
#include "codec/page_memory.hpp"
#include "codec/row_stream.hpp"
#include "codec/run_walker.hpp"
#include "codec/simd.hpp"

namespace korvane::inline KORVANE_KERNEL_NAMESPACE {

// Private to the one kernel file of each set that includes this header.
namespace {

// Fills `length` bytes at `out` with `value` without a library call: runs
// are mostly short, where a call costs more than the stores. Writes exactly
// out[0, length).
inline void fill_run(std::uint8_t* out, std::uint8_t value, std::size_t length) noexcept {
    const std::uint64_t pattern = value * 0x0101010101010101ull;
    // Two possibly overlapping stores cover any length from n to 2n.
    auto store_pair = [&](auto half) {
        using Word = decltype(half);
        const auto word = static_cast<Word>(pattern);
        std::memcpy(out, &word, sizeof word);
        std::memcpy(out + length - sizeof word, &word, sizeof word);
    };
    // Shortest first: busy masks, where the cost per run matters, have
    // mostly runs of a few pixels.
    if (length < 4) {
        if (length >= 2) {
            store_pair(std::uint16_t{});
        } else if (length == 1) {
            out[0] = value;
        }
    } else if (length < 8) {
        store_pair(std::uint32_t{});
    } else if (length <= 16) {
        store_pair(std::uint64_t{});
    } else {
        std::memset(out, value, length);
    }
}

// Rows are written once each, strictly from left to right: the stretches
// a row keeps from the row above are copied from it piece by piece, between
// the changed runs, instead of copying the whole row first and overwriting
// it. Where the output has room, short pieces are written with one store of
// kSlack bytes whatever their length; the bytes past a piece's end are
// rewritten by the next piece (of this row or of the rows below), so only
// bytes at or after the write position ever hold such leftovers, and the
// row above, which a copy reads, is always final.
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

// Copies above[0, length) to out[0, length), and may write anything into
// out[length, kSlack); reads above[0, max(length, kSlack)). `above` lies at
// least `length` bytes before `out`; in rows narrower than kSlack the short
// copy's ends overlap, hence the move (one load and one store all the same).
inline void copy_over(std::uint8_t* out, const std::uint8_t* above, std::size_t length) noexcept {
    if (length <= kSlack) [[likely]] {
        std::memmove(out, above, kSlack);
    } else {
        std::memcpy(out, above, length);
    }
}

class MaskFiller {
public:
    MaskFiller(std::span<std::uint8_t> output, const Header& header) noexcept
        : row_(output.data()),
          width_(header.mask_width),
          rows_with_slack_(rows_with_slack(output.size(), header.mask_width)),
          slack_(rows_with_slack_ > 0) {}

    void first_row_run(std::uint64_t column, std::uint64_t length, std::uint8_t value) noexcept {
        changed_run(0, column, length, value);
    }

    void changed_run(std::uint64_t, std::uint64_t column, std::uint64_t length,
                     std::uint8_t value) noexcept {
        std::uint8_t* const at = row_ + column;
        const auto size = static_cast<std::size_t>(length);
        if (slack_) [[likely]] {
            fill_run_over(at, value, size);
        } else {
            fill_run(at, value, size);
        }
    }

    void unchanged(std::uint64_t, std::uint64_t from, std::uint64_t to) noexcept {
        std::uint8_t* const at = row_ + from;
        const auto size = static_cast<std::size_t>(to - from);
        if (slack_) [[likely]] {
            copy_over(at, at - width_, size);
        } else {
            std::memcpy(at, at - width_, size);
        }
    }

    // Moves on to the next row. The walk never calls anything for a row
    // after the last one.
    void row_done(std::uint64_t row) noexcept {
        row_ += width_;
        slack_ = row + 1 < rows_with_slack_;
    }

private:
    // Rows whose writes may run kSlack bytes past their end and stay inside
    // the output (every row but the last few).
    static std::uint64_t rows_with_slack(std::size_t size, std::uint64_t width) noexcept {
        return size < kSlack ? 0 : (size - kSlack) / width;
    }

    // The row being written, kept as a pointer and a flag so that a small
    // copy of the filler holds everything the run loop needs in registers.
    std::uint8_t* row_;
    std::size_t width_;
    std::uint64_t rows_with_slack_;
    bool slack_;
};

// Builds every row in one row buffer, which always holds the row above, so
// unchanged stretches cost nothing, and streams each finished row out past
// the cache (row_stream.hpp): the output is only ever written, never read.
class RowStreamer {
public:
    // `row` has room for one row.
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

std::size_t decode_streamed(std::span<const std::uint8_t> body, const Header& header,
                            std::span<std::uint8_t> output) {
    std::vector<std::uint8_t> row(header.mask_width);
    RowStreamer streamer(output, header, row.data());
    // Also when the body turns out corrupt: the rows streamed so far are
    // the caller's partial output.
    struct Fence {
        ~Fence() { row_stream::finish(); }
    } fence;
    return walk_runs(body, header, streamer);
}

void check_output_size(const Header& header, std::span<std::uint8_t> output) {
    if (output.size() != pixel_count(header)) {
        throw std::invalid_argument("Output size does not match the header's mask size");
    }
}

}  // namespace

// decode_mask for a header that passed validate_header and
// validate_body_capacity.
inline std::size_t fill_mask(std::span<const std::uint8_t> body, const Header& header,
                             std::span<std::uint8_t> output) {
    if (pixel_count(header) == 0) return 0;
    check_output_size(header, output);
    if (worth_streaming(output)) return decode_streamed(body, header, output);
    MaskFiller filler(output, header);
    return walk_runs(body, header, filler);
}

// decode_mask_streamed for such a header.
inline std::size_t fill_mask_streamed(std::span<const std::uint8_t> body, const Header& header,
                                      std::span<std::uint8_t> output) {
    if (pixel_count(header) == 0) return 0;
    check_output_size(header, output);
    return decode_streamed(body, header, output);
}

}  // namespace korvane::inline KORVANE_KERNEL_NAMESPACE
