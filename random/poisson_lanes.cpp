// The eight lanes' Poisson draws. In AVX2 lanes, each lane makes the integer
// and double operations of poissonOnLane's first candidate in the same order
// (xoshiro256++ steps, the exact conversion of 53 bits to a double, PTRS's
// constants and candidate, the squeeze), so the counts are those of the one by
// one draws; no multiply-add is fused (the file enables AVX2 only, and the
// library is built with -ffp-contract=off).

#include "random/poisson_lanes.h"

namespace fast_draws {

void poissonLanesOneByOne(const double (&means)[kLanes], int64_t (&counts)[kLanes]) {
    for (int lane = 0; lane < kLanes; ++lane) counts[lane] = poissonOnLane(means[lane], lane);
}

}  // namespace fast_draws

#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__)) && \
    !(defined(VASTRID2_POISSON_STAND_IN) && (VASTRID2_POISSON_STAND_IN & 1) != 0)
#include <immintrin.h>

namespace fast_draws {

namespace {

#define VASTRID2_AVX2 __attribute__((target("avx2")))

// All ones in the 64-bit lanes whose bit is set.
struct FourLaneMasks {
    alignas(32) int64_t lanes[16][4];
    constexpr FourLaneMasks() : lanes() {
        for (int bits = 0; bits < 16; ++bits) {
            for (int lane = 0; lane < 4; ++lane) lanes[bits][lane] = (bits >> lane & 1) != 0 ? -1 : 0;
        }
    }
};
constexpr FourLaneMasks kFourLaneMasks{};

template <int k>
VASTRID2_AVX2 inline __m256i rotateLeft(__m256i x) {
    return _mm256_or_si256(_mm256_slli_epi64(x, k), _mm256_srli_epi64(x, 64 - k));
}

// advance() in four lanes.
VASTRID2_AVX2 inline __m256i advanceLanes(__m256i (&s)[4]) {
    const __m256i result = _mm256_add_epi64(rotateLeft<23>(_mm256_add_epi64(s[0], s[3])), s[0]);
    const __m256i t = _mm256_slli_epi64(s[1], 17);
    s[2] = _mm256_xor_si256(s[2], s[0]);
    s[3] = _mm256_xor_si256(s[3], s[1]);
    s[1] = _mm256_xor_si256(s[1], s[2]);
    s[0] = _mm256_xor_si256(s[0], s[3]);
    s[2] = _mm256_xor_si256(s[2], t);
    s[3] = rotateLeft<45>(s[3]);
    return result;
}

// unitInterval() in four lanes: the top 53 bits as a double, exactly (their
// high 21 and low 32 bits each made exact by a power of two in the exponent,
// then added), times 2^-53.
VASTRID2_AVX2 inline __m256d unitIntervalLanes(__m256i output) {
    const __m256i bits = _mm256_srli_epi64(output, 11);
    const __m256i low = _mm256_and_si256(bits, _mm256_set1_epi64x(0xffffffffll));
    const __m256i high = _mm256_srli_epi64(bits, 32);
    const __m256d lowValue = _mm256_sub_pd(
        _mm256_castsi256_pd(_mm256_or_si256(low, _mm256_set1_epi64x(0x4330000000000000ll))),
        _mm256_set1_pd(0x1.0p52));
    const __m256d highValue = _mm256_sub_pd(
        _mm256_castsi256_pd(_mm256_or_si256(high, _mm256_set1_epi64x(0x4530000000000000ll))),
        _mm256_set1_pd(0x1.0p84));
    return _mm256_mul_pd(_mm256_add_pd(highValue, lowValue), _mm256_set1_pd(0x1.0p-53));
}

// The first candidates of the four lanes from `from` whose bits are set in
// lanes: accepted counts into counts, the others' uniforms into uDrawn and v
// and their bits into the result.
VASTRID2_AVX2 unsigned firstCandidatesOfFour(const double* means, unsigned lanes, int from,
                                              int64_t* counts, double* uDrawn, double* v) {
    __m256i state[4], next[4];
    for (int w = 0; w < 4; ++w) {
        state[w] = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(&laneStreams.s[w][from]));
        next[w] = state[w];
    }
    const __m256i first = advanceLanes(next);
    const __m256i second = advanceLanes(next);
    // Lanes without a draw keep their state.
    const __m256i drawing =
        _mm256_load_si256(reinterpret_cast<const __m256i*>(kFourLaneMasks.lanes[lanes]));
    for (int w = 0; w < 4; ++w) {
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(&laneStreams.s[w][from]),
                            _mm256_blendv_epi8(state[w], next[w], drawing));
    }
#ifdef VASTRID2_COUNT_RANDOM_DRAWS
    drawCount += 2 * static_cast<uint64_t>(__builtin_popcount(lanes));
#endif
    const __m256d uLanes = unitIntervalLanes(first);
    const __m256d vLanes = unitIntervalLanes(second);
    const __m256d mean = _mm256_loadu_pd(means + from);
    // rejectionConstants and poissonCandidate, operation for operation.
    const __m256d b =
        _mm256_add_pd(_mm256_set1_pd(0.931), _mm256_mul_pd(_mm256_set1_pd(2.53), _mm256_sqrt_pd(mean)));
    const __m256d squeezeLimit = _mm256_sub_pd(
        _mm256_set1_pd(0.9277),
        _mm256_div_pd(_mm256_set1_pd(3.6224), _mm256_sub_pd(b, _mm256_set1_pd(2.0))));
    const __m256d a = _mm256_add_pd(_mm256_set1_pd(-0.059), _mm256_mul_pd(_mm256_set1_pd(0.02483), b));
    const __m256d u = _mm256_sub_pd(uLanes, _mm256_set1_pd(0.5));
    const __m256d absoluteU = _mm256_andnot_pd(_mm256_set1_pd(-0.0), u);
    const __m256d us = _mm256_sub_pd(_mm256_set1_pd(0.5), absoluteU);
    const __m256d inverseUs = _mm256_div_pd(_mm256_set1_pd(1.0), us);
    const __m256d slope =
        _mm256_add_pd(_mm256_mul_pd(_mm256_mul_pd(_mm256_set1_pd(2.0), a), inverseUs), b);
    const __m256d t = _mm256_add_pd(_mm256_add_pd(_mm256_mul_pd(slope, u), mean),
                                    _mm256_set1_pd(0.43));
    const __m256d accepted = _mm256_and_pd(
        _mm256_and_pd(_mm256_cmp_pd(t, _mm256_setzero_pd(), _CMP_GE_OQ),
                      _mm256_cmp_pd(us, _mm256_set1_pd(0.07), _CMP_GE_OQ)),
        _mm256_cmp_pd(vLanes, squeezeLimit, _CMP_LE_OQ));
    // t <= mean + 0.43 + 0.43 (2 a / 0.07 + b) where accepted: within 32 bits.
    alignas(16) int32_t k[4];
    _mm_store_si128(reinterpret_cast<__m128i*>(k), _mm256_cvttpd_epi32(t));
    alignas(32) double uOut[4], vOut[4];
    _mm256_store_pd(uOut, uLanes);
    _mm256_store_pd(vOut, vLanes);
    const unsigned acceptedLanes = static_cast<unsigned>(_mm256_movemask_pd(accepted)) & lanes;
    unsigned pending = 0;
    for (int lane = 0; lane < 4; ++lane) {
        if ((lanes >> lane & 1) == 0) continue;
        if ((acceptedLanes >> lane & 1) != 0) {
            counts[from + lane] = k[lane];
        } else {
            uDrawn[from + lane] = uOut[lane];
            v[from + lane] = vOut[lane];
            pending |= 1u << (from + lane);
        }
    }
    return pending;
}

}  // namespace

