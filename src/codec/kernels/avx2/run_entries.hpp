// The AVX2 set's run-entry kernel (generic/encode/run_entries.hpp).
#pragma once

#include <immintrin.h>

#include <bit>
#include <cstddef>
#include <cstdint>

#include "codec/generic/encode/run_entries.hpp"

namespace korvane {
// Packs each run of a row into one 64-bit entry: the skip from the previous run's end in the low
// bits, the value byte above it and the length above that. changed_row_entries makes one
// EntryBuilder per row, gives it full steps of eight and then at most one partial step. It calls
// sums() last, because build() accumulates the row's totals in the builder. Values met are flagged
// in `present`, which is set but never cleared here, so flags can add up over several rows.
inline namespace avx2 {
namespace run_entries {

// Eight runs per step. The values come from one gather of the four bytes
// ending at each start, so no lane reads past a start. The last, partial
// step loads, gathers and stores only its own lanes.
class EntryBuilder {
public:
    EntryBuilder(const std::uint8_t* row, EntryShifts shifts) noexcept
        : gather_base_(reinterpret_cast<const int*>(row - kGatheredBytesBeforeRow)),
          edge_shift_(_mm_cvtsi32_si128(static_cast<int>(shifts.edge_bits))),
          length_shift_(_mm_cvtsi32_si128(static_cast<int>(shifts.length_shift))) {}

    // Runs [i, i + 8) of `edges`, of which the lanes in `lanes` (all ones
    // or zeros, per 32-bit lane) are real.
    template <bool kPartial>
    void build(RowEdges edges, std::size_t i, __m256i lanes, std::uint64_t* entries,
               std::uint8_t* present) noexcept {
        const __m256i starts = load<kPartial>(edges.starts + i, lanes);
        const __m256i ends = load<kPartial>(edges.ends + i, lanes);
        // At i = 0 this reads ends[-1], so an element must exist before the array; the first run's
        // skip is measured from it.
        const __m256i ends_before = load<kPartial>(edges.ends + i - 1, lanes);
        const __m256i skips = _mm256_sub_epi32(starts, ends_before);
        const __m256i lengths = _mm256_sub_epi32(ends, starts);
        // Scale 1 makes the starts byte offsets, taken as signed 32-bit numbers, so they must stay
        // below 2^31. Lanes that are not real read no memory and stay zero.
        const __m256i words =
            _mm256_mask_i32gather_epi32(_mm256_setzero_si256(), gather_base_, starts, lanes, 1);
        // Little-endian order puts the byte at the start itself on top: 0x07AABBCC gives 7.
        const __m256i values = _mm256_srli_epi32(words, 24);
        mark_present<kPartial>(values, lanes, present);

        lengths_ = _mm256_or_si256(lengths_, _mm256_or_si256(skips, lengths));
        // Counts the real lanes whose skip is not zero, that is, runs with a gap before them.
        const auto unchanged = static_cast<std::uint32_t>(_mm256_movemask_ps(_mm256_castsi256_ps(
            _mm256_andnot_si256(_mm256_cmpeq_epi32(skips, _mm256_setzero_si256()), lanes))));
        unchanged_runs_ += static_cast<std::uint64_t>(std::popcount(unchanged));

        // The skip must fit below the edge shift and the shifted value within 32 bits, or fields
        // overlap or lose bits. With shifts 12 and 20, skip 5, value 3 and length 7 give 5 + 12288
        // + 7340032 = 7352325.
        const __m256i heads = _mm256_or_si256(skips, _mm256_sll_epi32(values, edge_shift_));
        // The mask is sign-extended, unlike the data, since the 64-bit masked store tests each
        // lane's top bit.
        store<kPartial>(entries + i, widen_low(heads), widen_low(lengths),
                        _mm256_cvtepi32_epi64(_mm256_castsi256_si128(lanes)));
        store<kPartial>(entries + i + 4, widen_high(heads), widen_high(lengths),
                        _mm256_cvtepi32_epi64(_mm256_extracti128_si256(lanes, 1)));
    }

    // Folds the eight lanes into one by OR. The result is no maximum but has the same highest bit:
    // 5 and 8 give 13, four bits wide like 8.
    RowRunSummary sums() const noexcept {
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
        // Lengths are shifted after widening to 64 bits, so they may reach past bit 31.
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
            // Absent lanes hold value 0 and would falsely mark it as present. Counting works
            // because the real lanes are the lowest ones.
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
    // OR of all skips as well as lengths; absent lanes add zeros.
    __m256i lengths_ = _mm256_setzero_si256();
    std::uint64_t unchanged_runs_ = 0;
};

inline RowRunSummary changed_row_entries(const std::uint8_t* row, RowEdges edges,
                                         EntryShifts shifts, std::uint64_t* entries,
                                         std::uint8_t* present) noexcept {
    EntryBuilder builder(row, shifts);
    const __m256i all = _mm256_set1_epi32(-1);
    std::size_t i = 0;
    for (; i + 8 <= edges.runs; i += 8) builder.build<false>(edges, i, all, entries, present);
    if (i < edges.runs) {
        const __m256i lane_numbers = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
        // With 3 runs left, lanes 0, 1 and 2 compare below 3 and become all ones. A row without
        // runs skips both steps and yields zero sums.
        const __m256i left = _mm256_set1_epi32(static_cast<int>(edges.runs - i));
        builder.build<true>(edges, i, _mm256_cmpgt_epi32(left, lane_numbers), entries, present);
    }
    return builder.sums();
}

}  // namespace run_entries
}  // namespace avx2
}  // namespace korvane
