#include "entry/container_file.hpp"

#include <algorithm>
#include <array>
#include <stdexcept>

#include "entry/foreign_file.hpp"
#include "entry/pixel_limit.hpp"

namespace korvane {

namespace {

// A start too short for its reader grows by at least this much, so that a
// reader that needs a little more never reads the file in tiny pieces.
constexpr std::uint64_t kLeastMoreBytes = std::uint64_t{1} << 16;

[[noreturn]] void throw_header_missing() { throw std::invalid_argument(kHeaderMissingMessage); }

// The header word read again with the body must be the one checked: a
// file rewritten meanwhile could otherwise change the body's recorded
// length or the value type under the reader.
void refuse_changed_head(const ContainerFile& container) {
    const auto word = std::span(container.bytes).subspan(kHeaderSize, kValueTypeWordSize);
    std::array<std::uint8_t, container::kLongestHeader> checked{};
    if (container.head.compact()) {
        container::write_compact_head(container.head, checked);
    } else {
        write_value_type_word(container.head.value_type,
                              std::span(checked).last<kValueTypeWordSize>());
    }
    if (!std::equal(word.begin(), word.end(), checked.begin() + kHeaderSize)) {
        throw std::invalid_argument("The file changed while it was being read.");
    }
}

container::Versions versions_of(const ReadOptions& options) {
    return options.any_version ? container::Versions::all : container::Versions::first_only;
}

// The header of a regular file of `length` bytes: the length rule, then
// the header checks, with the start looked at first if options ask for it.
ContainerHead read_regular_header(const InputFile& file, std::uint64_t length,
                                  const ReadOptions& options) {
    std::array<std::uint8_t, container::kLongestHeader> bytes{};
    const std::size_t got = file.read_at(
        0, std::span(bytes).first(options.any_version ? container::kLongestHeader : kHeaderSize));
    if (options.magic_first) refuse_foreign_start(std::span(bytes).first(got));
    validate_buffer_size(length);
    if (got < kHeaderSize) throw_header_missing();  // the file shrank since
    return container::check_head(std::span(bytes).first(got), versions_of(options));
}

std::uint64_t length_of(const InputFile& file) {
    return static_cast<std::uint64_t>(file.status().st_size);
}

// The checked header of a regular file, and how much of it is read at most.
struct RegularStart {
    ContainerHead head;
    std::uint64_t wanted;
};

RegularStart check_regular(const InputFile& file, const ReadOptions& options) {
    const std::uint64_t length = length_of(file);
    const ContainerHead head = read_regular_header(file, length, options);
    check_before_decoding(head, length, options);
    return {head, std::min(length, container::read_bound(head))};
}

// Grows `container` to `end` bytes of the file. The header's first 20
// bytes are written from the checked header rather than read again; the
// word after them is read again and checked against what was checked.
void read_regular_to(const InputFile& file, ContainerFile& container, std::uint64_t end) {
    const std::size_t start = container.bytes.size();
    container.bytes.resize(static_cast<std::size_t>(end));
    if (start == 0) {
        serialize_header(container.head.header, std::span(container.bytes).first<kHeaderSize>());
    }
    const std::size_t from = std::max<std::size_t>(start, kHeaderSize);
    const auto part = std::span(container.bytes).subspan(from);
    if (file.read_at(from, part) != part.size()) {
        throw std::invalid_argument("The file shrank while it was being read.");
    }
    if (from < container.head.size() && container.bytes.size() >= container.head.size()) {
        refuse_changed_head(container);
    }
}

ContainerFile read_regular(const InputFile& file, const ReadOptions& options) {
    const RegularStart start = check_regular(file, options);
    ContainerFile result{start.head, {}};
    read_regular_to(file, result, start.wanted);
    return result;
}

// The header at the start of a stream, checked; `bytes` receives it.
ContainerHead read_stream_header(const InputFile& file, std::vector<std::uint8_t>& bytes,
                                 const ReadOptions& options) {
    bytes.resize(kHeaderSize);
    std::size_t got = file.read_next(bytes);
    if (options.any_version && got == kHeaderSize && bytes[4] != kVersion) {
        // The header word of versions 2 and 3.
        bytes.resize(container::kLongestHeader);
        got += file.read_next(std::span(bytes).subspan(kHeaderSize));
        bytes.resize(got);
    }
    if (options.magic_first) refuse_foreign_start(std::span(bytes).first(got));
    if (got < kHeaderSize) throw_header_missing();
    return container::check_head(bytes, versions_of(options));
}

// A stream has no length to ask for, and may have no end: it is read only
// as far as the header's bound, which no result depends on beyond.
ContainerFile read_stream(const InputFile& file, const ReadOptions& options) {
    ContainerFile result{};
    result.head = read_stream_header(file, result.bytes, options);
    // Before the rest is read, which for a bomb's header may be long.
    check_pixel_limit(result.head.header, options.max_pixels);
    file.read_up_to(result.bytes, container::read_bound(result.head));
    validate_buffer_size(result.bytes.size());
    check_before_decoding(result.head, result.bytes.size(), options);
    return result;
}

// Only the header is wanted; the rest is counted for the length rule.
ContainerHead read_stream_header_only(const InputFile& file, const ReadOptions& options) {
    std::vector<std::uint8_t> bytes;
    const ContainerHead head = read_stream_header(file, bytes, options);
    const std::uint64_t rest = file.skip_up_to(container::read_bound(head) - bytes.size());
    validate_buffer_size(bytes.size() + rest);
    return head;
}

// A regular file's bytes up to `end`, each read from the file when asked
// for.
class FileBytes final : public container::ContainerBytes {
public:
    FileBytes(const InputFile& file, std::uint64_t end) noexcept : file_(file), end_(end) {}
    std::uint64_t size() const override { return end_; }
    void read(std::uint64_t offset, std::span<std::uint8_t> out) const override {
        if (file_.read_at(offset, out) != out.size()) {
            throw std::invalid_argument("The file shrank while it was being read.");
        }
    }

private:
    const InputFile& file_;
    std::uint64_t end_;
};

HeadAndSection read_regular_section(const InputFile& file, const ReadOptions& options,
                                    bool with_content) {
    const std::uint64_t length = length_of(file);
    const ContainerHead head = read_regular_header(file, length, options);
    if (options.possible_headers_only) container::validate_possible_head(head);
    const FileBytes bytes(file, std::min(length, container::read_bound(head)));
    return {head, container::find_section(head, bytes, with_content)};
}

HeadAndSection read_stream_section(const InputFile& file, const ReadOptions& options,
                                   bool with_content) {
    std::vector<std::uint8_t> bytes;
    const ContainerHead head = read_stream_header(file, bytes, options);
    if (options.possible_headers_only) container::validate_possible_head(head);
    file.read_up_to(bytes, container::read_bound(head));
    validate_buffer_size(bytes.size());
    return {head, container::find_section(head, container::MemoryBytes(bytes), with_content)};
}

}  // namespace

HeadAndSection read_file_section(const FileName& name, const ReadOptions& options,
                                 bool with_content) {
    const InputFile file(name);
    return with_filename(name.path, [&] {
        return file.is_regular() ? read_regular_section(file, options, with_content)
                                 : read_stream_section(file, options, with_content);
    });
}

ContainerHead read_file_header(const FileName& name, const ReadOptions& options) {
    const InputFile file(name);
    return with_filename(name.path, [&] {
        const ContainerHead head = file.is_regular()
                                       ? read_regular_header(file, length_of(file), options)
                                       : read_stream_header_only(file, options);
        if (options.possible_headers_only) container::validate_possible_head(head);
        return head;
    });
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
    container_.head = start.head;
    wanted_ = start.wanted;
    // The header word of versions 2 and 3 follows the first 20 bytes.
    read_to(container::kLongestHeader);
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
    end = std::max<std::uint64_t>(end, container::kLongestHeader);
    if (end >= wanted_) {
        end = wanted_;
    } else {
        end -= (end - kHeaderSize) % kBodyWordBytes;
    }
    if (end > container_.bytes.size()) read_regular_to(file_, container_, end);
}

}  // namespace korvane
