/*
 * Checks a name for zero bytes, then lends a pointer into its path.
 */
#include "entry/filename.hpp"

#include <stdexcept>

namespace korvane {

const char* system_path(const FileName& name) {
    if (name.path.find('\0') != std::string::npos) {
        throw std::invalid_argument("embedded null byte");
    }
    return name.path.c_str();
}

}  // namespace korvane
