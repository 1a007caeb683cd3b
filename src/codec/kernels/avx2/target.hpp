// Opens the AVX2 kernel set's files (kernel_set.cpp, kernel_hooks.cpp):
// includes, at the baseline, everything from the standard library and the
// codec's shared headers that the set uses, and the markers between which
// functions are compiled for the set's features (target_region.hpp). Such code may inline the
// baseline functions included here, never the other way round, and the
// link-time optimiser keeps to the same rule; had one of them been compiled
// for x86-64-v3 under the name baseline callers use, the linker could keep
// that copy for them. scripts/check_isa.sh checks the built modules for it.
// Include first, before anything else.
#pragma once

#if !defined(__x86_64__)
#error "The AVX2 kernel set is for x86-64 only"
#endif

#define KORVANE_KERNEL_NAMESPACE avx2

#include <immintrin.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <exception>
#include <functional>
#include <memory>
#include <new>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <system_error>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

#include "codec/format/corrupt_data.hpp"
#include "codec/format/field_widths.hpp"
#include "codec/format/header.hpp"
#include "codec/format/limits.hpp"
#include "codec/format/little_endian.hpp"
#include "codec/format/palette_entries.hpp"
#include "codec/format/word_reader.hpp"
#include "codec/interface/decode_blocks.hpp"
#include "codec/interface/kernel_set.hpp"
#include "codec/interface/mask_shape.hpp"
#include "codec/interface/row_blocks.hpp"
#include "codec/kernels/avx2/set.hpp"
#include "codec/parallel/run_blocks.hpp"
#include "codec/platform/kernel_namespace.hpp"
#include "codec/platform/target_region.hpp"
#include "codec/storage/page_memory.hpp"
