/*
 * Turns container bytes held in memory into a checked header, then into pixels, a checksum result
 * or statistics. Callers validate first and hand the resulting header back with the same bytes;
 * the functions after that trust it and do not validate it again. Where both versions are
 * accepted, header.version picks the walker and where the body starts: byte 20 for version 1, byte
 * 28 for version 2. Full walks also yield where the body's fields end, and check_seal looks for
 * the trailer from there, so it has to run after the walk.
 */
#include "entry/container_view.hpp"

#include <pybind11/pybind11.h>

#include "codec/decode/decoder.hpp"
#include "codec/decode/run_walker.hpp"
#include "codec/decode/wide_decoder.hpp"
#include "codec/format/body_capacity.hpp"
#include "codec/format/value_type.hpp"
#include "codec/parallel/thread_budget.hpp"
#include "codec/query/mask_stats.hpp"
#include "codec/query/wide_stats.hpp"
#include "entry/foreign_file.hpp"
#include "entry/lock_policy.hpp"
#include "entry/pixel_limit.hpp"

namespace korvane {

Header validate_container_header(std::span<const std::uint8_t> container, bool any_version) {
    // Has to come first: taking the first 20 bytes of a shorter span is undefined behaviour.
    validate_buffer_size(container.size());
    const Header header = parse_header(container.first<kHeaderSize>());
    if (!any_version) {
        validate_header(header);
        return header;
    }
    validate_any_version_header(header);
    // Called for its check alone. The type is dropped here, and the functions below read it from
    // the container again.
    container_value_type(header, container);
    return header;
}

void check_before_decoding(const Header& header, std::uint64_t body_size,
                           const ReadOptions& options) {
    check_pixel_limit(header, options.max_pixels);
    if (options.possible_headers_only) validate_possible_header(header);
    // body_size counts from byte 20 for both versions, so for version 2 it includes the 8-byte
    // value-type word.
    validate_body_capacity(header, body_size);
}

Header validate_container(std::span<const std::uint8_t> container, const ReadOptions& options) {
    // Ahead of the length rule, so that a short file of another kind is named for what it is
    // instead of failing on its length.
    if (options.magic_first) refuse_foreign_start(container);
    const Header header = validate_container_header(container, options.any_version);
    // The subtraction cannot wrap below zero, because the length check inside
    // validate_container_header has already passed.
    check_before_decoding(header, container.size() - kHeaderSize, options);
    return header;
}

namespace {

// Runs `walk` (which needs no Python) without the interpreter lock when the
// mask is large enough for that to pay.
template <typename Walk>
auto walk_maybe_unlocked(const Header& header, Walk&& walk) {
    // On the other path the lock is taken back when `unlocked` is destroyed, also when the walk
    // throws, so callers hold it again for check_seal and for any exception on its way to Python.
    if (pixel_count(header) < kReleaseLockPixels) return walk();
    pybind11::gil_scoped_release unlocked;
    return walk();
}

// Trailers are located from byte 20, where version 2's header word counts
// as body.
std::size_t fields_end_after_first_header(const Header& header, std::size_t wide_fields_end) {
    // A version 2 walk counts from byte 28. If its fields end 100 bytes into the body, this gives
    // 8 + 100 = 108 from byte 20, which is byte 128 of the container.
    return header.version == kWideVersion ? kValueTypeWordSize + wide_fields_end : wide_fields_end;
}

}  // namespace

void decode_container(std::span<const std::uint8_t> container, const Header& header,
                      std::span<std::uint8_t> output, ChecksumPolicy checksum,
                      ThreadRequest threads) {
    if (header.version == kWideVersion) {
        const ValueType type = container_value_type(header, container);
        const auto body = container.subspan(kWideHeaderSize);
        const std::size_t fields_end = walk_maybe_unlocked(header, [&] {
            return decode_wide_mask(body, header, type, output,
                                    thread_budget(threads, pixel_count(header)));
        });
        check_seal(container, fields_end_after_first_header(header, fields_end), checksum);
        return;
    }
    const auto body = container.subspan(kHeaderSize);
    // Inside the walk: for a large mask an automatic choice asks the system for its cores, which
    // needs no lock.
    const std::size_t fields_end = walk_maybe_unlocked(header, [&] {
        return decode_mask(body, header, output, thread_budget(threads, pixel_count(header)));
    });
    // A version 1 walk already counts from byte 20, so its end is passed on unshifted.
    check_seal(container, fields_end, checksum);
}

void decode_container_region(std::span<const std::uint8_t> container, const Header& header,
                             const MaskRegion& region, std::span<std::uint8_t> output) {
    if (header.version == kWideVersion) {
        const ValueType type = container_value_type(header, container);
        const auto body = container.subspan(kWideHeaderSize);
        // The walk returns nothing here, which `return walk()` permits for a void callable.
        walk_maybe_unlocked(header,
                            [&] { decode_wide_region(body, header, type, region, output); });
        return;
    }
    const auto body = container.subspan(kHeaderSize);
    walk_maybe_unlocked(header, [&] { decode_region(body, header, region, output); });
}

bool verify_container(std::span<const std::uint8_t> container, const Header& header,
                      ChecksumPolicy checksum) {
    if (header.version == kWideVersion) {
        const ValueType type = container_value_type(header, container);
        const auto body = container.subspan(kWideHeaderSize);
        // Same end position as a decoding walk would report, so the trailer is found in the same
        // place without any output.
        const std::size_t fields_end =
            walk_maybe_unlocked(header, [&] { return validate_wide_body(body, header, type); });
        return check_seal(container, fields_end_after_first_header(header, fields_end), checksum);
    }
    const auto body = container.subspan(kHeaderSize);
    const std::size_t fields_end =
        walk_maybe_unlocked(header, [&] { return validate_body(body, header); });
    return check_seal(container, fields_end, checksum);
}

// There is no version branch: a version 2 container belongs in collect_wide_container_stats, since
// its value-type word would be walked here as if it were body.
MaskStats collect_container_stats(std::span<const std::uint8_t> container, const Header& header,
                                  StatsWanted wanted, ChecksumPolicy checksum) {
    const auto body = container.subspan(kHeaderSize);
    const MaskStats stats =
        walk_maybe_unlocked(header, [&] { return collect_mask_stats(body, header, wanted); });
    check_seal(container, stats.body_end, checksum);
    return stats;
}

WideValueStats collect_wide_container_stats(std::span<const std::uint8_t> container,
                                            const Header& header, StatsWanted wanted,
                                            ChecksumPolicy checksum) {
    const ValueType type = container_value_type(header, container);
    const auto body = container.subspan(kWideHeaderSize);
    WideValueStats stats =
        walk_maybe_unlocked(header, [&] { return collect_wide_stats(body, header, type, wanted); });
    check_seal(container, fields_end_after_first_header(header, stats.body_end), checksum);
    return stats;
}

MaskArray new_mask_array(const Header& header) {
    // Rows come first: a mask 640 wide and 480 high gets the shape (480, 640).
    return MaskArray({static_cast<pybind11::ssize_t>(header.mask_height),
                      static_cast<pybind11::ssize_t>(header.mask_width)});
}

MaskArray decode_to_new_array(std::span<const std::uint8_t> container, const Header& header,
                              ChecksumPolicy checksum) {
    MaskArray result = new_mask_array(header);
    // One byte per pixel, so the pixel count is also the output's size in bytes. That holds for
    // version 1 only; wider values go through decode_to_typed_array.
    const auto pixels = static_cast<std::size_t>(pixel_count(header));
    // If the walk or the checksum throws, `result` is released on the way out and the caller gets
    // no partly filled array.
    decode_container(container, header, std::span(result.mutable_data(), pixels), checksum);
    return result;
}

}  // namespace korvane

