#include "entry/foreign_file.hpp"

#include <algorithm>
#include <array>
#include <stdexcept>
#include <string>
#include <string_view>

#include "codec/format/header.hpp"
#include "codec/format/little_endian.hpp"

namespace korvane {

namespace {

using namespace std::string_view_literals;

struct Lookalike {
    std::string_view start;  // the format's own leading bytes
    const char* what;
};

// Files that are given in place of containers: the masks' other formats,
// and what they are usually packed in.
constexpr std::array kLookalikes{
    Lookalike{"\x89PNG\r\n\x1a\n"sv, "a PNG image"},
    Lookalike{"II*\0"sv, "a TIFF image"},
    Lookalike{"MM\0*"sv, "a TIFF image"},
    Lookalike{"\x93NUMPY"sv, "a NumPy array"},
    Lookalike{"\xff\xd8\xff"sv, "a JPEG image"},
    Lookalike{"GIF8"sv, "a GIF image"},
    Lookalike{"\x1f\x8b"sv, "a gzip file"},
    Lookalike{"\x28\xb5\x2f\xfd"sv, "a zstd file"},
    Lookalike{"PK\x03\x04"sv, "a zip archive"},
};

bool starts_with(std::span<const std::uint8_t> bytes, std::string_view start) {
    return bytes.size() >= start.size() &&
           std::equal(start.begin(), start.end(), bytes.begin(),
                      [](char expected, std::uint8_t got) {
                          return static_cast<std::uint8_t>(expected) == got;
                      });
}

std::string foreign_file_message(std::span<const std::uint8_t> start) {
    const auto* found =
        std::find_if(kLookalikes.begin(), kLookalikes.end(),
                     [&](const Lookalike& each) { return starts_with(start, each.start); });
    const std::string detail =
        found == kLookalikes.end() ? "" : std::string(" (it starts like ") + found->what + ")";
    return "File is not a valid korvane file" + detail + ".";
}

}  // namespace

void refuse_foreign_start(std::span<const std::uint8_t> start) {
    if (start.size() < sizeof kMagic) return;
    // A writer racing on the bytes can change at most which format the
    // message names: the decision is this one load.
    if (load_le32(start.data()) == kMagic) return;
    throw std::invalid_argument(foreign_file_message(start));
}

}  // namespace korvane
