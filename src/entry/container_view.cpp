#include "entry/container_view.hpp"

#include <pybind11/pybind11.h>

#include "codec/decoder.hpp"
#include "entry/lock_policy.hpp"

namespace korvane {

Header validate_container_header(std::span<const std::uint8_t> container) {
    validate_buffer_size(container.size());
    const Header header = parse_header(container.first<kHeaderSize>());
    validate_header(header);
    return header;
}

Header validate_container(std::span<const std::uint8_t> container) {
    const Header header = validate_container_header(container);
    validate_body_capacity(header, container.size() - kHeaderSize);
    return header;
}

void decode_container(std::span<const std::uint8_t> container, const Header& header,
                      std::span<std::uint8_t> output) {
    const auto body = container.subspan(kHeaderSize);
    if (pixel_count(header) < kReleaseLockPixels) {
        decode_mask(body, header, output);
        return;
    }
    pybind11::gil_scoped_release unlocked;
    decode_mask(body, header, output);
}

MaskArray new_mask_array(const Header& header) {
    return MaskArray({static_cast<pybind11::ssize_t>(header.mask_height),
                      static_cast<pybind11::ssize_t>(header.mask_width)});
}

std::optional<MaskArray> decode_to_new_array(std::span<const std::uint8_t> container,
                                             std::optional<std::uint64_t> max_pixels) {
    const Header header = validate_container_header(container);
    // The size limit comes first: it is what callers guard untrusted input with.
    if (max_pixels && pixel_count(header) > *max_pixels) return std::nullopt;
    validate_body_capacity(header, container.size() - kHeaderSize);
    MaskArray result = new_mask_array(header);
    const auto pixels = static_cast<std::size_t>(pixel_count(header));
    decode_container(container, header, std::span(result.mutable_data(), pixels));
    return result;
}

}  // namespace korvane
