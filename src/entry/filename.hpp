// FileName: a file-name argument as the entry functions need it (the bytes
// to open) together with the object the caller passed, so that OSError can
// name the file exactly as given. The fixed module converts its arguments
// with module/filename_caster.hpp, the package with native/path_argument.hpp.
#pragma once

#include <pybind11/pybind11.h>

#include <string>

namespace korvane {

struct FileName {
    std::string path;            // what is opened and put into messages
    pybind11::object as_passed;  // what OSError reports as its filename
};

// The path to hand to the system. Throws std::invalid_argument
// "embedded null byte", as open() does, for a name that the system would
// silently cut at its first zero byte.
const char* system_path(const FileName& name);

}  // namespace korvane
