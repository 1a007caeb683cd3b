// The header of a container as info() reports it, in both modules.
#pragma once

#include <pybind11/pybind11.h>

#include "codec/format/header.hpp"

namespace korvane {

// The five entries of info()'s dictionary, in their fixed order.
pybind11::dict header_dict(const Header& header);

}  // namespace korvane