namespace korvane {

pybind11::dtype value_dtype(ValueType type) {
    // Without a default label, a compiler that warns about unhandled enumerators will point here
    // when a value type is added. u8 leaves the switch and shares the final return.
    switch (type) {
        case ValueType::u16:
            return pybind11::dtype::of<std::uint16_t>();
        case ValueType::u32:
            return pybind11::dtype::of<std::uint32_t>();
        case ValueType::u64:
            return pybind11::dtype::of<std::uint64_t>();
        case ValueType::i16:
            return pybind11::dtype::of<std::int16_t>();
        case ValueType::i32:
            return pybind11::dtype::of<std::int32_t>();
        case ValueType::i64:
            return pybind11::dtype::of<std::int64_t>();
        case ValueType::u8:
            break;
    }
    return pybind11::dtype::of<std::uint8_t>();
}

pybind11::array decode_to_typed_array(std::span<const std::uint8_t> container, const Header& header,
                                      ChecksumPolicy checksum, ThreadRequest threads) {
    const ValueType type = container_value_type(header, container);
    pybind11::array result(value_dtype(type), {static_cast<pybind11::ssize_t>(header.mask_height),
                                               static_cast<pybind11::ssize_t>(header.mask_width)});
    // The span is measured in bytes, not pixels: a 640 by 480 mask of u16 has 307200 pixels and
    // needs 614400 bytes. NumPy allocates the array, which gives the alignment the wider values
    // need.
    const auto bytes = static_cast<std::size_t>(result.nbytes());
    decode_container(container, header,
                     std::span(static_cast<std::uint8_t*>(result.mutable_data()), bytes), checksum,
                     threads);
    return result;
}

}  // namespace korvane
