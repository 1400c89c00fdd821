// Model 1's four-cell step of model_one_lanes.h for eight cells, in AVX2
// lanes, for processors that have them (chosen at run time). Every lane makes
// the float and double operations of the SSE2 step and of the one-cell step,
// in the same order; no multiply-add is fused (the file enables AVX2 only,
// and the library is built with -ffp-contract=off).
#include "demography/model_one_lanes.h"

namespace model_one_lanes {

// For each group of eight cells and each arrival series, checks whether the eight senders' indices
// into sent run consecutively, skipping lanes with no sender, so that settleEight can load them
// instead of gathering.
std::vector<EightSenders> findEightSenders(const uint32_t* from, size_t cells, size_t sentEntries,
                                           uint32_t nobody) {
    // cells / 8 groups: with 21 cells, two groups (0..7 and 8..15), and the last five cells get
    // none.
    std::vector<EightSenders> groups(cells / 8);
    for (size_t g = 0; g < groups.size(); ++g) {
        EightSenders& group = groups[g];
        for (int k = 0; k < 4; ++k) {
            const uint32_t* senders = from + static_cast<size_t>(k) * cells + 8 * g;
            int64_t first = 0;  // nothing loaded is used when no lane receives
            bool sideBySide = true;
            uint8_t receiving = 0;
            for (int lane = 0; lane < 8; ++lane) {
                if (senders[lane] == nobody) continue;
                // Subtracting the lane makes consecutive senders share one value: senders 100,
                // 101, nobody, 103 in lanes 0 to 3 all give 100.
                const int64_t at = static_cast<int64_t>(senders[lane]) - lane;
                // The first receiving lane sets the start; any later lane that differs marks the
                // series as gathered.
                if (receiving == 0) first = at;
                if (at != first) sideBySide = false;
                receiving = static_cast<uint8_t>(receiving | (1u << lane));
            }
            // The load of eight entries must stay within the array.
            if (sideBySide && first >= 0 && first + 8 <= static_cast<int64_t>(sentEntries)) {
                group.first[k] = static_cast<int32_t>(first);
                group.receiving[k] = receiving;
                group.sideBySide = static_cast<uint8_t>(group.sideBySide | (1u << k));
            } else {
                group.first[k] = 0;
                group.receiving[k] = 0;
            }
        }
    }
    return groups;
}

}  // namespace model_one_lanes

#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
#include <immintrin.h>

