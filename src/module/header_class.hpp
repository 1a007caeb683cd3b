#pragma once

#include <pybind11/pybind11.h>

namespace korvane {

// Registers the read-only Python view of the container header.
void register_header_class(pybind11::module_& module);

}  // namespace korvane
