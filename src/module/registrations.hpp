// Each entry file registers its own Python functions; the module body calls
// these in the order the functions must appear in the module.
#pragma once

#include <pybind11/pybind11.h>

namespace korvane {

void register_mask_writing(pybind11::module_& module);  // write, encode
void register_mask_reading(pybind11::module_& module);  // read, decode
void register_header_query(pybind11::module_& module);  // info

}  // namespace korvane
