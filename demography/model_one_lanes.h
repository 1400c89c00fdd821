#pragma once
// Model 1's growth and split of the emigrants for four consecutive cells at
// once, in SSE2 lanes: lane by lane the float and double operations of the
// one-cell step (model_steps::logisticGrowth, then the split of
// SinglePopulationKernel), in the same order and with the same roundings, so
// every result is the same to the last bit. Cells that do not grow (empty, or
// K < 1) keep their values and send nobody. Whenever a growing cell would
// leave the range where the conversions are plain (a size, share or
// denominator out of range, a value beyond the 16-bit history) the step
// changes nothing and returns false, and the caller takes the one-cell step
// for the four cells. Internal to the kernel.

#include <cstddef>
#include <cstdint>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace model_one_lanes {

// The kernel's arrays of one layer; share, accumulator and sent hold an
// array of the cells per direction d (north, west, south, east), at
// d x cells and d x sentStride.
struct LayerArrays {
    int32_t* size;
    const int32_t* capacity;
    float* remainder;
    const float* rateOverK;
    const uint8_t* openMask;
    const float* share;
    float* accumulator;
    int32_t* sent;
    size_t cells;
    size_t sentStride;
};

// Eight cells at a time in AVX2 lanes (model_one_lanes_avx2.cpp), on
// processors that have them: the same steps, the same results.
bool avx2Available();
// Some of cells i to i + 7 have N > 0.
bool anyOccupiedEight(const LayerArrays& a, size_t i);
// Groups of eight cells from i on, while i + 8 <= end: a group with no
// occupied cell sends nobody, the others take the step; returns where it
// stopped, at the first group the lanes leave to the one-cell step, or at the
// last cells (fewer than eight).
size_t stepEights(const LayerArrays& a, size_t i, size_t end, float growthRate, float migrationRate,
                  bool shortMode);

// The end of a generation for groups of eight cells in AVX2 lanes (any
// model): each cell gathers what its neighbours sent (sent[from[k x cells +
// i]] for its arrival series k) into its arrival rows, and its size becomes
// size + arrivals - emigrants, stored in the size row. Only while every value
// stays below 2^28 and the sizes within 0..2^30 (and 0..32767 in 16-bit mode),
// where the int sums are exact; a group outside is left untouched.
//
// Where the eight senders of a series lie side by side in the sent array (a
// run of land along a row and the row beside it), one load replaces the
// gather: EightSenders, found once per group of eight cells by
// findEightSenders, says for which series, from where, and which lanes
// receive anything (the others take 0).
struct EightSenders {
    int32_t first[4];        // sent[first[k] + lane] for series k, when side by side
    uint8_t receiving[4];    // bit lane: that cell has a sender in series k
    uint8_t sideBySide = 0;  // bit k: series k is loaded, not gathered
};
// Groups of eight cells 0..7, 8..15, ... (the last cells left out) of a world
// of `cells` cells whose senders are from[k x cells + i] (sentEntries: the
// sent array's length, its entry `nobody` always 0).
std::vector<EightSenders> findEightSenders(const uint32_t* from, size_t cells, size_t sentEntries,
                                           uint32_t nobody);
struct SettleArrays {
    const int32_t* sent;
    const uint32_t* from;
    int32_t* size;
    int32_t* const* arrivals;  // 4 rows, in the order of the arrival series
    int32_t* sizeRow;
    size_t cells;
    size_t sentStride;
    const EightSenders* groups;  // by i / 8; null: every series gathered
};
// Groups of eight cells from i on, while i + 8 <= end; returns where it
// stopped (at the group it left untouched, or at the last cells).
size_t settleEights(const SettleArrays& a, size_t i, size_t end, bool shortMode);

#if defined(__SSE2__)
constexpr bool kAvailable = true;

// Cells i to i + 3 are all empty (N <= 0): they neither grow nor send.
inline bool allEmpty(const LayerArrays& a, size_t i) {
    const __m128i size = _mm_loadu_si128(reinterpret_cast<const __m128i*>(a.size + i));
    return _mm_movemask_epi8(_mm_cmpgt_epi32(size, _mm_setzero_si128())) == 0;
}