bool poissonLanesVectorised() {
    static const bool has = __builtin_cpu_supports("avx2");
    return has;
}

void poissonLanes(const double (&means)[kLanes], int64_t (&counts)[kLanes]) {
    unsigned inLanes = 0;
    if (poissonLanesVectorised()) {
        for (int lane = 0; lane < kLanes; ++lane) {
            const double mean = means[lane];
            if (mean >= kPoissonRejectionFrom && mean <= kLargestLaneMean) inLanes |= 1u << lane;
        }
    }
    if (inLanes != 0) {
        double uDrawn[kLanes], v[kLanes];
        unsigned pending = 0;
        if ((inLanes & 0xf) != 0) {
            pending |= firstCandidatesOfFour(means, inLanes & 0xf, 0, counts, uDrawn, v);
        }
        if ((inLanes >> 4) != 0) {
            pending |= firstCandidatesOfFour(means, inLanes >> 4, 4, counts, uDrawn, v);
        }
        for (; pending != 0; pending &= pending - 1) {
            const int lane = __builtin_ctz(pending);
            counts[lane] = poissonOnLaneFrom(means[lane], lane, uDrawn[lane], v[lane]);
        }
    }
    for (int lane = 0; lane < kLanes; ++lane) {
        if ((inLanes >> lane & 1) == 0) counts[lane] = poissonOnLane(means[lane], lane);
    }
}

}  // namespace fast_draws

#else

namespace fast_draws {

bool poissonLanesVectorised() { return false; }

void poissonLanes(const double (&means)[kLanes], int64_t (&counts)[kLanes]) {
    poissonLanesOneByOne(means, counts);
}

}  // namespace fast_draws

#endif
