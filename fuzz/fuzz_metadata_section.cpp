// Arbitrary bytes through the metadata section's readers, as the package
// takes a container: the header checks, then the section found from the
// end, then the trailer rules at every place the body's fields could end.
//
// The only acceptable failure is std::invalid_argument; the sanitizers
// abort on any read outside the input. A section that is found must lie
// after the header and within the container, hold at most the limit, and
// pass the same checks when its content is read as when it is not (the
// content adds only the padding's check). Where the fields end at its
// start, the trailer rules must accept it unless the trailer itself is
// damaged or does not match.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <span>
#include <stdexcept>
#include <string_view>

#include "codec/api/container_head.hpp"
#include "codec/api/metadata_section.hpp"
#include "codec/format/integrity.hpp"

namespace {

using korvane::ChecksumPolicy;
namespace container = korvane::container;

void require(bool condition) {
    if (!condition) std::abort();
}

std::optional<container::MetadataSection> find(const korvane::ContainerHead& head,
                                               std::span<const std::uint8_t> bytes,
                                               bool with_content) {
    try {
        return container::find_section(head, container::MemoryBytes(bytes), with_content);
    } catch (const std::invalid_argument&) {
        return std::nullopt;
    }
}

void check_found(const korvane::ContainerHead& head, std::span<const std::uint8_t> bytes) {
    const auto section = find(head, bytes, false);
    const auto with_content = find(head, bytes, true);
    if (!section) {
        require(!with_content);
        return;
    }
    require(section->start >= head.size() && section->end <= bytes.size());
    require(section->end - section->start <= container::kSectionMostBytes);
    require(section->start % korvane::kBodyWordBytes == bytes.size() % korvane::kBodyWordBytes);
    if (with_content) {
        require(with_content->start == section->start && with_content->end == section->end);
        require(with_content->content.size() + 2 * korvane::kBodyWordBytes <=
                section->end - section->start);
    }
    try {
        container::check_tail(bytes, head, section->start, ChecksumPolicy::verify_if_present);
    } catch (const std::invalid_argument& error) {
        const std::string_view message = error.what();
        require(message == "Data is corrupt: the checksum does not match the contents." ||
                message == "Data is corrupt: data follows the checksum trailer.");
    }
}

// The trailer rules at every word boundary the fields could end on.
void check_every_end(const korvane::ContainerHead& head, std::span<const std::uint8_t> bytes) {
    for (std::uint64_t end = head.size(); end <= bytes.size(); end += korvane::kBodyWordBytes) {
        require(!container::check_tail(bytes, head, end, ChecksumPolicy::ignore));
        try {
            container::check_tail(bytes, head, end, ChecksumPolicy::verify_if_present);
        } catch (const std::invalid_argument&) {
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::span<const std::uint8_t> bytes(data, size);
    korvane::ContainerHead head;
    try {
        head = container::validate_head(bytes, container::Versions::all);
    } catch (const std::invalid_argument&) {
        return 0;
    }
    check_found(head, bytes);
    check_every_end(head, bytes);
    return 0;
}