// Nobody sent from cells i to i + 3.
inline void sendNothing(const LayerArrays& a, size_t i) {
    for (size_t d = 0; d < 4; ++d) {
        _mm_storeu_si128(reinterpret_cast<__m128i*>(a.sent + d * a.sentStride + i),
                         _mm_setzero_si128());
    }
}

// where mask is set: ifSet, elsewhere ifClear (bit for bit).
inline __m128 select(__m128 mask, __m128 ifSet, __m128 ifClear) {
    return _mm_or_ps(_mm_and_ps(mask, ifSet), _mm_andnot_ps(mask, ifClear));
}

// Four cells' 4 values (cell by cell) as four directions' values (direction
// by direction), and back: a 4 x 4 transposition.
inline void transpose(__m128& r0, __m128& r1, __m128& r2, __m128& r3) {
    const __m128 t0 = _mm_unpacklo_ps(r0, r1);
    const __m128 t1 = _mm_unpacklo_ps(r2, r3);
    const __m128 t2 = _mm_unpackhi_ps(r0, r1);
    const __m128 t3 = _mm_unpackhi_ps(r2, r3);
    r0 = _mm_movelh_ps(t0, t1);
    r1 = _mm_movehl_ps(t1, t0);
    r2 = _mm_movelh_ps(t2, t3);
    r3 = _mm_movehl_ps(t3, t2);
}

