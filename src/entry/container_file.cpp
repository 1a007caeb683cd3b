#include "entry/container_file.hpp"

#include <algorithm>
#include <array>
#include <stdexcept>

#include "codec/format/body_capacity.hpp"
#include "codec/format/value_type.hpp"
#include "entry/foreign_file.hpp"
#include "entry/pixel_limit.hpp"

namespace korvane {

namespace {

// A start too short for its reader grows by at least this much, so that a
// reader that needs a little more never reads the file in tiny pieces.
constexpr std::uint64_t kLeastMoreBytes = std::uint64_t{1} << 16;

[[noreturn]] void throw_header_missing() { throw std::invalid_argument(kHeaderMissingMessage); }

// The version check, and for version 2 its header word within `start`.
TypedHeader check_header(const Header& header, std::span<const std::uint8_t> start,
                         const ReadOptions& options) {
    if (!options.any_version) {
        validate_header(header);
        return {header, ValueType::u8};
    }
    validate_any_version_header(header);
    return {header, container_value_type(header, start)};
}

// The header of a regular file of `length` bytes: the length rule, then
// the header checks, with the start looked at first if options ask for it.
TypedHeader read_regular_header(const InputFile& file, std::uint64_t length,
                                const ReadOptions& options) {
    std::array<std::uint8_t, kWideHeaderSize> bytes{};
    const std::size_t got = file.read_at(
        0, std::span(bytes).first(options.any_version ? kWideHeaderSize : kHeaderSize));
    if (options.magic_first) refuse_foreign_start(std::span(bytes).first(got));
    validate_buffer_size(length);
    if (got < kHeaderSize) throw_header_missing();  // the file shrank since
    const Header header = parse_header(std::span(bytes).first<kHeaderSize>());
    return check_header(header, std::span(bytes).first(got), options);
}

std::uint64_t length_of(const InputFile& file) {
    return static_cast<std::uint64_t>(file.status().st_size);
}

// The checked header of a regular file, and how much of it is read at most.
struct RegularStart {
    Header header;
    std::uint64_t wanted;
};

RegularStart check_regular(const InputFile& file, const ReadOptions& options) {
    const std::uint64_t length = length_of(file);
    const Header header = read_regular_header(file, length, options).header;
    check_before_decoding(header, length - kHeaderSize, options);
    return {header, std::min(length, container_read_bound(header))};
}

// Grows `container` (its header in place) to `end` bytes of the file.
void read_regular_to(const InputFile& file, ContainerFile& container, std::uint64_t end) {
    const std::size_t start = container.bytes.size();
    container.bytes.resize(static_cast<std::size_t>(end));
    if (start == 0) {
        serialize_header(container.header, std::span(container.bytes).first<kHeaderSize>());
    }
    const std::size_t from = std::max<std::size_t>(start, kHeaderSize);
    const auto part = std::span(container.bytes).subspan(from);
    if (file.read_at(from, part) != part.size()) {
        throw std::invalid_argument("The file shrank while it was being read.");
    }
}

ContainerFile read_regular(const InputFile& file, const ReadOptions& options) {
    const RegularStart start = check_regular(file, options);
    ContainerFile result{start.header, {}};
    read_regular_to(file, result, start.wanted);
    return result;
}

// The header at the start of a stream, checked; `bytes` receives it.
TypedHeader read_stream_header(const InputFile& file, std::vector<std::uint8_t>& bytes,
                               const ReadOptions& options) {
    bytes.resize(kHeaderSize);
    std::size_t got = file.read_next(bytes);
    if (options.any_version && got == kHeaderSize && bytes[4] == kWideVersion) {
        // Version 2's header word, which names the value type.
        bytes.resize(kWideHeaderSize);
        got += file.read_next(std::span(bytes).subspan(kHeaderSize));
        bytes.resize(got);
    }
    if (options.magic_first) refuse_foreign_start(std::span(bytes).first(got));
    if (got < kHeaderSize) throw_header_missing();
    const Header header = parse_header(std::span(bytes).first<kHeaderSize>());
    return check_header(header, bytes, options);
}

// A stream has no length to ask for, and may have no end: it is read only
// as far as the header's bound, which no result depends on beyond.
ContainerFile read_stream(const InputFile& file, const ReadOptions& options) {
    ContainerFile result{};
    result.header = read_stream_header(file, result.bytes, options).header;
    // Before the rest is read, which for a bomb's header may be long.
    check_pixel_limit(result.header, options.max_pixels);
    file.read_up_to(result.bytes, container_read_bound(result.header));
    validate_buffer_size(result.bytes.size());
    check_before_decoding(result.header, result.bytes.size() - kHeaderSize, options);
    return result;
}

// Only the header is wanted; the rest is counted for the length rule.
TypedHeader read_stream_header_only(const InputFile& file, const ReadOptions& options) {
    std::vector<std::uint8_t> bytes;
    const TypedHeader header = read_stream_header(file, bytes, options);
    const std::uint64_t rest = file.skip_up_to(container_read_bound(header.header) - bytes.size());
    validate_buffer_size(bytes.size() + rest);
    return header;
}

}  // namespace

TypedHeader read_typed_file_header(const FileName& name, const ReadOptions& options) {
    const InputFile file(name);
    return with_filename(name.path, [&] {
        const TypedHeader header = file.is_regular()
                                       ? read_regular_header(file, length_of(file), options)
                                       : read_stream_header_only(file, options);
        if (options.possible_headers_only) validate_possible_header(header.header);
        return header;
    });
}

Header read_file_header(const FileName& name, const ReadOptions& options) {
    return read_typed_file_header(name, options).header;
}

ContainerFile read_container(const InputFile& file, const ReadOptions& options) {
    return file.is_regular() ? read_regular(file, options) : read_stream(file, options);
}

ContainerStart::ContainerStart(const InputFile& file, const ReadOptions& options) : file_(file) {
    if (!file.is_regular()) {
        container_ = read_stream(file, options);
        wanted_ = container_.bytes.size();
        return;
    }
    const RegularStart start = check_regular(file, options);
    container_.header = start.header;
    wanted_ = start.wanted;
    // Version 2's value type follows the 20-byte header.
    read_to(kWideHeaderSize);
}

void ContainerStart::read_share(double share) {
    read_to(static_cast<std::uint64_t>(static_cast<double>(wanted_) * std::clamp(share, 0.0, 1.0)));
}

void ContainerStart::read_more() {
    const std::uint64_t read = container_.bytes.size();
    read_to(std::max(2 * read, read + kLeastMoreBytes));
}

// Every container's length, and so the read bound, is a multiple of the
// body's words past its header: a start ends likewise, since the body
// reader takes whole words.
void ContainerStart::read_to(std::uint64_t end) {
    end = std::max<std::uint64_t>(end, kWideHeaderSize);
    if (end >= wanted_) {
        end = wanted_;
    } else {
        end -= (end - kHeaderSize) % kBodyWordBytes;
    }
    if (end > container_.bytes.size()) read_regular_to(file_, container_, end);
}

}  // namespace korvane
