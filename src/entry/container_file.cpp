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

ContainerFile read_regular(const InputFile& file, const ReadOptions& options) {
    const std::uint64_t length = length_of(file);
    const Header header = read_regular_header(file, length, options).header;
    check_before_decoding(header, length - kHeaderSize, options);
    const std::uint64_t wanted = std::min(length, container_read_bound(header));
    ContainerFile result{header, std::vector<std::uint8_t>(static_cast<std::size_t>(wanted))};
    serialize_header(header, std::span(result.bytes).first<kHeaderSize>());
    const auto body = std::span(result.bytes).subspan(kHeaderSize);
    if (file.read_at(kHeaderSize, body) != body.size()) {
        throw std::invalid_argument("The file shrank while it was being read.");
    }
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

}  // namespace korvane
