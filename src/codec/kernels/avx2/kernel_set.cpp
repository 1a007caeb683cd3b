// The AVX2 kernel set: the hot paths compiled for x86-64-v3, with the AVX2
// and BMI2 kernels, in korvane::avx2. The dispatcher (kernel_dispatch.cpp)
// hands it out only on processors that have those instructions. The file is
// compiled without -march: only the code between the markers is compiled for
// x86-64-v3 (avx2_target.hpp).
#include "codec/kernels/avx2/target.hpp"

KORVANE_AVX2_TARGET_BEGIN
#include "codec/dispatch/kernels.hpp"
KORVANE_AVX2_TARGET_END

namespace korvane {

const KernelSet& compiled_avx2_kernel_set() noexcept { return avx2::kKernelSet; }

}  // namespace korvane
