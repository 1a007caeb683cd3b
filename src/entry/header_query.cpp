// info(filename): the header of a container file as a dictionary, without
// reading the body.
#include "entry/header_query.hpp"

#include "entry/container_file.hpp"
#include "module/registrations.hpp"

namespace py = pybind11;

namespace korvane {

py::dict header_dict(const Header& header) {
    py::dict result;
    result["symbol_bit_width"] = header.symbol_bit_width;
    result["count_bit_width"] = header.count_bit_width;
    result["unique_symbols_count"] = header.unique_symbols_count;
    result["line_count_bit_width"] = header.line_count_bit_width;
    // Height comes first, so a mask of 2 rows and 3 columns reports (2, 3).
    result["shape"] = py::make_tuple(header.mask_height, header.mask_width);
    return result;
}

// A failed read throws before any dictionary exists.
py::dict read_header_from_file(const FileName& filename) {
    return header_dict(read_file_header(filename));
}

// The Python argument becomes a FileName through a pybind11 type caster, which must be visible
// where this binding is compiled.
void register_header_query(py::module_& module) {
    module.def("info", &read_header_from_file, "Read mask header from file", py::arg("filename"));
}

}  // namespace korvane
