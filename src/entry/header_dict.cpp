/*
 * Copies header fields into a new Python dictionary, the two extents joined into one tuple, so the
 * caller must hold the interpreter lock.
 */
#include "entry/header_dict.hpp"

namespace py = pybind11;

namespace korvane {

py::dict header_dict(const Header& header) {
    py::dict result;
    result["symbol_bit_width"] = header.symbol_bit_width;
    result["count_bit_width"] = header.count_bit_width;
    result["unique_symbols_count"] = header.unique_symbols_count;
    result["line_count_bit_width"] = header.line_count_bit_width;
    result["shape"] = py::make_tuple(header.mask_height, header.mask_width);
    return result;
}

}  // namespace korvane
