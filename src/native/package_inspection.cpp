#include <algorithm>
#include <array>

#include "codec/format/header.hpp"
#include "codec/format/little_endian.hpp"
#include "entry/buffer_bytes.hpp"
#include "entry/container_file.hpp"
#include "entry/container_view.hpp"
#include "entry/file_io.hpp"
#include "entry/foreign_file.hpp"
#include "entry/header_dict.hpp"
#include "native/container_source.hpp"
#include "native/package_arguments.hpp"
#include "native/package_entry.hpp"
#include "native/path_argument.hpp"

namespace py = pybind11;

namespace korvane {

namespace {

bool starts_with_magic(std::span<const std::uint8_t> bytes) {
    return bytes.size() >= sizeof kMagic && load_le32(bytes.data()) == kMagic;
}

// info() reports any header that passes the format's checks; header()
// refuses, as the package's other readers do, those no writer produces.
constexpr ReadOptions kInfoOptions{.any_version = true, .magic_first = true};
constexpr ReadOptions kHeaderOptions{
    .possible_headers_only = true, .any_version = true, .magic_first = true};

py::dict info_dict(const ContainerHead& head) {
    py::dict result = header_dict(head.header);
    result["value_type"] = value_type_name(head.value_type);
    result["compact"] = head.compact();
    return result;
}

}  // namespace

// Paths and containers by the rule of is_path, as header() takes them.
py::dict package_info(py::handle source) {
    if (is_path(source)) {
        return info_dict(read_file_header(path_argument(source, "source"), kInfoOptions));
    }
    const py::buffer_info view = container_argument(source, "source");
    const BufferBytes bytes(view);
    refuse_foreign_start(bytes.bytes());
    return info_dict(validate_container_header(bytes.bytes(), true));
}

namespace {

// The header of `source` and its metadata section, found from the end.
HeadAndSection head_and_section(py::handle source, bool with_content) {
    if (is_path(source)) {
        return read_file_section(path_argument(source, "source"), kHeaderOptions, with_content);
    }
    const py::buffer_info view = container_argument(source, "source");
    const BufferBytes bytes(view);
    refuse_foreign_start(bytes.bytes());
    const ContainerHead head = validate_container_header(bytes.bytes(), true);
    container::validate_possible_head(head);
    const container::MemoryBytes memory(bytes.bytes());
    return {head, container::find_section(head, memory, with_content)};
}

}  // namespace

// Refuses what the package's other readers refuse of a header alone, and
// a metadata section damaged at the end.
py::object package_header(py::handle source) {
    const HeadAndSection found = head_and_section(source, false);
    return py::cast(package_header_of(found.head, found.section.has_value()));
}

py::object package_metadata(py::handle source) {
    const HeadAndSection found = head_and_section(source, true);
    if (!found.section) return py::none();
    const auto& content = found.section->content;
    return py::make_tuple(py::bytes(reinterpret_cast<const char*>(content.data()), content.size()),
                          value_type_name(found.head.value_type));
}

bool package_check(py::handle source) {
    if (is_path(source)) {
        const FileName name = path_argument(source, "source");
        const InputFile file(name);
        std::array<std::uint8_t, sizeof kMagic> start{};
        const std::size_t got = file.read_next(start);
        return starts_with_magic(std::span(start).first(got));
    }
    if (PyObject_CheckBuffer(source.ptr()) == 0) return false;
    try {
        const py::buffer_info view = py::reinterpret_borrow<py::buffer>(source).request();
        const BufferBytes bytes(view);
        return starts_with_magic(bytes.bytes());
    } catch (const py::error_already_set& error) {
        if (error.matches(PyExc_Exception)) return false;  // an exporter that refuses a view
        throw;
    } catch (const std::invalid_argument&) {
        return false;  // a view whose length does not match its shape
    }
}

std::uint64_t package_read_bound(py::handle start) {
    const py::buffer_info view = container_argument(start, "start");
    const BufferBytes bytes(view);
    return container::read_bound_of_start(bytes.bytes());
}

bool package_verify(py::handle source, py::handle require_checksum) {
    // No pixel limit: nothing of the size of the mask is ever allocated.
    const ReadOptions options = package_read_options(py::none(), require_checksum);
    return with_container(source, options,
                          [&](std::span<const std::uint8_t> container, const ContainerHead& head) {
                              return verify_container(container, head, options.checksum);
                          });
}

}  // namespace korvane
