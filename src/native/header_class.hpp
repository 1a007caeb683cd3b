#pragma once

#include <pybind11/pybind11.h>

namespace korvane {

// Registers pykorvane.Header, the package's view of the container header.
void register_package_header_class(pybind11::module_& module);

}  // namespace korvane
