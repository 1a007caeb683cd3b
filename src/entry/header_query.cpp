// info(filename): the header of a container file as a dictionary, without
// reading the body.
#include <array>

#include "codec/header.hpp"
#include "entry/file_io.hpp"
#include "entry/filename_errors.hpp"
#include "entry/registrations.hpp"

namespace py = pybind11;

namespace korvane {

namespace {

Header read_checked_header(const InputFile& file, const std::string& filename) {
    const std::uint64_t length = file.length();
    with_filename(filename, [&] { validate_buffer_size(length); });
    std::array<std::uint8_t, kHeaderSize> bytes{};
    const std::size_t got = file.read_at(0, bytes);
    return with_filename(filename, [&] {
        // The file may have shrunk since its length was taken.
        if (got < kHeaderSize) {
            throw std::invalid_argument("Data is not a valid korvane file. Header is missing.");
        }
        const Header header = parse_header(bytes);
        validate_header(header);
        return header;
    });
}

}  // namespace

py::dict read_header_from_file(const FileName& filename) {
    const Header header = [&] {
        const InputFile file(filename);
        return read_checked_header(file, filename.path);
    }();  // the file is closed before any Python object is built
    py::dict result;
    result["symbol_bit_width"] = header.symbol_bit_width;
    result["count_bit_width"] = header.count_bit_width;
    result["unique_symbols_count"] = header.unique_symbols_count;
    result["line_count_bit_width"] = header.line_count_bit_width;
    result["shape"] = py::make_tuple(header.mask_height, header.mask_width);
    return result;
}

void register_header_query(py::module_& module) {
    module.def("info", &read_header_from_file, "Read mask header from file", py::arg("filename"));
}

}  // namespace korvane
