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

#include "codec/api/codec.hpp"
#include "codec/format/header.hpp"
#include "codec/format/value_type.hpp"
#include "native/package_entry.hpp"

namespace py = pybind11;

namespace korvane {

namespace {

// The fields Python sees, in the order of the properties.
using HeaderFields = std::tuple<std::uint8_t, std::uint8_t, std::uint32_t, std::uint8_t,
                                std::uint32_t, std::uint32_t, std::string, bool, bool>;

HeaderFields fields_of(const PackageHeader& header) {
    return {header.symbol_bit_width,
            header.count_bit_width,
            header.unique_symbols_count,
            header.line_count_bit_width,
            header.mask_height,
            header.mask_width,
            value_type_name(header.value_type),
            header.compact,
            header.metadata};
}

// The value type NumPy's name stands for, of those a container can hold.
ValueType value_type_named(const std::string& name) {
    for (const ValueType type :
         {ValueType::u8, ValueType::i8, ValueType::boolean, ValueType::u16, ValueType::u32,
          ValueType::u64, ValueType::i16, ValueType::i32, ValueType::i64}) {
        if (name == value_type_name(type)) return type;
    }
    throw py::value_error(
        "value_type must be bool, uint8, int8, uint16, int16, uint32, int32, uint64 or "
        "int64, got '" +
        name + "'");
}

PackageHeader header_of(std::uint8_t symbol_bit_width, std::uint8_t count_bit_width,
                        std::uint32_t unique_symbols_count, std::uint8_t line_count_bit_width,
                        std::uint32_t mask_height, std::uint32_t mask_width,
                        const std::string& value_type, bool compact, bool metadata) {
    const ValueType type = value_type_named(value_type);
    const Header header{.magic = kMagic,
                        .version = container::version_for(type, compact),
                        .symbol_bit_width = symbol_bit_width,
                        .count_bit_width = count_bit_width,
                        .line_count_bit_width = line_count_bit_width,
                        .unique_symbols_count = unique_symbols_count,
                        .mask_height = mask_height,
                        .mask_width = mask_width};
    return {header, type, compact, metadata};
}

std::string repr_of(const PackageHeader& header) {
    return "Header(symbol_bit_width=" + std::to_string(header.symbol_bit_width) +
           ", count_bit_width=" + std::to_string(header.count_bit_width) +
           ", unique_symbols_count=" + std::to_string(header.unique_symbols_count) +
           ", line_count_bit_width=" + std::to_string(header.line_count_bit_width) +
           ", mask_height=" + std::to_string(header.mask_height) +
           ", mask_width=" + std::to_string(header.mask_width) + ", value_type='" +
           value_type_name(header.value_type) + "'" + (header.compact ? ", compact=True" : "") +
           (header.metadata ? ", metadata=True" : "") + ")";
}

}  // namespace

void register_package_header_class(py::module_& module) {
    py::class_<PackageHeader> header_class(
        module, "Header", py::module_local(),
        "The header of a container, as header() reads it; made from its six fields and the "
        "value type.");
    header_class
        .def(py::init(&header_of), py::arg("symbol_bit_width"), py::arg("count_bit_width"),
             py::arg("unique_symbols_count"), py::arg("line_count_bit_width"),
             py::arg("mask_height"), py::arg("mask_width"), py::arg("value_type") = "uint8",
             py::arg("compact") = false, py::arg("metadata") = false)
        .def_readonly("symbol_bit_width", &Header::symbol_bit_width)
        .def_readonly("count_bit_width", &Header::count_bit_width)
        .def_readonly("unique_symbols_count", &Header::unique_symbols_count)
        .def_readonly("line_count_bit_width", &Header::line_count_bit_width)
        .def_readonly("mask_height", &Header::mask_height)
        .def_readonly("mask_width", &Header::mask_width)
        .def_property_readonly(
            "value_type",
            [](const PackageHeader& header) { return value_type_name(header.value_type); },
            "NumPy's name of the mask's values: uint8 (version 1), or uint16, int16, uint32, "
            "int32, uint64 or int64 (version 2 or 3)")
        .def_readonly("compact", &PackageHeader::compact,
                      "Whether the container stores its mask for size (version 3)")
        .def_readonly("metadata", &PackageHeader::metadata,
                      "Whether the container holds a metadata section (pykorvane.metadata)")
        .def("__repr__", &repr_of)
        .def(
            "__eq__",
            [](const PackageHeader& header, const PackageHeader& other) {
                return fields_of(header) == fields_of(other);
            },
            py::is_operator())
        .def("__hash__",
             [](const PackageHeader& header) { return py::hash(py::cast(fields_of(header))); })
        .def("__reduce__", [](py::handle header) {
            return py::make_tuple(py::type::of(header),
                                  py::cast(fields_of(header.cast<const PackageHeader&>())));
        });
    // Where the package exports it, which is where pickles look for it.
    header_class.attr("__module__") = "pykorvane";
}

}  // namespace korvane
