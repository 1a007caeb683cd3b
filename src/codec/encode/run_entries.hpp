// The run table's entries of one later row, from its run edges
// (run_edges.hpp): the encoder's per-run work between finding the runs and
// packing them.
//
//   changed_row_entries(row, edges, shifts, entries, present) -> RunSums
//     For every run i of `edges`, with ends[-1] taken as 0, sets entries[i]
//     to the entry (run_table.hpp, laid out by `shifts`) of value
//     row[starts[i]], skip starts[i] - ends[i - 1] and length
//     ends[i] - starts[i], and present[row[starts[i]]] to 1. Returns the OR
//     of every skip and length, and how many skips are non-zero (each
//     stands for an unchanged run).
//
// Reads starts[0, runs), ends[-1, runs) and, for every start s,
// row[s - kBytesBeforeRow, s]: the bytes just before the row must be
// readable (they end the row above). Writes entries[0, runs) and
// present[value] for the runs' values, nothing else. The scalar kernel is
// the plain reference twin, always compiled, so tests and fuzzers can hold
// the two against each other.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>

#include "codec/dispatch/simd.hpp"

namespace korvane::inline KORVANE_KERNEL_NAMESPACE::run_entries {

// The vector kernel gathers the 4-byte word that ends at each start.
inline constexpr std::size_t kBytesBeforeRow = 3;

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

struct RunSums {
    std::uint64_t lengths = 0;         // OR of every skip and length
    std::uint64_t unchanged_runs = 0;  // non-zero skips
};

namespace scalar {

inline RunSums changed_row_entries(const std::uint8_t* row, RowEdges edges, EntryShifts shifts,
                                   std::uint64_t* entries, std::uint8_t* present) noexcept {
    RunSums sums;
    std::uint32_t previous_end = 0;
    for (std::size_t i = 0; i < edges.runs; ++i) {
        const std::uint64_t skip = edges.starts[i] - previous_end;
        const std::uint64_t length = edges.ends[i] - edges.starts[i];
        const std::uint8_t value = row[edges.starts[i]];
        present[value] = 1;
        sums.lengths |= skip | length;
        sums.unchanged_runs += skip != 0 ? 1 : 0;
        entries[i] =
            skip | (std::uint64_t{value} << shifts.edge_bits) | (length << shifts.length_shift);
        previous_end = edges.ends[i];
    }
    return sums;
}

}  // namespace scalar

#if KORVANE_USE_AVX2
namespace avx2 {

// Eight runs per step. The values come from one gather of the four bytes
// ending at each start, so no lane reads past a start. The last, partial
// step loads, gathers and stores only its own lanes.
class EntryBuilder {
public:
    EntryBuilder(const std::uint8_t* row, EntryShifts shifts) noexcept
        : gather_base_(reinterpret_cast<const int*>(row - kBytesBeforeRow)),
          edge_shift_(_mm_cvtsi32_si128(static_cast<int>(shifts.edge_bits))),
          length_shift_(_mm_cvtsi32_si128(static_cast<int>(shifts.length_shift))) {}

    // Runs [i, i + 8) of `edges`, of which the lanes in `lanes` (all ones
    // or zeros, per 32-bit lane) are real.
    template <bool kPartial>
    void build(RowEdges edges, std::size_t i, __m256i lanes, std::uint64_t* entries,
               std::uint8_t* present) noexcept {
        const __m256i starts = load<kPartial>(edges.starts + i, lanes);
        const __m256i ends = load<kPartial>(edges.ends + i, lanes);
        const __m256i ends_before = load<kPartial>(edges.ends + i - 1, lanes);
        const __m256i skips = _mm256_sub_epi32(starts, ends_before);
        const __m256i lengths = _mm256_sub_epi32(ends, starts);
        const __m256i words =
            _mm256_mask_i32gather_epi32(_mm256_setzero_si256(), gather_base_, starts, lanes, 1);
        const __m256i values = _mm256_srli_epi32(words, 24);
        mark_present<kPartial>(values, lanes, present);

        lengths_ = _mm256_or_si256(lengths_, _mm256_or_si256(skips, lengths));
        const auto unchanged = static_cast<std::uint32_t>(_mm256_movemask_ps(_mm256_castsi256_ps(
            _mm256_andnot_si256(_mm256_cmpeq_epi32(skips, _mm256_setzero_si256()), lanes))));
        unchanged_runs_ += static_cast<std::uint64_t>(std::popcount(unchanged));

        const __m256i heads = _mm256_or_si256(skips, _mm256_sll_epi32(values, edge_shift_));
        store<kPartial>(entries + i, widen_low(heads), widen_low(lengths),
                        _mm256_cvtepi32_epi64(_mm256_castsi256_si128(lanes)));
        store<kPartial>(entries + i + 4, widen_high(heads), widen_high(lengths),
                        _mm256_cvtepi32_epi64(_mm256_extracti128_si256(lanes, 1)));
    }

