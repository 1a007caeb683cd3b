// The scalar set's field read of the body walk (run_walker.hpp): one field
// of a run, `bits` bits from bit `start`, by a shift and a mask.
#pragma once

#include <cstdint>

#include "codec/format/word_reader.hpp"

namespace korvane {
inline namespace scalar {
namespace body_walk {

class RunField {
public:
    RunField(unsigned start, unsigned bits) noexcept : start_(start), mask_(field_mask(bits)) {}

    std::uint64_t operator()(std::uint64_t fields) const noexcept {
        return (fields >> start_) & mask_;
    }

private:
    unsigned start_;
    std::uint64_t mask_;
};

}  // namespace body_walk
}  // namespace scalar
}  // namespace korvane
