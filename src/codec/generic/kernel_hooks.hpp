// One set's row kernels on their own (KernelHooks in kernel_set.hpp), at
// the instruction level of the translation unit that includes this header.
// Included by each set's kernel_hooks.cpp only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <utility>
#include <vector>

#include "codec/generic/decode/row_stream.hpp"
#include "codec/generic/encode/run_edges.hpp"
#include "codec/generic/encode/run_entries.hpp"
#include "codec/generic/encode/run_packing.hpp"
#include "codec/interface/kernel_set.hpp"
#include "codec/platform/kernel_namespace.hpp"

#include KORVANE_KERNEL_HEADER(index_scan.hpp)

namespace korvane {
inline namespace KORVANE_KERNEL_NAMESPACE {

namespace kernel_hooks {

inline std::uint64_t gather_run_fields(std::uint64_t entry, unsigned edge_bits, unsigned skip_bits,
                                       unsigned symbol_bits, unsigned count_bits) {
    return run_fields::gather(entry,
                              run_fields::Gather(edge_bits, skip_bits, symbol_bits, count_bits));
}

inline std::pair<std::uint64_t, std::uint64_t> changed_row_entries(
    const std::uint8_t* row, const std::uint32_t* starts, const std::uint32_t* ends,
    std::size_t runs, unsigned edge_bits, std::uint64_t* entries, std::uint8_t* present) {
    const run_entries::RowRunSummary sums = run_entries::changed_row_entries(
        row, {starts, ends, runs}, {edge_bits, edge_bits + 8}, entries, present);
    return {sums.or_of_lengths, sums.unchanged_runs};
}

inline void stream_row(std::uint8_t* dst, const std::uint8_t* src, std::size_t size) {
    row_stream::copy_row(dst, src, size);
    row_stream::finish();
}

}  // namespace kernel_hooks

// This set's row kernels under the name its folder gives it.
constexpr KernelHooks make_kernel_hooks(const char* name) noexcept {
    return {
        .name = name,
        .plain_run_starts = &run_edges::plain_run_starts,
        .changed_run_edges = &run_edges::changed_run_edges,
        .gather_run_fields = &kernel_hooks::gather_run_fields,
        .changed_row_entries = &kernel_hooks::changed_row_entries,
        .stream_row = &kernel_hooks::stream_row,
        .index_equal_prefix = &index_scan::equal_prefix,
        .index_fill = &index_scan::fill,
        .index_scan_reads_past = index_scan::kReadsPast,
    };
}

}  // namespace KORVANE_KERNEL_NAMESPACE
}  // namespace korvane