namespace model_one_lanes {

namespace {

// Lets only the functions marked with it use AVX2 instructions, so the rest of the file is built
// without them.
#define VASTRID2_AVX2 __attribute__((target("avx2")))

// kLaneMasks.lanes[bits][lane]: all ones where bit `lane` of bits is set.
struct LaneMasks {
    // 256 x 8 masks, one row per byte of receiving lanes: bits 5 (binary 101) gives -1, 0, -1 in
    // lanes 0 to 2 and zeros in lanes 3 to 7.
    alignas(32) int32_t lanes[256][8];
    constexpr LaneMasks() : lanes() {
        for (int bits = 0; bits < 256; ++bits) {
            for (int lane = 0; lane < 8; ++lane) {
                lanes[bits][lane] = (bits >> lane & 1) != 0 ? -1 : 0;
            }
        }
    }
};
constexpr LaneMasks kLaneMasks;

VASTRID2_AVX2 inline __m256i loadInts(const int32_t* p) {
    return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
}

// True when some lane's N is above 0; the byte mask of the comparison is nonzero exactly then.
VASTRID2_AVX2 inline bool anyOccupied(const LayerArrays& a, size_t i) {
    const __m256i size = loadInts(a.size + i);
    return _mm256_movemask_epi8(_mm256_cmpgt_epi32(size, _mm256_setzero_si256())) != 0;
}

VASTRID2_AVX2 inline void sendNothingEight(const LayerArrays& a, size_t i) {
    for (size_t d = 0; d < 4; ++d) {
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(a.sent + d * a.sentStride + i),
                            _mm256_setzero_si256());
    }
}

// Unlike stepFour, it gathers every reason to leave the group in one mask and tests it once, so a
// false return has stored nothing.
VASTRID2_AVX2 inline bool stepEight(const LayerArrays& a, size_t i, float growthRate,
                                    float migrationRate, bool shortMode) {
    // The cells that grow: occupied, with K >= 1. The others keep everything
    // and send nobody; what the lanes compute for them is not used.
    const __m256i oldSize = loadInts(a.size + i);
    const __m256i zeroInts = _mm256_setzero_si256();
    // For an integer capacity, > 0 is the same as K >= 1.
    const __m256 grows = _mm256_castsi256_ps(
        _mm256_and_si256(_mm256_cmpgt_epi32(oldSize, zeroInts),
                         _mm256_cmpgt_epi32(loadInts(a.capacity + i), zeroInts)));
    const __m256 oldRemainder = _mm256_loadu_ps(a.remainder + i);
    const __m256 x = _mm256_add_ps(_mm256_cvtepi32_ps(oldSize), oldRemainder);
    const __m256 numerator = _mm256_mul_ps(_mm256_set1_ps(1 + growthRate), x);
    const __m256 rateTimesX = _mm256_mul_ps(_mm256_loadu_ps(a.rateOverK + i), x);
    const __m256d one = _mm256_set1_pd(1.0);
    // Eight floats widen to eight doubles, which fill two 256-bit registers: lanes 0 to 3 in the
    // low half, lanes 4 to 7 in the high half.
    const __m256d denominatorLow =
        _mm256_add_pd(_mm256_cvtps_pd(_mm256_castps256_ps128(rateTimesX)), one);
    const __m256d denominatorHigh =
        _mm256_add_pd(_mm256_cvtps_pd(_mm256_extractf128_ps(rateTimesX, 1)), one);
    const __m256d zero = _mm256_setzero_pd();
    // The low half gives bits 0 to 3 and the high half bits 4 to 7, matching the lane order of
    // _mm256_movemask_ps(grows).
    const int zeroDenominator =
        _mm256_movemask_pd(_mm256_cmp_pd(denominatorLow, zero, _CMP_EQ_OQ)) |
        (_mm256_movemask_pd(_mm256_cmp_pd(denominatorHigh, zero, _CMP_EQ_OQ)) << 4);
    const __m256d quotientLow =
        _mm256_div_pd(_mm256_cvtps_pd(_mm256_castps256_ps128(numerator)), denominatorLow);
    const __m256d quotientHigh =
        _mm256_div_pd(_mm256_cvtps_pd(_mm256_extractf128_ps(numerator, 1)), denominatorHigh);
    const __m256 grown = _mm256_insertf128_ps(_mm256_castps128_ps256(_mm256_cvtpd_ps(quotientLow)),
                                              _mm256_cvtpd_ps(quotientHigh), 1);
    // As in stepFour: -2^31 < grown < 2^31 in float is the one-cell step's range.
    const __m256 limit = _mm256_set1_ps(2147483648.0f);
    // Ordered comparisons are false for NaN, so a NaN quotient counts as out of range.
    const __m256 grownInRange =
        _mm256_and_ps(_mm256_cmp_ps(grown, limit, _CMP_LT_OS),
                      _mm256_cmp_ps(grown, _mm256_sub_ps(_mm256_setzero_ps(), limit), _CMP_GT_OS));
    // Lanes the one-cell step must take; checked once, before anything is stored.
    __m256 leave = _mm256_and_ps(
        grows, _mm256_andnot_ps(grownInRange, _mm256_castsi256_ps(_mm256_set1_epi32(-1))));
    // Truncates toward zero; a lane out of range is either not growing, so its value is unused, or
    // already marked in leave.
    const __m256i grownCount = _mm256_cvttps_epi32(grown);
    const __m256 nAsFloat = _mm256_cvtepi32_ps(grownCount);
    // blendv takes its second operand where grows has its sign bit set: growing lanes get the new
    // count, the others keep N, and likewise their remainder.
    const __m256i n = _mm256_castps_si256(_mm256_blendv_ps(
        _mm256_castsi256_ps(oldSize), _mm256_castsi256_ps(grownCount), grows));
    const __m256 remainder =
        _mm256_blendv_ps(oldRemainder, _mm256_sub_ps(grown, nAsFloat), grows);
    const __m256 emigrants = _mm256_mul_ps(nAsFloat, _mm256_set1_ps(migrationRate));

    // Eight open-direction bytes, each widened to one 32-bit lane.
    const __m256i open = _mm256_cvtepu8_epi32(
        _mm_loadl_epi64(reinterpret_cast<const __m128i*>(a.openMask + i)));
    // A lane emigrates when it grows, has some open direction and has at least one emigrant: 0.9
    // emigrants send nobody.
    const __m256 emigrating = _mm256_and_ps(
        grows, _mm256_andnot_ps(
                   _mm256_castsi256_ps(_mm256_cmpeq_epi32(open, _mm256_setzero_si256())),
                   _mm256_cmp_ps(emigrants, _mm256_set1_ps(1.0f), _CMP_GE_OS)));

    // Each direction's share: out of range, or (16-bit history) possibly
    // beyond its largest value once the accumulator adds one, it is the
    // one-cell step's, which stops the run at the right store.
    const __m256 partLimit = shortMode ? _mm256_set1_ps(32767.0f) : limit;
    __m256 lanes[4];
    __m256 parts[4];
    for (size_t d = 0; d < 4; ++d) {
        const __m256i bit = _mm256_set1_epi32(1 << d);
        lanes[d] = _mm256_and_ps(
            emigrating, _mm256_castsi256_ps(_mm256_cmpeq_epi32(_mm256_and_si256(open, bit), bit)));
        parts[d] = _mm256_mul_ps(_mm256_loadu_ps(a.share + d * a.cells + i), emigrants);
        const __m256 partInRange =
            _mm256_and_ps(_mm256_cmp_ps(parts[d], _mm256_setzero_ps(), _CMP_GE_OS),
                          _mm256_cmp_ps(parts[d], partLimit, _CMP_LT_OS));
        leave = _mm256_or_ps(leave, _mm256_andnot_ps(partInRange, lanes[d]));
    }
    // A zero denominator in a growing lane, or any marked lane: return before the first store.
    if (((zeroDenominator & _mm256_movemask_ps(grows)) | _mm256_movemask_ps(leave)) != 0) {
        return false;
    }

    _mm256_storeu_si256(reinterpret_cast<__m256i*>(a.size + i), n);
    _mm256_storeu_ps(a.remainder + i, remainder);
    const __m256 oneFloat = _mm256_set1_ps(1.0f);
    for (size_t d = 0; d < 4; ++d) {
        const __m256 lane = lanes[d];
        const __m256 part = parts[d];
        float* const accumulator = a.accumulator + d * a.cells + i;
        const __m256 before = _mm256_loadu_ps(accumulator);
        const __m256i wholeCount = _mm256_cvttps_epi32(part);  // the floor: part >= 0
        const __m256 whole = _mm256_cvtepi32_ps(wholeCount);
        const __m256 accumulated = _mm256_add_ps(before, _mm256_sub_ps(part, whole));
        // another is all ones, -1 as an integer, where the fraction passes 1, so wholeCount -
        // another adds the extra migrant: part 2.7 with accumulator 0.5 gives whole 2, accumulated
        // 1.2, stored 0.2 and sent 3.
        const __m256 another = _mm256_cmp_ps(accumulated, oneFloat, _CMP_GT_OS);
        const __m256 passed = _mm256_sub_ps(accumulated, _mm256_and_ps(another, oneFloat));
        // Bitwise select: lanes that do not send this way store their old accumulator unchanged.
        _mm256_storeu_ps(accumulator,
                         _mm256_or_ps(_mm256_and_ps(lane, passed), _mm256_andnot_ps(lane, before)));
        // Masking by lane writes 0 for every lane that does not send this way.
        _mm256_storeu_si256(
            reinterpret_cast<__m256i*>(a.sent + d * a.sentStride + i),
            _mm256_and_si256(_mm256_castps_si256(lane),
                             _mm256_sub_epi32(wholeCount, _mm256_castps_si256(another))));
    }
    return true;
}

// Adds the four arrival series of cells i to i + 7 and subtracts their own emigrants; it stores
// only when every value and sum stays in the exact range.
VASTRID2_AVX2 inline bool settleEight(const SettleArrays& a, int32_t* const (&arrivals)[4],
                                      size_t i, bool shortMode) {
    __m256i received[4];
    __m256i in = _mm256_setzero_si256();
    __m256i out = _mm256_setzero_si256();
    __m256i any = _mm256_setzero_si256();
    // groups holds one entry per group of eight from cell 0, so i / 8 finds this group only when i
    // is a multiple of 8.
    const EightSenders* group = a.groups != nullptr ? a.groups + i / 8 : nullptr;
    for (size_t k = 0; k < 4; ++k) {
        if (group != nullptr && (group->sideBySide >> k & 1u) != 0) {
            // Loads eight consecutive entries starting at first[k]; the lane mask zeroes the lanes
            // with no sender, whatever the load read there.
            received[k] = _mm256_and_si256(loadInts(a.sent + group->first[k]),
                                           loadInts(kLaneMasks.lanes[group->receiving[k]]));
        } else {
            const __m256i from =
                _mm256_loadu_si256(reinterpret_cast<const __m256i*>(a.from + k * a.cells + i));
            received[k] = _mm256_i32gather_epi32(reinterpret_cast<const int*>(a.sent), from, 4);
        }
        // This cell's own emigrants in direction k, read from row k x sentStride.
        const __m256i own = loadInts(a.sent + k * a.sentStride + i);
        in = _mm256_add_epi32(in, received[k]);
        out = _mm256_add_epi32(out, own);
        // The OR is at least each nonnegative value, so one comparison below bounds them all.
        any = _mm256_or_si256(any, _mm256_or_si256(received[k], own));
    }
    const __m256i before = loadInts(a.size + i);
    const __m256i settled = _mm256_sub_epi32(_mm256_add_epi32(before, in), out);
    const __m256i zero = _mm256_setzero_si256();
    // Each value below 2^28 keeps in and out below 2^30, and before is at most 2^30 - 1, so before
    // + in stays below 2^31 and the int sums cannot wrap.
    const __m256i outside = _mm256_or_si256(
        _mm256_or_si256(_mm256_cmpgt_epi32(any, _mm256_set1_epi32((1 << 28) - 1)),
                        _mm256_cmpgt_epi32(before, _mm256_set1_epi32((1 << 30) - 1))),
        _mm256_or_si256(
            _mm256_or_si256(_mm256_cmpgt_epi32(zero, before), _mm256_cmpgt_epi32(zero, settled)),
            _mm256_cmpgt_epi32(settled, _mm256_set1_epi32(shortMode ? INT16_MAX : INT32_MAX))));
    if (_mm256_movemask_epi8(outside) != 0) return false;
    for (size_t k = 0; k < 4; ++k) {
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(arrivals[k] + i), received[k]);
    }
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(a.size + i), settled);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(a.sizeRow + i), settled);
    return true;
}

}  // namespace

