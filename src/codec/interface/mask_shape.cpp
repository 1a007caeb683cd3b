/*
 * Builds the header that an encoder starts from.
 */
#include "codec/interface/mask_shape.hpp"

namespace korvane {

Header header_for_shape(const MaskShape& shape, std::uint8_t version) noexcept {
    Header header{};
    header.magic = kMagic;
    header.version = version;
    // The casts drop high bits silently, so both sides must already fit 32 bits.
    header.mask_height = static_cast<std::uint32_t>(shape.height);
    header.mask_width = static_cast<std::uint32_t>(shape.width);
    return header;
}

}  // namespace korvane
