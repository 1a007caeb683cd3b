/*
 * Loads a whole container into memory and decodes it from there. The length is taken once, checked
 * before it sizes the buffer, and the read must then deliver exactly that many bytes.
 */
#include "entry/mask_file.hpp"

#include <memory>
#include <span>
#include <stdexcept>

#include "entry/file_io.hpp"
#include "entry/filename_errors.hpp"

namespace korvane {

std::optional<MaskArray> read_mask_file(const FileName& filename,
                                        std::optional<std::uint64_t> max_pixels) {
    const InputFile file(filename);
    const std::uint64_t length = file.length();
    with_filename(filename.path, [&] { validate_buffer_size(length); });
    const auto size = static_cast<std::size_t>(length);
    // Left uninitialised because the read fills it; a short read throws before any of it is
    // decoded.
    const auto contents = std::make_unique_for_overwrite<std::uint8_t[]>(size);
    const std::span container(contents.get(), size);
    if (file.read_at(0, container) != size) {
        with_filename(filename.path, [] {
            throw std::invalid_argument("The file shrank while it was being read.");
        });
    }
    return with_filename(filename.path,
                         [&] { return decode_to_new_array(container, max_pixels); });
}

}  // namespace korvane
