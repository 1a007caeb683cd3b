// The functions behind the public package, registered as pykorvane._native.
//
// They take plain Python objects and convert them themselves (see
// package_arguments.hpp). Beyond the fixed module they accept every file
// name open() accepts, take pixel limits, decode into a caller's array,
// report headers as Header objects and replace files safely.
#pragma once

#include <pybind11/pybind11.h>

namespace korvane {

// encode(mask) -> bytes
pybind11::bytes package_encode(pybind11::handle mask);
// write(filename, mask) -> None, replacing the file safely
void package_write(pybind11::handle filename, pybind11::handle mask);
// replace_file(filename, data) -> None: any bytes, replaced safely
void package_replace_file(pybind11::handle filename, pybind11::handle data);

// decode(data, out, max_pixels) -> ndarray; max_pixels does not apply to out
pybind11::object package_decode(pybind11::handle data, pybind11::handle out,
                                pybind11::handle max_pixels);
// read(filename, max_pixels) -> ndarray
pybind11::object package_read(pybind11::handle filename, pybind11::handle max_pixels);

// info(filename) -> dict
pybind11::dict package_info(pybind11::handle filename);
// header(source) -> Header, source a path (str, os.PathLike) or a container
pybind11::object package_header(pybind11::handle source);
// check(source) -> bool: whether source starts like a container
bool package_check(pybind11::handle source);

}  // namespace korvane
