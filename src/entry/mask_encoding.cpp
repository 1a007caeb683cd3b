/*
 * Turns a Python buffer view into the bytes of a container. Both entry points validate the view's
 * shape and then share one helper, which sets the codec's options and encodes, without the
 * interpreter lock for large masks. One takes the value type and write options from its caller;
 * the other accepts only one-byte items and writes them as uint8 with default options.
 */
#include "entry/mask_encoding.hpp"

#include <stdexcept>
#include <string>

#include "codec/api/codec.hpp"
#include "entry/buffer_bytes.hpp"
#include "entry/lock_policy.hpp"

namespace py = pybind11;

namespace korvane {

namespace {

void require_byte_items(const py::buffer_info& view) {
    if (view.itemsize != 1) {
        throw std::invalid_argument(
            "Mask must hold 1-byte items (uint8, int8 or bool), got items of " +
            std::to_string(view.itemsize) + " bytes");
    }
}

MaskShape view_shape(const py::buffer_info& view) {
    const std::vector<std::int64_t> shape(view.shape.begin(), view.shape.end());
    return validate_mask_shape(shape);
}

std::vector<std::uint8_t> encode_checked_view(const py::buffer_info& view, const MaskShape& shape,
                                              ValueType type, const WriteChoice& choice) {
    // Must outlive the encode call, which reads the pixels through it by reference, and is set up
    // while the lock is still held.
    const BufferBytes bytes(view);
    // Both extents fit 32 bits, so their product fits 64.
    const std::uint64_t pixels = std::uint64_t{shape.height} * shape.width;
    const auto encode = [&] {
        const container::EncodeOptions options{.compact = choice.compact,
                                               .checksum = choice.checksum,
                                               .threads = thread_budget(choice.threads, pixels),
                                               .metadata = choice.metadata};
        return container::encode(bytes.bytes(), type, shape, options);
    };
    if (pixels < kReleaseLockPixels) return encode();
    // The view stays held, so the memory stays valid while unlocked.
    py::gil_scoped_release unlocked;
    // The result is a plain C++ vector, so it can be built before the lock is retaken.
    return encode();
}

}  // namespace

std::vector<std::uint8_t> encode_view(const py::buffer_info& view, ValueType type,
                                      const WriteChoice& choice) {
    return encode_checked_view(view, view_shape(view), type, choice);
}

std::vector<std::uint8_t> encode_byte_view(const py::buffer_info& view) {
    // The shape is checked before the item size, so a view that is wrong in both reports its
    // shape.
    const MaskShape shape = view_shape(view);
    require_byte_items(view);
    return encode_checked_view(view, shape, ValueType::u8, WriteChoice{});
}

}  // namespace korvane
