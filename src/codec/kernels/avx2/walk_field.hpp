// The AVX2 set's field read of the body walk (run_walker.hpp): one field
// of a run, `bits` bits from bit `start`, extracted by one BMI instruction
// from one control word, which keeps the run loop's registers free.
#pragma once

#include <immintrin.h>

#include <cstdint>

namespace korvane {
inline namespace avx2 {
namespace body_walk {

class RunField {
public:
    RunField(unsigned start, unsigned bits) noexcept : control_(start | (bits << 8)) {}

    std::uint64_t operator()(std::uint64_t fields) const noexcept {
        return __bextr_u64(fields, control_);
    }

private:
    std::uint64_t control_;
};

}  // namespace body_walk
}  // namespace avx2
}  // namespace korvane
