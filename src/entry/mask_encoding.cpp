/*
 * Turns a requested Python buffer view into an encoded container, for byte masks and for wider
 * values. Both paths check the shape, wrap the view in BufferBytes while the interpreter lock is
 * held, and pick the thread count from the pixel count. Only larger masks are encoded with the
 * lock released.
 */
#include "entry/mask_encoding.hpp"

#include <stdexcept>
#include <string>

#include "codec/encode/encoder.hpp"
#include "codec/encode/wide_encoder.hpp"
#include "codec/parallel/thread_budget.hpp"
#include "entry/buffer_bytes.hpp"
#include "entry/lock_policy.hpp"

namespace py = pybind11;

namespace korvane {

namespace {

// Looks at the item size alone, so signed bytes and bools pass as raw bytes.
void require_byte_items(const py::buffer_info& view) {
    if (view.itemsize != 1) {
        throw std::invalid_argument(
            "Mask must hold 1-byte items (uint8, int8 or bool), got items of " +
            std::to_string(view.itemsize) + " bytes");
    }
}

}  // namespace

std::vector<std::uint8_t> encode_view(const py::buffer_info& view, ThreadRequest threads) {
    const std::vector<std::int64_t> shape(view.shape.begin(), view.shape.end());
    const MaskShape checked = validate_mask_shape(shape);
    require_byte_items(view);
    const BufferBytes bytes(view);
    // Both extents fit 32 bits, so their product fits 64.
    const std::uint64_t pixels = std::uint64_t{checked.height} * checked.width;
    // A 127 x 128 mask has 16256 pixels and keeps the lock; 128 x 128 is exactly 16384 and
    // releases it.
    if (pixels < kReleaseLockPixels) {
        return encode_mask(bytes.bytes().data(), shape, thread_budget(threads, pixels));
    }
    // The view stays held, so the memory stays valid while unlocked.
    py::gil_scoped_release unlocked;
    return encode_mask(bytes.bytes().data(), shape, thread_budget(threads, pixels));
}

std::vector<std::uint8_t> encode_wide_view(const py::buffer_info& view, ValueType type,
                                           ThreadRequest threads) {
    const std::vector<std::int64_t> shape(view.shape.begin(), view.shape.end());
    const MaskShape checked = validate_mask_shape(shape);
    const BufferBytes bytes(view);
    const std::uint64_t pixels = std::uint64_t{checked.height} * checked.width;
    if (pixels < kReleaseLockPixels) {
        return encode_wide_mask(bytes.bytes(), type, shape, thread_budget(threads, pixels));
    }
    // No Python object may be touched from here on; the guard's destructor retakes the lock, also
    // when the encoder throws.
    py::gil_scoped_release unlocked;
    return encode_wide_mask(bytes.bytes(), type, shape, thread_budget(threads, pixels));
}

}  // namespace korvane
