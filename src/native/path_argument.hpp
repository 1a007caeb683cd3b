// The package's file-name arguments: whatever open() takes.
#pragma once

#include <pybind11/pybind11.h>

#include "entry/filename.hpp"

namespace korvane {

// A file name as open() accepts it: str (encoded with the file system
// encoding and its surrogate escapes, so that every name os.listdir returns
// works), bytes, bytearray or os.PathLike. Raises TypeError naming
// `argument` for anything else, and ValueError for a name holding a zero
// byte.
FileName path_argument(pybind11::handle source, const char* argument);

// Whether `source` names a file (str or os.PathLike) rather than holding a
// container: the rule of every function that takes either.
bool is_path(pybind11::handle source);

}  // namespace korvane
