// Container files, read top-down: the name, the file, its header checked
// once, then the body, then whatever the caller does with the container.
//
// A regular file's length comes from the file system, so its length and
// header are checked, and the pixel limit and the body's capacity with them,
// before a byte of the body is read or memory for it allocated. FIFOs and
// devices have no length to ask for: their header is read and checked
// first, then the rest, and the length is checked after. Neither is read
// past container_read_bound of its header: nothing beyond it can change a
// result, and a small mask followed by a huge hole or an endless stream
// must stay cheap. Every validation message names the file, once ("Error
// while reading file ..."); failures of the system are OSErrors, which name
// it themselves.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <stdexcept>
#include <string_view>
#include <vector>

#include "codec/api/codec.hpp"
#include "codec/format/corrupt_data.hpp"
#include "codec/format/header.hpp"
#include "entry/container_view.hpp"
#include "entry/file_io.hpp"
#include "entry/filename.hpp"
#include "entry/filename_errors.hpp"

namespace korvane {

struct ContainerFile {
    ContainerHead head;  // validated
    // The container, header included, up to container_read_bound: a longer
    // file's bytes past the bound are not read.
    std::vector<std::uint8_t> bytes;
};

// The header of a container file, checked as info() checks it: the length
// rule, then magic and version (and the header word of versions 2 and 3,
// which options.any_version lets through); the magic first if
// options.magic_first, and whether a writer could have produced it if
// options.possible_headers_only, which is all of `options` that applies to
// a header. Reads only the header of a regular file.
ContainerHead read_file_header(const FileName& name, const ReadOptions& options = {});

// A container's header and its metadata section, if any.
struct HeadAndSection {
    ContainerHead head;
    std::optional<container::MetadataSection> section;
};

// The header of a container file, checked as read_file_header checks it,
// and its metadata section, found from its end (container::find_section)
// with its content if `with_content`. The end is where the readers stop:
// the file's, or its read bound if that comes first. Of a regular file only
// the header and the last words are read, not the body; a FIFO or device is
// read to that end.
HeadAndSection read_file_section(const FileName& name, const ReadOptions& options,
                                 bool with_content);

// The container in the open `file`, after the checks of
// check_before_decoding. Its validation messages do not name the file.
ContainerFile read_container(const InputFile& file, const ReadOptions& options);

// Returns answer(container, header) for the container file `name`, read
// and checked under `options`. Validation messages of the reading and of
// `answer` name the file.
template <typename Answer>
auto with_container_file(const FileName& name, const ReadOptions& options, Answer&& answer) {
    const InputFile file(name);
    return with_filename(name.path, [&] {
        const ContainerFile container = read_container(file, options);
        return answer(std::span<const std::uint8_t>(container.bytes), container.head);
    });
}

// A container file read from the top only as far as its reader needs: a
// region's walk stops after the region's last row, so the rows below it are
// never read. The header and the checks before decoding are those of
// read_container, against the whole file's length.
class ContainerStart {
public:
    // Reads and checks the header (all of a FIFO or device, which cannot be
    // read again once passed).
    ContainerStart(const InputFile& file, const ReadOptions& options);

    const ContainerHead& head() const noexcept { return container_.head; }
    // The container's first bytes, header included, ending on a body word.
    std::span<const std::uint8_t> bytes() const noexcept { return container_.bytes; }
    // Whether bytes() holds all that read_container would have read.
    bool whole() const noexcept { return container_.bytes.size() == wanted_; }
    // Reads at least `share` (0 to 1) of what read_container would read.
    void read_share(double share);
    // Reads more, at least doubling bytes(), up to the whole container.
    void read_more();

private:
    void read_to(std::uint64_t end);

    const InputFile& file_;
    ContainerFile container_;
    std::uint64_t wanted_ = 0;
};

// Runs decode(bytes) on the start's bytes, reading more of the container
// each time the walk finds the body cut short ("Data is corrupt: ..."),
// until decode returns or the whole container is read: from then on its
// errors are those of a whole read.
template <typename Decode>
void decode_from_start(ContainerStart& start, Decode&& decode) {
    for (;;) {
        try {
            decode(start.bytes());
            return;
        } catch (const std::invalid_argument& error) {
            if (start.whole() || std::string_view(error.what()).rfind(kCorruptPrefix, 0) != 0) {
                throw;
            }
        }
        start.read_more();
    }
}

// Returns answer(start) for the container file `name`, checked under
// `options`, with the start of its container read (ContainerStart). Validation
// messages of the reading and of `answer` name the file.
template <typename Answer>
auto with_container_file_start(const FileName& name, const ReadOptions& options, Answer&& answer) {
    const InputFile file(name);
    return with_filename(name.path, [&] {
        ContainerStart start(file, options);
        return answer(start);
    });
}

}  // namespace korvane