    RunSums sums() const noexcept {
        const __m128i both =
            _mm_or_si128(_mm256_castsi256_si128(lengths_), _mm256_extracti128_si256(lengths_, 1));
        const __m128i pairs = _mm_or_si128(both, _mm_unpackhi_epi64(both, both));
        const __m128i all = _mm_or_si128(pairs, _mm_srli_epi64(pairs, 32));
        return {static_cast<std::uint32_t>(_mm_cvtsi128_si32(all)), unchanged_runs_};
    }

private:
    template <bool kPartial>
    static __m256i load(const std::uint32_t* at, __m256i lanes) noexcept {
        if constexpr (kPartial)
            return _mm256_maskload_epi32(reinterpret_cast<const int*>(at), lanes);
        return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at));
    }

    static __m256i widen_low(__m256i v) noexcept {
        return _mm256_cvtepu32_epi64(_mm256_castsi256_si128(v));
    }
    static __m256i widen_high(__m256i v) noexcept {
        return _mm256_cvtepu32_epi64(_mm256_extracti128_si256(v, 1));
    }

    // `lanes` here is per 64-bit lane.
    template <bool kPartial>
    void store(std::uint64_t* at, __m256i heads, __m256i lengths, __m256i lanes) const noexcept {
        const __m256i entries = _mm256_or_si256(heads, _mm256_sll_epi64(lengths, length_shift_));
        if constexpr (kPartial) {
            _mm256_maskstore_epi64(reinterpret_cast<long long*>(at), lanes, entries);
        } else {
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(at), entries);
        }
    }

    template <bool kPartial>
    static void mark_present(__m256i values, __m256i lanes, std::uint8_t* present) noexcept {
        alignas(32) std::uint32_t lane_values[8];
        _mm256_store_si256(reinterpret_cast<__m256i*>(lane_values), values);
        if constexpr (kPartial) {
            const auto real = static_cast<unsigned>(std::popcount(
                static_cast<unsigned>(_mm256_movemask_ps(_mm256_castsi256_ps(lanes)))));
            for (unsigned lane = 0; lane < real; ++lane) present[lane_values[lane]] = 1;
        } else {
            for (const std::uint32_t value : lane_values) present[value] = 1;
        }
    }

    const int* gather_base_;
    __m128i edge_shift_;
    __m128i length_shift_;
    __m256i lengths_ = _mm256_setzero_si256();
    std::uint64_t unchanged_runs_ = 0;
};

inline RunSums changed_row_entries(const std::uint8_t* row, RowEdges edges, EntryShifts shifts,
                                   std::uint64_t* entries, std::uint8_t* present) noexcept {
    EntryBuilder builder(row, shifts);
    const __m256i all = _mm256_set1_epi32(-1);
    std::size_t i = 0;
    for (; i + 8 <= edges.runs; i += 8) builder.build<false>(edges, i, all, entries, present);
    if (i < edges.runs) {
        const __m256i lane_numbers = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
        const __m256i left = _mm256_set1_epi32(static_cast<int>(edges.runs - i));
        builder.build<true>(edges, i, _mm256_cmpgt_epi32(left, lane_numbers), entries, present);
    }
    return builder.sums();
}

}  // namespace avx2

using avx2::changed_row_entries;
#else
using scalar::changed_row_entries;
#endif

}  // namespace korvane::inline KORVANE_KERNEL_NAMESPACE::run_entries
