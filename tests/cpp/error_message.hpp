// The tests' one way to look at a refusal: call, and return the message.
#pragma once

#include <stdexcept>
#include <string>

namespace korvane::testing {

// The message of the std::invalid_argument that `call` throws, or "" when it
// returns normally. Any other exception escapes and fails the test.
template <typename Call>
std::string error_message(Call&& call) {
    try {
        call();
    } catch (const std::invalid_argument& error) {
        return error.what();
    }
    return "";
}

}  // namespace korvane::testing
