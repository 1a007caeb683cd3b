// The codec's entry points, the one header the Python layers include besides
// the format's records: whole containers, masks encoded and decoded, regions,
// checks without output, the queries, the kernel set in use and the threads a
// call may use.
#pragma once

#include "codec/api/container.hpp"
#include "codec/api/container_head.hpp"
#include "codec/api/decoder.hpp"
#include "codec/api/encoder.hpp"
#include "codec/api/kernel_dispatch.hpp"
#include "codec/api/mask_stats.hpp"
#include "codec/api/metadata_section.hpp"
#include "codec/api/wide_decoder.hpp"
#include "codec/api/wide_encoder.hpp"
#include "codec/api/wide_stats.hpp"
#include "codec/interface/mask_region.hpp"
#include "codec/parallel/thread_budget.hpp"
