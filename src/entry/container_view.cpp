#include "entry/container_view.hpp"

#include <pybind11/pybind11.h>

#include "codec/decoder.hpp"
#include "entry/lock_policy.hpp"

namespace korvane {

Header validate_container(std::span<const std::uint8_t> container) {
    validate_buffer_size(container.size());
    const Header header = parse_header(container.first<kHeaderSize>());
    validate_header(header);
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

}  // namespace korvane
