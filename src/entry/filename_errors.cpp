/*
 * Joins prefix, name and old message: a.bin and "bad" give "Error while reading file a.bin: bad".
 */
#include "entry/filename_errors.hpp"

namespace korvane {

std::invalid_argument add_filename_to_error(const std::string& filename,
                                            const std::invalid_argument& error) {
    return std::invalid_argument(kFileErrorPrefix + filename + ": " + error.what());
}

}  // namespace korvane