// Growth of x = N + remainder: ((1 + r) x) / ((r / K) x + 1), the products
// in float, the "+ 1" and the division in double, the quotient rounded to
// float; truncated to the new size, its fraction kept. Then n x m emigrants
// where a direction is open and n x m >= 1, each direction's share, its floor
// sent and its fraction accumulated (one more migrant when the accumulator
// passes 1). Only the cells that grow (occupied, with K >= 1) change and
// send; what the lanes compute for the others is not used.
inline bool stepFour(const LayerArrays& a, size_t i, float growthRate, float migrationRate,
                     bool shortMode) {
    const __m128i oldSize = _mm_loadu_si128(reinterpret_cast<const __m128i*>(a.size + i));
    const __m128i capacity = _mm_loadu_si128(reinterpret_cast<const __m128i*>(a.capacity + i));
    const __m128 grows = _mm_castsi128_ps(_mm_and_si128(
        _mm_cmpgt_epi32(oldSize, _mm_setzero_si128()), _mm_cmpgt_epi32(capacity, _mm_setzero_si128())));
    const int growing = _mm_movemask_ps(grows);
    const __m128 oldRemainder = _mm_loadu_ps(a.remainder + i);
    const __m128 x = _mm_add_ps(_mm_cvtepi32_ps(oldSize), oldRemainder);
    const __m128 numerator = _mm_mul_ps(_mm_set1_ps(1 + growthRate), x);
    const __m128 rateTimesX = _mm_mul_ps(_mm_loadu_ps(a.rateOverK + i), x);
    const __m128d one = _mm_set1_pd(1.0);
    const __m128d denominatorLow = _mm_add_pd(_mm_cvtps_pd(rateTimesX), one);
    const __m128d denominatorHigh =
        _mm_add_pd(_mm_cvtps_pd(_mm_movehl_ps(rateTimesX, rateTimesX)), one);
    const __m128d zero = _mm_setzero_pd();
    const int zeroDenominator = _mm_movemask_pd(_mm_cmpeq_pd(denominatorLow, zero)) |
                                (_mm_movemask_pd(_mm_cmpeq_pd(denominatorHigh, zero)) << 2);
    if ((zeroDenominator & growing) != 0) return false;
    const __m128d quotientLow = _mm_div_pd(_mm_cvtps_pd(numerator), denominatorLow);
    const __m128d quotientHigh =
        _mm_div_pd(_mm_cvtps_pd(_mm_movehl_ps(numerator, numerator)), denominatorHigh);
    const __m128 grown = _mm_movelh_ps(_mm_cvtpd_ps(quotientLow), _mm_cvtpd_ps(quotientHigh));
    // The one-cell step truncates when the float, as a double, lies strictly
    // within +-(2^31 - 2); no float lies between 2^31 - 128 and 2^31, so that is
    // the float range -2^31 < grown < 2^31 (a NaN fails both).
    const __m128 limit = _mm_set1_ps(2147483648.0f);
    const __m128 grownInRange = _mm_and_ps(_mm_cmplt_ps(grown, limit),
                                           _mm_cmpgt_ps(grown, _mm_sub_ps(_mm_setzero_ps(), limit)));
    if ((~_mm_movemask_ps(grownInRange) & growing) != 0) return false;
    const __m128i grownCount = _mm_cvttps_epi32(grown);
    const __m128 nAsFloat = _mm_cvtepi32_ps(grownCount);
    const __m128i n = _mm_castps_si128(select(grows, _mm_castsi128_ps(grownCount),
                                              _mm_castsi128_ps(oldSize)));
    const __m128 remainder = select(grows, _mm_sub_ps(grown, nAsFloat), oldRemainder);
    const __m128 emigrants = _mm_mul_ps(nAsFloat, _mm_set1_ps(migrationRate));

    const __m128i open = _mm_set_epi32(a.openMask[i + 3], a.openMask[i + 2], a.openMask[i + 1],
                                       a.openMask[i]);
    const __m128 emigrating = _mm_and_ps(
        grows, _mm_andnot_ps(_mm_castsi128_ps(_mm_cmpeq_epi32(open, _mm_setzero_si128())),
                             _mm_cmpge_ps(emigrants, _mm_set1_ps(1.0f))));

    __m128 before[4];
    for (size_t d = 0; d < 4; ++d) before[d] = _mm_loadu_ps(a.accumulator + d * a.cells + i);

    const __m128 oneFloat = _mm_set1_ps(1.0f);
    __m128 after[4];
    __m128i sent[4];
    __m128i sentAny = _mm_setzero_si128();
    for (int d = 0; d < 4; ++d) {
        const __m128i bit = _mm_set1_epi32(1 << d);
        const __m128 lane = _mm_and_ps(
            emigrating, _mm_castsi128_ps(_mm_cmpeq_epi32(_mm_and_si128(open, bit), bit)));
        const __m128 part =
            _mm_mul_ps(_mm_loadu_ps(a.share + static_cast<size_t>(d) * a.cells + i), emigrants);
        const __m128 partInRange =
            _mm_and_ps(_mm_cmpge_ps(part, _mm_setzero_ps()), _mm_cmplt_ps(part, limit));
        if (_mm_movemask_ps(_mm_andnot_ps(partInRange, lane)) != 0) return false;
        const __m128i wholeCount = _mm_cvttps_epi32(part);  // the floor: part >= 0
        const __m128 whole = _mm_cvtepi32_ps(wholeCount);
        const __m128 accumulated = _mm_add_ps(before[d], _mm_sub_ps(part, whole));
        const __m128 another = _mm_cmpgt_ps(accumulated, oneFloat);  // all bits set where > 1
        const __m128 passed = _mm_sub_ps(accumulated, _mm_and_ps(another, oneFloat));
        // Cells that send nobody this way keep the accumulator, -0 included.
        after[d] = select(lane, passed, before[d]);
        sent[d] = _mm_and_si128(_mm_castps_si128(lane),
                                _mm_sub_epi32(wholeCount, _mm_castps_si128(another)));
        sentAny = _mm_or_si128(sentAny, sent[d]);
    }
    if (shortMode &&
        _mm_movemask_epi8(_mm_cmpgt_epi32(sentAny, _mm_set1_epi32(INT16_MAX))) != 0) {
        return false;  // the one-cell step stops the run at the right store
    }

    _mm_storeu_si128(reinterpret_cast<__m128i*>(a.size + i), n);
    _mm_storeu_ps(a.remainder + i, remainder);
    for (size_t d = 0; d < 4; ++d) {
        _mm_storeu_ps(a.accumulator + d * a.cells + i, after[d]);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(a.sent + d * a.sentStride + i), sent[d]);
    }
    return true;
}
#else
constexpr bool kAvailable = false;
inline bool allEmpty(const LayerArrays&, size_t) { return false; }
inline void sendNothing(const LayerArrays&, size_t) {}
inline bool stepFour(const LayerArrays&, size_t, float, float, bool) { return false; }
#endif

}  // namespace model_one_lanes
