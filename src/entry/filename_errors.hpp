// Naming the file in the validation failures of the file readers.
#pragma once

#include <stdexcept>
#include <string>

#include "entry/pixel_limit.hpp"

namespace korvane {

inline constexpr const char* kFileErrorPrefix = "Error while reading file ";

// "Error while reading file <filename>: <message of error>". Returns the new
// exception for the caller to throw; the old one is not kept as a cause.
std::invalid_argument add_filename_to_error(const std::string& filename,
                                            const std::invalid_argument& error);

// Runs `check`, rethrowing any std::invalid_argument, and a refusal by the
// pixel limit, with the file name put in front of its message and the type
// kept. Other exceptions pass through unchanged.
template <typename Check>
decltype(auto) with_filename(const std::string& filename, Check&& check) {
    try {
        return check();
    } catch (const std::invalid_argument& error) {
        throw add_filename_to_error(filename, error);
    } catch (const PixelLimitExceeded& error) {
        throw PixelLimitExceeded(kFileErrorPrefix + filename + ": " + error.what());
    }
}

}  // namespace korvane