bool avx2Available() {
    // A function-local static, so the processor is asked only once, on the first call.
    static const bool available = __builtin_cpu_supports("avx2") != 0;
    return available;
}

VASTRID2_AVX2 bool anyOccupiedEight(const LayerArrays& a, size_t i) {
    return anyOccupied(a, i);
}

VASTRID2_AVX2 size_t stepEights(const LayerArrays& arrays, size_t i, size_t end, float growthRate,
                                float migrationRate, bool shortMode) {
    // A copy of the pointers the stores cannot be thought to change.
    const LayerArrays a = arrays;
    // On a failing group, i stays at that group's start, so the caller can resume from there.
    for (; i + 8 <= end; i += 8) {
        if (!anyOccupied(a, i)) {
            sendNothingEight(a, i);
        } else if (!stepEight(a, i, growthRate, migrationRate, shortMode)) {
            break;
        }
    }
    return i;
}

VASTRID2_AVX2 size_t settleEights(const SettleArrays& arrays, size_t i, size_t end,
                                  bool shortMode) {
    // Copies of the pointers the stores cannot be thought to change.
    const SettleArrays a = arrays;
    int32_t* const arrivals[4] = {a.arrivals[0], a.arrivals[1], a.arrivals[2], a.arrivals[3]};
    for (; i + 8 <= end; i += 8) {
        if (!settleEight(a, arrivals, i, shortMode)) break;
    }
    return i;
}

}  // namespace model_one_lanes

#else

namespace model_one_lanes {
// In builds without GCC-style x86 support there is no AVX2: the eight-cell functions process
// nothing and return i unchanged, leaving every cell to the caller.
bool avx2Available() { return false; }
bool anyOccupiedEight(const LayerArrays&, size_t) { return false; }
size_t stepEights(const LayerArrays&, size_t i, size_t, float, float, bool) {
    return i;
}
size_t settleEights(const SettleArrays&, size_t i, size_t, bool) {
    return i;
}
}  // namespace model_one_lanes

#endif
