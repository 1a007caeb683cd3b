/*
 * Checks a container's header, then runs the codec's walks over its bytes, writing pixels into a
 * caller's buffer or a new NumPy array. Validation comes first and yields the ContainerHead that
 * the later calls take along with the same bytes; they do not repeat those checks here. Decoding,
 * region decoding, verifying and statistics share one helper that decides by mask size whether to
 * hold the interpreter lock. The functions that return decoded arrays allocate them with the lock
 * held and then pass their memory to decode_container.
 */
#include "entry/container_view.hpp"

#include <pybind11/pybind11.h>

#include "codec/api/codec.hpp"
#include "entry/foreign_file.hpp"
#include "entry/lock_policy.hpp"
#include "entry/pixel_limit.hpp"

namespace korvane {

ContainerHead validate_container_header(std::span<const std::uint8_t> container, bool any_version) {
    return container::validate_head(
        container, any_version ? container::Versions::all : container::Versions::first_only);
}

void check_before_decoding(const ContainerHead& head, std::uint64_t length,
                           const ReadOptions& options) {
    check_pixel_limit(head.header, options.max_pixels);
    if (options.possible_headers_only) container::validate_possible_head(head);
    container::validate_capacity(head, length);
}

ContainerHead validate_container(std::span<const std::uint8_t> container,
                                 const ReadOptions& options) {
    if (options.magic_first) refuse_foreign_start(container);
    const ContainerHead head = validate_container_header(container, options.any_version);
    // The span is the whole container here, so its size serves as the length for the capacity
    // check. A caller that holds only the first bytes has to pass the full length to
    // check_before_decoding itself.
    check_before_decoding(head, container.size(), options);
    return head;
}

namespace {

// Runs `walk` (which needs no Python) without the interpreter lock when the
// mask is large enough for that to pay.
template <typename Walk>
auto walk_maybe_unlocked(const Header& header, Walk&& walk) {
    // The bound itself unlocks: 128 x 128 is 16384 pixels and runs without the lock, 127 x 129 is
    // 16383 and keeps it.
    if (pixel_count(header) < kReleaseLockPixels) return walk();
    // The walk's result is built before this object's destructor retakes the lock, so neither the
    // walk nor its return value may touch Python objects. An exception leaving the walk retakes
    // the lock during unwinding too.
    pybind11::gil_scoped_release unlocked;
    return walk();
}

}  // namespace

void decode_container(std::span<const std::uint8_t> container, const ContainerHead& head,
                      std::span<std::uint8_t> output, ChecksumPolicy checksum,
                      ThreadRequest threads) {
    // Inside the walk: for a large mask an automatic choice asks the system
    // for its cores, which needs no lock.
    walk_maybe_unlocked(head.header, [&] {
        return container::decode(container, head, output, checksum,
                                 thread_budget(threads, pixel_count(head.header)));
    });
}

void decode_container_region(std::span<const std::uint8_t> container, const ContainerHead& head,
                             const MaskRegion& region, std::span<std::uint8_t> output) {
    // The size of the whole mask decides about the lock, not that of the region: a few rows of a
    // large mask are still decoded unlocked.
    walk_maybe_unlocked(head.header,
                        [&] { container::decode_region(container, head, region, output); });
}

bool verify_container(std::span<const std::uint8_t> container, const ContainerHead& head,
                      ChecksumPolicy checksum) {
    return walk_maybe_unlocked(head.header,
                               [&] { return container::verify(container, head, checksum); });
}

MaskStats collect_container_stats(std::span<const std::uint8_t> container,
                                  const ContainerHead& head, StatsWanted wanted,
                                  ChecksumPolicy checksum) {
    return walk_maybe_unlocked(head.header,
                               [&] { return container::stats(container, head, wanted, checksum); });
}

WideValueStats collect_wide_container_stats(std::span<const std::uint8_t> container,
                                            const ContainerHead& head, StatsWanted wanted,
                                            ChecksumPolicy checksum) {
    return walk_maybe_unlocked(
        head.header, [&] { return container::wide_stats(container, head, wanted, checksum); });
}

MaskArray new_mask_array(const Header& header) {
    return MaskArray({static_cast<pybind11::ssize_t>(header.mask_height),
                      static_cast<pybind11::ssize_t>(header.mask_width)});
}

MaskArray decode_to_new_array(std::span<const std::uint8_t> container, const ContainerHead& head,
                              ChecksumPolicy checksum) {
    MaskArray result = new_mask_array(head.header);
    // At one byte per pixel the pixel count is also the buffer's size in bytes, so this path is
    // for one-byte values; decode_to_typed_array sizes its buffer for wider ones.
    const auto pixels = static_cast<std::size_t>(pixel_count(head.header));
    // mutable_data() is evaluated before decode_container starts, hence with the lock still held.
    // If decoding throws, the array is dropped and the caller gets no pixels.
    decode_container(container, head, std::span(result.mutable_data(), pixels), checksum);
    return result;
}

pybind11::dtype value_dtype(ValueType type) {
    switch (type) {
        case ValueType::u16:
            return pybind11::dtype::of<std::uint16_t>();
        case ValueType::u32:
            return pybind11::dtype::of<std::uint32_t>();
        case ValueType::u64:
            return pybind11::dtype::of<std::uint64_t>();
        case ValueType::i8:
            return pybind11::dtype::of<std::int8_t>();
        case ValueType::i16:
            return pybind11::dtype::of<std::int16_t>();
        case ValueType::i32:
            return pybind11::dtype::of<std::int32_t>();
        case ValueType::i64:
            return pybind11::dtype::of<std::int64_t>();
        case ValueType::boolean:
            return pybind11::dtype::of<bool>();
        // Shares the return below the switch, as would a type without a case of its own, so a new
        // wider type needs its case here to get items of the right size.
        case ValueType::u8:
            break;
    }
    return pybind11::dtype::of<std::uint8_t>();
}

pybind11::array decode_to_typed_array(std::span<const std::uint8_t> container,
                                      const ContainerHead& head, ChecksumPolicy checksum,
                                      ThreadRequest threads) {
    pybind11::array result(value_dtype(head.value_type),
                           {static_cast<pybind11::ssize_t>(head.header.mask_height),
                            static_cast<pybind11::ssize_t>(head.header.mask_width)});
    // Counts bytes, not items: a 100 x 50 mask of uint16 values gives 10000.
    const auto bytes = static_cast<std::size_t>(result.nbytes());
    decode_container(container, head,
                     std::span(static_cast<std::uint8_t*>(result.mutable_data()), bytes), checksum,
                     threads);
    return result;
}

}  // namespace korvane
