// Header: the container header's fields as read-only Python properties.
// Python code cannot create one; info() reports headers as dictionaries.
#include "module/header_class.hpp"

#include "codec/format/header.hpp"

namespace py = pybind11;

namespace korvane {

void register_header_class(py::module_& module) {
    py::class_<Header>(module, "Header")
        .def_readonly("symbol_bit_width", &Header::symbol_bit_width)
        .def_readonly("count_bit_width", &Header::count_bit_width)
        .def_readonly("unique_symbols_count", &Header::unique_symbols_count)
        .def_readonly("line_count_bit_width", &Header::line_count_bit_width)
        .def_readonly("mask_height", &Header::mask_height)
        .def_readonly("mask_width", &Header::mask_width);
}

}  // namespace korvane
