// pykorvane.Header: the container header's fields as read-only properties,
// held as a value: it is made from its fields (which its repr lists), equal
// headers compare equal and hash alike, and it pickles as a call of the
// class. Pickling by state instead would let pickle's protocols 0 and 1
// allocate an instance the binding layer cannot, which aborts the process.
//
// The type is local to this module. _pykorvane registers the same C++
// record as a global type of the binding layer, and a second global
// registration would make whichever module is imported second fail.
#include "native/header_class.hpp"

#include <cstdint>
#include <string>
#include <tuple>

#include "codec/format/header.hpp"

namespace py = pybind11;

namespace korvane {

namespace {

// The fields Python sees, in the order of the properties.
using HeaderFields = std::tuple<std::uint8_t, std::uint8_t, std::uint32_t, std::uint8_t,
                                std::uint32_t, std::uint32_t>;

HeaderFields fields_of(const Header& header) {
    return {header.symbol_bit_width,     header.count_bit_width, header.unique_symbols_count,
            header.line_count_bit_width, header.mask_height,     header.mask_width};
}

Header header_of(std::uint8_t symbol_bit_width, std::uint8_t count_bit_width,
                 std::uint32_t unique_symbols_count, std::uint8_t line_count_bit_width,
                 std::uint32_t mask_height, std::uint32_t mask_width) {
    return {.magic = kMagic,
            .version = kVersion,
            .symbol_bit_width = symbol_bit_width,
            .count_bit_width = count_bit_width,
            .line_count_bit_width = line_count_bit_width,
            .unique_symbols_count = unique_symbols_count,
            .mask_height = mask_height,
            .mask_width = mask_width};
}

std::string repr_of(const Header& header) {
    return "Header(symbol_bit_width=" + std::to_string(header.symbol_bit_width) +
           ", count_bit_width=" + std::to_string(header.count_bit_width) +
           ", unique_symbols_count=" + std::to_string(header.unique_symbols_count) +
           ", line_count_bit_width=" + std::to_string(header.line_count_bit_width) +
           ", mask_height=" + std::to_string(header.mask_height) +
           ", mask_width=" + std::to_string(header.mask_width) + ")";
}

}  // namespace

void register_package_header_class(py::module_& module) {
    py::class_<Header> header_class(
        module, "Header", py::module_local(),
        "The header of a container, as header() reads it; made from its six fields.");
    header_class
        .def(py::init(&header_of), py::arg("symbol_bit_width"), py::arg("count_bit_width"),
             py::arg("unique_symbols_count"), py::arg("line_count_bit_width"),
             py::arg("mask_height"), py::arg("mask_width"))
        .def_readonly("symbol_bit_width", &Header::symbol_bit_width)
        .def_readonly("count_bit_width", &Header::count_bit_width)
        .def_readonly("unique_symbols_count", &Header::unique_symbols_count)
        .def_readonly("line_count_bit_width", &Header::line_count_bit_width)
        .def_readonly("mask_height", &Header::mask_height)
        .def_readonly("mask_width", &Header::mask_width)
        .def("__repr__", &repr_of)
        .def(
            "__eq__",
            [](const Header& header, const Header& other) {
                return fields_of(header) == fields_of(other);
            },
            py::is_operator())
        .def("__hash__", [](const Header& header) { return py::hash(py::cast(fields_of(header))); })
        .def("__reduce__", [](py::handle header) {
            return py::make_tuple(py::type::of(header),
                                  py::cast(fields_of(header.cast<const Header&>())));
        });
    // Where the package exports it, which is where pickles look for it.
    header_class.attr("__module__") = "pykorvane";
}

}  // namespace korvane
