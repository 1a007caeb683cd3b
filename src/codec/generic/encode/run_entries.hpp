// The run table's entries of one later row, from its run edges
// (run_edges.hpp): the encoder's per-run work between finding the runs and
// packing them.
//
//   changed_row_entries(row, edges, shifts, entries, present) -> RowRunSummary
//     For every run i of `edges`, with ends[-1] taken as 0, sets entries[i]
//     to the entry (run_table.hpp, laid out by `shifts`) of value
//     row[starts[i]], skip starts[i] - ends[i - 1] and length
//     ends[i] - starts[i], and present[row[starts[i]]] to 1. Returns the OR
//     of every skip and length, and how many skips are non-zero (each
//     stands for an unchanged run).
//
// Reads starts[0, runs), ends[-1, runs) and, for every start s,
// row[s - kGatheredBytesBeforeRow, s]: the bytes just before the row must be
// readable (they end the row above). Writes entries[0, runs) and
// present[value] for the runs' values, nothing else. Each kernel set has
// its own (kernels/<set>/run_entries.hpp); entries_one_by_one, the scalar
// set's, is the reference the others are held to, and every set's where a
// row starts too close to the mask's first byte for the gather.
#pragma once

#include <cstddef>
#include <cstdint>

#include "codec/platform/kernel_namespace.hpp"

namespace korvane {
inline namespace KORVANE_KERNEL_NAMESPACE {
namespace run_entries {

// The vector kernel gathers the 4-byte word that ends at each start.
inline constexpr std::size_t kGatheredBytesBeforeRow = 3;

// The run edges of one row: run i covers [starts[i], ends[i]), and
// ends[-1] is 0, so that every run has an end before it.
struct RowEdges {
    const std::uint32_t* starts;
    const std::uint32_t* ends;
    std::size_t runs;
};

// Where the fields stand in an entry (run_table.hpp): the skip in the low
// `edge_bits` bits, the value above it, then the length.
struct EntryShifts {
    unsigned edge_bits;     // at most 24
    unsigned length_shift;  // edge_bits + 8
};

// What the run table keeps of a row's entries: the OR of the fields, whose
// bit width is the widest field's, and a count.
struct RowRunSummary {
    std::uint64_t or_of_lengths = 0;   // OR of every skip and length
    std::uint64_t unchanged_runs = 0;  // non-zero skips
};

// One run at a time, reading no byte before the row.
inline RowRunSummary entries_one_by_one(const std::uint8_t* row, RowEdges edges, EntryShifts shifts,
                                        std::uint64_t* entries, std::uint8_t* present) noexcept {
    RowRunSummary sums;
    std::uint32_t previous_end = 0;
    for (std::size_t i = 0; i < edges.runs; ++i) {
        const std::uint64_t skip = edges.starts[i] - previous_end;
        const std::uint64_t length = edges.ends[i] - edges.starts[i];
        const std::uint8_t value = row[edges.starts[i]];
        present[value] = 1;
        sums.or_of_lengths |= skip | length;
        sums.unchanged_runs += skip != 0 ? 1 : 0;
        entries[i] =
            skip | (std::uint64_t{value} << shifts.edge_bits) | (length << shifts.length_shift);
        previous_end = edges.ends[i];
    }
    return sums;
}

}  // namespace run_entries
}  // namespace KORVANE_KERNEL_NAMESPACE
}  // namespace korvane

#include KORVANE_KERNEL_HEADER(run_entries.hpp)
