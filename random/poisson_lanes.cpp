// The eight lanes' Poisson draws. In AVX2 lanes, each lane makes the integer
// and double operations of poissonOnLane's transformed rejection in the same
// order (xoshiro256++ steps, the exact conversion of 53 bits to a double,
// PTRS's constants and candidates, the squeeze, the quick rejections and the
// bounds of the acceptance test), so the counts are those of the one by one
// draws. The AVX-512 lanes make the same operations eight at a time. No
// multiply-add is fused: the library is built with -ffp-contract=off, which
// the AVX-512 functions need (their target has fused multiply-adds).

#include "random/poisson_lanes.h"

#include <algorithm>

namespace fast_draws {

// Draws Poisson counts for the eight lanes, each lane from its own xoshiro256++ stream in
// laneStreams, with AVX-512, AVX2 or plain per-lane code picked at run time by bestLaneVectors.
// poissonLanes takes one mean per lane and vectorises only means from kPoissonRejectionFrom to
// kLargestLaneMean, by transformed rejection; poissonParts takes kParts means per lane and
// vectorises the table inversion of means below kPoissonRejectionFrom. The vector code settles
// most candidates with cheap tests. A lane it cannot settle gets a bit in a pending or slow mask,
// and its two uniforms are saved. Every vector routine loads the lane streams from laneStreams and
// stores them back before returning. Only then do poissonOnLaneFrom or poissonPartOnLaneFrom
// finish the flagged lanes from their saved uniforms. This per-lane routine calls poissonOnLane
// for each lane in turn, and each lane draws only from its own stream.
void poissonLanesOneByOne(const double (&means)[kLanes], int64_t (&counts)[kLanes]) {
    for (int lane = 0; lane < kLanes; ++lane) counts[lane] = poissonOnLane(means[lane], lane);
}

// Copies each lane's column of means into cellMeans so that poissonPartsOnLane sees that lane's
// kParts means in part order, then scatters the counts back into column lane. Since every lane has
// its own stream, the order in which lanes are visited does not change any count.
void poissonPartsOneByOne(const double (&means)[kParts][kLanes],
                          int64_t (&counts)[kParts][kLanes]) {
    for (int lane = 0; lane < kLanes; ++lane) {
        double cellMeans[kParts];
        int64_t cellCounts[kParts];
        for (int c = 0; c < kParts; ++c) cellMeans[c] = means[c][lane];
        poissonPartsOnLane(cellMeans, cellCounts, lane);
        for (int c = 0; c < kParts; ++c) counts[c][lane] = cellCounts[c];
    }
}

}  // namespace fast_draws

#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
#include <immintrin.h>

namespace fast_draws {

namespace {

// Turns on AVX2 for single functions, so the file builds without a global AVX2 flag; these
// functions are reached only after bestLaneVectors has found the instructions on the processor.
#define VASTRID2_AVX2 __attribute__((target("avx2")))

// All ones in the 64-bit lanes whose bit is set.
struct FourLaneMasks {
    // Row `bits` holds a 64-bit all-ones or all-zeros mask for each of four lanes. For example,
    // bits 5 (0b0101) gives {-1, 0, -1, 0}. The 32-byte alignment is required because fourLanes
    // reads a row with an aligned 256-bit load.
    alignas(32) int64_t lanes[16][4];
    constexpr FourLaneMasks() : lanes() {
        for (int bits = 0; bits < 16; ++bits) {
            for (int lane = 0; lane < 4; ++lane)
                lanes[bits][lane] = (bits >> lane & 1) != 0 ? -1 : 0;
        }
    }
};
// Built at compile time, so looking up a lane set costs one load and nothing is set up at run
// time.
constexpr FourLaneMasks kFourLaneMasks{};

// The shift count is a template argument because the shifts take immediates; k must lie in 1..63,
// since k = 0 would shift right by 64. Only 23 and 45 are used.
template <int k>
VASTRID2_AVX2 inline __m256i rotateLeft(__m256i x) {
    return _mm256_or_si256(_mm256_slli_epi64(x, k), _mm256_srli_epi64(x, 64 - k));
}

// advance() in four lanes.
VASTRID2_AVX2 inline __m256i advanceLanes(__m256i (&s)[4]) {
    // The output comes from the state before the step, and t is taken from s[1] before s[1]
    // changes, in the same order as the scalar advance, so each lane yields the same numbers as
    // its scalar stream.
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
    // AVX2 has no 64-bit integer to double conversion, so the 53 bits are split. ORing the low 32
    // bits into the bit pattern of 2^52 and subtracting 2^52 leaves their exact value: low = 5
    // gives 2^52 + 5, minus 2^52, which is 5. The high 21 bits in the pattern of 2^84 each weigh
    // 2^32, so subtracting 2^84 leaves high * 2^32. The sum is below 2^53 and so is exact.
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

// The transformed rejection in four lanes (from `from`, those whose bits are set
// in lanes), round after round of candidates (each lane's in turn from its
// stream) while every verdict comes from the squeeze, the quick rejections or
// the bounds of boundedAcceptance: accepted counts into counts. A lane whose
// candidate needs the full test leaves the rounds: its uniforms go into uDrawn
// and v and its bit into the pending lanes.
struct FourLanes {
    __m256i state[4];
    __m256i drawing;
    __m256d mean, b, squeezeLimit, a, twiceA, inverseAlpha, stirlingBound;
};

// Loads columns from..from+3 of each state word. These are unaligned loads because the alignment
// of laneStreams is not set here. `lanes` must be a 4-bit set, since it indexes the 16 rows of
// kFourLaneMasks. The constants are computed for all four lanes, but a lane outside `lanes` may
// hold any mean: its NaN or meaningless values are masked off later and never decide a count.
VASTRID2_AVX2 inline FourLanes fourLanes(const double* means, unsigned lanes, int from) {
    FourLanes four;
    for (int w = 0; w < 4; ++w) {
        four.state[w] =
            _mm256_loadu_si256(reinterpret_cast<const __m256i*>(&laneStreams.s[w][from]));
    }
    four.drawing = _mm256_load_si256(reinterpret_cast<const __m256i*>(kFourLaneMasks.lanes[lanes]));
    const __m256d mean = _mm256_loadu_pd(means + from);
    // rejectionConstants, poissonCandidate and boundedAcceptance, operation for
    // operation.
    const __m256d b = _mm256_add_pd(_mm256_set1_pd(0.931),
                                    _mm256_mul_pd(_mm256_set1_pd(2.53), _mm256_sqrt_pd(mean)));
    const __m256d squeezeLimit =
        _mm256_sub_pd(_mm256_set1_pd(0.9277),
                      _mm256_div_pd(_mm256_set1_pd(3.6224), _mm256_sub_pd(b, _mm256_set1_pd(2.0))));
    const __m256d a =
        _mm256_add_pd(_mm256_set1_pd(-0.059), _mm256_mul_pd(_mm256_set1_pd(0.02483), b));
    const __m256d twiceA = _mm256_mul_pd(_mm256_set1_pd(2.0), a);
    const __m256d inverseAlpha =
        _mm256_add_pd(_mm256_set1_pd(1.1239),
                      _mm256_div_pd(_mm256_set1_pd(1.1328), _mm256_sub_pd(b, _mm256_set1_pd(3.4))));
    const __m256d stirlingBound = _mm256_div_pd(_mm256_set1_pd(1.0 / 6.0), mean);
    four.mean = mean;
    four.b = b;
    four.squeezeLimit = squeezeLimit;
    four.a = a;
    four.twiceA = twiceA;
    four.inverseAlpha = inverseAlpha;
    four.stirlingBound = stirlingBound;
    return four;
}

// One round of the four lanes' candidates.
VASTRID2_AVX2 __attribute__((always_inline)) inline void roundOfFour(FourLanes& four, int from,
                                                                     int64_t* counts,
                                                                     double* uDrawn, double* v,
                                                                     unsigned& pending) {
    __m256i(&state)[4] = four.state;
    const __m256i drawing = four.drawing;
    const __m256d mean = four.mean, b = four.b, squeezeLimit = four.squeezeLimit, a = four.a,
                  twiceA = four.twiceA, inverseAlpha = four.inverseAlpha,
                  stirlingBound = four.stirlingBound;
    const __m256d zero = _mm256_setzero_pd();
    const __m256d one = _mm256_set1_pd(1.0);
    const __m256d eighth = _mm256_set1_pd(0.125);
    {
        // Both outputs are drawn into a copy of the state. A lane not drawing then keeps its state
        // through the blend below. Each drawing lane gets u from its first output and v from its
        // second, as the scalar draw does.
        __m256i next[4] = {state[0], state[1], state[2], state[3]};
        const __m256d uLanes = unitIntervalLanes(advanceLanes(next));
        const __m256d vLanes = unitIntervalLanes(advanceLanes(next));
        // Lanes without a draw keep their state.
        for (int w = 0; w < 4; ++w) state[w] = _mm256_blendv_epi8(state[w], next[w], drawing);
#ifdef VASTRID2_COUNT_RANDOM_DRAWS
        // Counts two outputs for each lane that really advanced, matching next64's count for the
        // one by one draws.
        drawCount += 2 * static_cast<uint64_t>(
                             __builtin_popcount(_mm256_movemask_pd(_mm256_castsi256_pd(drawing))));
#endif
        // u is centred on [-0.5, 0.5), and us = 0.5 - |u| lies in [0, 0.5]; the andnot with -0.0
        // clears the sign bit. If the uniform is 0, then us = 0, inverseUs = +inf and t = -inf, so
        // the range test below rejects that candidate.
        const __m256d u = _mm256_sub_pd(uLanes, _mm256_set1_pd(0.5));
        const __m256d us =
            _mm256_sub_pd(_mm256_set1_pd(0.5), _mm256_andnot_pd(_mm256_set1_pd(-0.0), u));
        const __m256d inverseUs = _mm256_div_pd(one, us);
        const __m256d slope = _mm256_add_pd(_mm256_mul_pd(twiceA, inverseUs), b);
        // The candidate is t = (2a/us + b) u + mean + 0.43, and its truncation is the count k. The
        // comparisons below are ordered, so a NaN t counts as out of range and is rejected.
        const __m256d t =
            _mm256_add_pd(_mm256_add_pd(_mm256_mul_pd(slope, u), mean), _mm256_set1_pd(0.43));
        // Below 0 or past 2^62: rejected (t below 2^31 for the lanes' means
        // wherever it is not).
        const __m256d inRange =
            _mm256_and_pd(_mm256_cmp_pd(t, zero, _CMP_GE_OQ),
                          _mm256_cmp_pd(t, _mm256_set1_pd(4611686018427387904.0), _CMP_LE_OQ));
        // Accepted outright by the squeeze: us at least 0.07 and v no greater than squeezeLimit,
        // with t in range.
        const __m256d wide = _mm256_cmp_pd(us, _mm256_set1_pd(0.07), _CMP_GE_OQ);
        const __m256d squeezed = _mm256_and_pd(
            inRange, _mm256_and_pd(wide, _mm256_cmp_pd(vLanes, squeezeLimit, _CMP_LE_OQ)));
        // Rejected outright: us below 0.013 with v above us. Such a lane can never also be
        // squeezed, because the squeeze needs us >= 0.07.
        const __m256d narrow = _mm256_and_pd(_mm256_cmp_pd(us, _mm256_set1_pd(0.013), _CMP_LT_OQ),
                                             _mm256_cmp_pd(vLanes, us, _CMP_GT_OQ));
        // Quickly rejected lanes are the drawing lanes whose t is out of range, plus the in-range
        // lanes that are narrow and not squeezed.
        const __m256d quicklyRejected =
            _mm256_or_pd(_mm256_andnot_pd(inRange, _mm256_castsi256_pd(drawing)),
                         _mm256_andnot_pd(squeezed, _mm256_and_pd(inRange, narrow)));
        // Judged lanes are in range but neither squeezed nor quickly rejected, so they need the
        // acceptance test. This mask is not yet limited to live lanes; the masks below apply live.
        const __m256d judged = _mm256_andnot_pd(_mm256_or_pd(squeezed, quicklyRejected), inRange);
        const __m256d live = _mm256_castsi256_pd(drawing);
        // Out-of-range t is zeroed before the 32-bit truncation, so the conversion never sees a
        // value it cannot represent. For t >= 0, truncation is floor.
        const __m128i count = _mm256_cvttpd_epi32(_mm256_and_pd(inRange, t));
        // The bounds (k >= 1 only: a count of 0 takes the full test), where a
        // lane needs them.
        __m256d bounded = zero, boundAccepted = zero, boundRejected = zero;
        // The bound arithmetic is skipped in rounds where no live lane was judged, which are most
        // rounds because the squeeze settles most candidates.
        if (_mm256_movemask_pd(_mm256_and_pd(judged, live)) != 0) {
            const __m256d k = _mm256_cvtepi32_pd(count);
            const __m256d hat = _mm256_div_pd(
                _mm256_mul_pd(vLanes, inverseAlpha),
                _mm256_add_pd(_mm256_mul_pd(_mm256_mul_pd(a, inverseUs), inverseUs), b));
            const __m256d x = _mm256_mul_pd(_mm256_mul_pd(hat, _mm256_sqrt_pd(k)),
                                            _mm256_set1_pd(2.5066282746310002));
            // tt = (k - mean) / mean is the relative distance of the count from the mean. The
            // bounds are used only for k > 0 and -0.5 < tt <= 1. A judged lane outside that window
            // stays undecided and takes the full scalar test.
            const __m256d tt = _mm256_div_pd(_mm256_sub_pd(k, mean), mean);
            bounded =
                _mm256_and_pd(_mm256_cmp_pd(k, zero, _CMP_GT_OQ),
                              _mm256_and_pd(_mm256_cmp_pd(tt, _mm256_set1_pd(-0.5), _CMP_GT_OQ),
                                            _mm256_cmp_pd(tt, one, _CMP_LE_OQ)));
            // series = tt^2 (1/2 - tt (1/6 - tt/12)). The fifth-power term is then subtracted at
            // 1/20 or 1/10 depending on the sign of tt. This gives hLow and hHigh, which bracket
            // the quantity that the scalar bounds compare against.
            const __m256d t2 = _mm256_mul_pd(tt, tt);
            const __m256d series = _mm256_mul_pd(
                t2, _mm256_sub_pd(
                        _mm256_set1_pd(0.5),
                        _mm256_mul_pd(
                            tt, _mm256_sub_pd(_mm256_set1_pd(1.0 / 6.0),
                                              _mm256_mul_pd(tt, _mm256_set1_pd(1.0 / 12.0))))));
            const __m256d fifth = _mm256_mul_pd(_mm256_mul_pd(t2, t2), tt);
            const __m256d above = _mm256_cmp_pd(tt, zero, _CMP_GE_OQ);
            const __m256d hLow = _mm256_blendv_pd(
                series, _mm256_sub_pd(series, _mm256_mul_pd(fifth, _mm256_set1_pd(1.0 / 20.0))),
                above);
            const __m256d hHigh = _mm256_blendv_pd(
                _mm256_sub_pd(series, _mm256_mul_pd(fifth, _mm256_set1_pd(1.0 / 10.0))), series,
                above);
            // Each of hLow and hHigh is scaled by mean and divided by 8, and stirlingBound is
            // added to the high side. The short polynomials below are therefore evaluated at a
            // small argument and raised to the eighth power by three squarings (p2, p4, p4 * p4).
            const __m256d zLow = _mm256_mul_pd(_mm256_mul_pd(mean, hLow), eighth);
            const __m256d zHigh =
                _mm256_mul_pd(_mm256_add_pd(_mm256_mul_pd(mean, hHigh), stirlingBound), eighth);
            const __m256d z = zHigh;
            // p is the alternating series 1 - z + z^2/2 - z^3/6 + z^4/24 - z^5/120 at z = zHigh. A
            // candidate is accepted by the bound when p is positive and x <= p^8 (1 - 1e-9). The
            // 1e-9 margin leaves results that are too close to call for the full test.
            const __m256d p = _mm256_sub_pd(
                one,
                _mm256_mul_pd(
                    z, _mm256_sub_pd(
                           one, _mm256_mul_pd(
                                    z, _mm256_sub_pd(
                                           _mm256_set1_pd(0.5),
                                           _mm256_mul_pd(
                                               z, _mm256_sub_pd(
                                                      _mm256_set1_pd(1.0 / 6.0),
                                                      _mm256_mul_pd(
                                                          z, _mm256_sub_pd(
                                                                 _mm256_set1_pd(1.0 / 24.0),
                                                                 _mm256_mul_pd(
                                                                     z, _mm256_set1_pd(
                                                                            1.0 / 120.0)))))))))));
            const __m256d p2 = _mm256_mul_pd(p, p);
            const __m256d p4 = _mm256_mul_pd(p2, p2);
            boundAccepted = _mm256_and_pd(
                _mm256_cmp_pd(p, zero, _CMP_GT_OQ),
                _mm256_cmp_pd(x, _mm256_mul_pd(_mm256_mul_pd(p4, p4), _mm256_set1_pd(1.0 - 1e-9)),
                              _CMP_LE_OQ));
            const __m256d w = zLow;
            // q is the series 1 + w + w^2/2 + w^3/6 + w^4/24 at w = zLow. A lane is rejected by
            // the bound when x q^8 >= 1 + 1e-9 and the accept bound did not already take it. A
            // lane whose x falls between the two margins becomes undecided.
            const __m256d q = _mm256_add_pd(
                one,
                _mm256_mul_pd(
                    w, _mm256_add_pd(
                           one,
                           _mm256_mul_pd(
                               w, _mm256_add_pd(
                                      _mm256_set1_pd(0.5),
                                      _mm256_mul_pd(
                                          w, _mm256_add_pd(_mm256_set1_pd(1.0 / 6.0),
                                                           _mm256_mul_pd(w, _mm256_set1_pd(
                                                                                1.0 / 24.0)))))))));
            const __m256d q2 = _mm256_mul_pd(q, q);
            const __m256d q4 = _mm256_mul_pd(q2, q2);
            boundRejected = _mm256_andnot_pd(boundAccepted,
                                             _mm256_cmp_pd(_mm256_mul_pd(x, _mm256_mul_pd(q4, q4)),
                                                           _mm256_set1_pd(1.0 + 1e-9), _CMP_GE_OQ));
        }
        // Undecided lanes are the live lanes that were neither accepted nor rejected: judged lanes
        // outside the bound window, and bounded lanes inside the margin.
        const __m256d accepted = _mm256_and_pd(
            live,
            _mm256_or_pd(squeezed, _mm256_and_pd(judged, _mm256_and_pd(bounded, boundAccepted))));
        const __m256d rejected = _mm256_and_pd(
            live, _mm256_or_pd(quicklyRejected,
                               _mm256_and_pd(judged, _mm256_and_pd(bounded, boundRejected))));
        const unsigned acceptedLanes = static_cast<unsigned>(_mm256_movemask_pd(accepted));
        const unsigned undecidedLanes = static_cast<unsigned>(
            _mm256_movemask_pd(_mm256_andnot_pd(_mm256_or_pd(accepted, rejected), live)));
        // Counts and uniforms are spilled to memory only when some lane finished or went pending,
        // which saves the stores in rounds where every live lane was rejected.
        if ((acceptedLanes | undecidedLanes) != 0) {
            alignas(16) int32_t counted[4];
            _mm_store_si128(reinterpret_cast<__m128i*>(counted), count);
            alignas(32) double uOut[4], vOut[4];
            _mm256_store_pd(uOut, uLanes);
            _mm256_store_pd(vOut, vLanes);
            for (int lane = 0; lane < 4; ++lane) {
                // The stored count is the 32-bit truncation. The pending bit is set at the
                // absolute lane index from + lane, so the masks of the two halves of four combine
                // into one eight-bit mask.
                if ((acceptedLanes >> lane & 1) != 0) counts[from + lane] = counted[lane];
                if ((undecidedLanes >> lane & 1) != 0) {
                    uDrawn[from + lane] = uOut[lane];
                    v[from + lane] = vOut[lane];
                    pending |= 1u << (from + lane);
                }
            }
        }
        // Only rejected lanes draw again. Accepted and pending lanes stop, with their streams just
        // past their last candidate's two outputs.
        four.drawing = _mm256_castpd_si256(rejected);
    }
}

// The rounds of four lanes, then their streams stored back. (The two sets of
// four lanes interleaved in one loop measured slower.)
VASTRID2_AVX2 unsigned candidatesOfFour(const double* means, unsigned lanes, int from,
                                        int64_t* counts, double* uDrawn, double* v) {
    FourLanes four = fourLanes(means, lanes, from);
    unsigned pending = 0;
    // Each round gives every still-drawing lane one candidate. The loop ends once no lane's last
    // candidate was rejected.
    while (!_mm256_testz_si256(four.drawing, four.drawing)) {
        roundOfFour(four, from, counts, uDrawn, v, pending);
    }
    // All four columns are written back. A lane that never drew kept its state through the blends,
    // so it is stored unchanged.
    for (int w = 0; w < 4; ++w) {
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(&laneStreams.s[w][from]), four.state[w]);
    }
    return pending;
}

// Part c of four lanes (from `from`, whose streams are in state): its
// uniforms, and the counts of those the tables answer in one step
// (poissonPartOnLaneFrom's operations, lane by lane); the others' bits go into
// slow and their uniforms into u and v.
VASTRID2_AVX2 __attribute__((always_inline)) inline void partOfFour(
    const PoissonTableView& view, const double (&means)[kParts][kLanes], int c, int from,
    __m256i (&state)[4], int64_t (&counts)[kParts][kLanes], unsigned (&slow)[kParts],
    double (&u)[kParts][kLanes], double (&v)[kParts][kLanes]) {
    // A lane draws only if its mean is greater than 0. A mean of 0 or less, or a NaN mean, gives a
    // count of 0 and leaves that lane's stream where it was.
    const __m256d zero = _mm256_setzero_pd();
    const __m256d one = _mm256_set1_pd(1.0);
    const __m256d allLanes = _mm256_castsi256_pd(_mm256_set1_epi64x(-1));
    // The guide cell is taken from the top kGuideCellsLog2 bits of the first output. The assertion
    // keeps those bits inside the 53 bits that make u, so the cell and u always agree.
    static_assert(64 - kGuideCellsLog2 >= 11, "a guide cell from the uniform's 53 bits");
    const __m256d mean = _mm256_loadu_pd(&means[c][from]);
    const __m256d drawing = _mm256_cmp_pd(mean, zero, _CMP_GT_OQ);
    __m256i* const out = reinterpret_cast<__m256i*>(&counts[c][from]);
    // When no lane of the four draws, their counts are stored as 0 and the streams do not move.
    if (_mm256_movemask_pd(drawing) == 0) {
        _mm256_storeu_si256(out, _mm256_setzero_si256());
        return;
    }
    __m256i next[4] = {state[0], state[1], state[2], state[3]};
    const __m256i first = advanceLanes(next);
    const __m256i second = advanceLanes(next);
    for (int w = 0; w < 4; ++w) {
        state[w] = _mm256_blendv_epi8(state[w], next[w], _mm256_castpd_si256(drawing));
    }
#ifdef VASTRID2_COUNT_RANDOM_DRAWS
    drawCount += 2 * static_cast<uint64_t>(__builtin_popcount(_mm256_movemask_pd(drawing)));
#endif
    const __m256d uLanes = unitIntervalLanes(first);
    const __m256d vLanes = unitIntervalLanes(second);
    // Only means below kPoissonRejectionFrom use the tables. The other drawing lanes are never
    // decided here, so they all go to the slow pass.
    const __m256d tabled =
        _mm256_and_pd(drawing, _mm256_cmp_pd(mean, _mm256_set1_pd(kPoissonRejectionFrom),
                                             _CMP_LT_OQ));
    // Zeroing the other lanes' means keeps every conversion and every table index in range: such a
    // lane reads row 0, and its result is masked off.
    const __m256d tableMean = _mm256_and_pd(mean, tabled);  // 0 in the other lanes
    // The mean is split into its whole and fractional parts. A mean of 12.3, for example, gives
    // whole 12 and a fraction of about 0.3.
    const __m128i whole = _mm256_cvttpd_epi32(tableMean);
    const __m256d fraction = _mm256_sub_pd(tableMean, _mm256_cvtepi32_pd(whole));
    // The whole part: the guide cell of u, then its count or its bounds.
    const __m256i wholeMean = _mm256_cvtepi32_epi64(whole);
    // Each whole mean has a row of 2^kGuideCellsLog2 guide cells, so the index is whole *
    // 2^kGuideCellsLog2 plus the top bits of u's output.
    const __m256i guideAt = _mm256_add_epi64(_mm256_slli_epi64(wholeMean, kGuideCellsLog2),
                                             _mm256_srli_epi64(first, 64 - kGuideCellsLog2));
    // Start of that whole mean's row in the cumulative table. _mm256_mul_epu32 multiplies only the
    // low 32 bits, which is enough because whole is below kPoissonRejectionFrom.
    const __m256i cumulativeFrom = _mm256_mul_epu32(wholeMean, _mm256_set1_epi64x(kCumulativeStride));
    // guide is read as 16-bit entries: with a byte scale of 2, each 32-bit gather starts at entry
    // guideAt, and masking with 0xffff keeps only that entry. The low 15 bits hold a count, and
    // bit 15 marks a cell that the count answers whole.
    const __m128i entry = _mm_and_si128(
        _mm256_mask_i64gather_epi32(_mm_setzero_si128(), reinterpret_cast<const int*>(view.guide),
                                    guideAt, _mm_set1_epi32(-1), 2),
        _mm_set1_epi32(0xffff));
    // In a split cell (bit 15 clear), the count is either this count or this count + 1. The two
    // bounds come from cumulative[from + count] and cumulative[from + count + 1]. A whole cell
    // skips the gather and keeps 2 for both bounds, so u < high always holds and u >= low never
    // does.
    const __m128i count = _mm_and_si128(entry, _mm_set1_epi32(0x7fff));
    // Bounds only where the cell is not answered whole (there: 2, which
    // no uniform reaches).
    const __m256d split = _mm256_castsi256_pd(_mm256_cmpeq_epi64(
        _mm256_and_si256(_mm256_cvtepu32_epi64(entry), _mm256_set1_epi64x(0x8000)),
        _mm256_setzero_si256()));
    const __m256i boundsAt = _mm256_add_epi64(cumulativeFrom, _mm256_cvtepu32_epi64(count));
    const __m256d noBound = _mm256_set1_pd(2.0);
    const __m256d low = _mm256_mask_i64gather_pd(noBound, view.cumulative, boundsAt, split, 8);
    const __m256d high =
        _mm256_mask_i64gather_pd(noBound, view.cumulative + 1, boundsAt, split, 8);
    // The whole part is settled when u < high, and its count is count + (u >= low). For example,
    // count 12 with low 0.41, high 0.44 and u = 0.42 gives 13. If u >= high, the lane goes to the
    // slow pass.
    const __m256d wholeDecided = _mm256_cmp_pd(uLanes, high, _CMP_LT_OQ);
    __m256d total = _mm256_add_pd(
        _mm256_cvtepi32_pd(count),
        _mm256_and_pd(_mm256_cmp_pd(uLanes, low, _CMP_GE_OQ), one));
    // The fractional part f: v e^f against the sums 1, 1 + f, ... (e^f as expOf).
    const __m128i step = _mm256_cvttpd_epi32(_mm256_mul_pd(fraction, _mm256_set1_pd(256.0)));
    const __m256d rest = _mm256_sub_pd(
        fraction, _mm256_mul_pd(_mm256_cvtepi32_pd(step), _mm256_set1_pd(1.0 / 256.0)));
    const __m256d rest2 = _mm256_mul_pd(rest, rest);
    const __m256d polynomial = _mm256_add_pd(
        _mm256_add_pd(one, rest),
        _mm256_mul_pd(
            rest2,
            _mm256_add_pd(
                _mm256_add_pd(_mm256_set1_pd(1.0 / 2.0),
                              _mm256_mul_pd(rest, _mm256_set1_pd(1.0 / 6.0))),
                _mm256_mul_pd(rest2,
                              _mm256_add_pd(_mm256_set1_pd(1.0 / 24.0),
                                            _mm256_mul_pd(rest, _mm256_set1_pd(1.0 / 120.0)))))));
    const __m256d scale =
        _mm256_mul_pd(_mm256_mask_i32gather_pd(zero, view.expSteps, step, allLanes, 8), polynomial);
    // The fractional count is the number of the sums 1, 1 + f and 1 + f + f^2/2 that v e^f
    // reaches. It is decided only below 1 + f + f^2/2 + f^3/6. For f = 0.5, the sums are 1, 1.5,
    // 1.625 and 1.6458: scaled = 1.2 adds 1, while scaled = 1.646 leaves the lane undecided.
    const __m256d two = _mm256_mul_pd(fraction, _mm256_mul_pd(fraction, _mm256_set1_pd(0.5)));
    const __m256d three =
        _mm256_mul_pd(two, _mm256_mul_pd(fraction, _mm256_set1_pd(1.0 / 3.0)));
    const __m256d upToOne = _mm256_add_pd(one, fraction);
    const __m256d upToTwo = _mm256_add_pd(upToOne, two);
    const __m256d upToThree = _mm256_add_pd(upToTwo, three);
    const __m256d scaled = _mm256_mul_pd(vLanes, scale);
    const __m256d fractionDecided = _mm256_cmp_pd(scaled, upToThree, _CMP_LT_OQ);
    total = _mm256_add_pd(total, _mm256_and_pd(_mm256_cmp_pd(scaled, one, _CMP_GE_OQ), one));
    total =
        _mm256_add_pd(total, _mm256_and_pd(_mm256_cmp_pd(scaled, upToOne, _CMP_GE_OQ), one));
    total =
        _mm256_add_pd(total, _mm256_and_pd(_mm256_cmp_pd(scaled, upToTwo, _CMP_GE_OQ), one));
    const __m256d decided =
        _mm256_and_pd(tabled, _mm256_and_pd(wholeDecided, fractionDecided));
    // The whole and fractional counts are added in total. Lanes that are not decided store 0; the
    // slow pass later overwrites this for flagged lanes, and a lane that did not draw keeps it.
    _mm256_storeu_si256(out, _mm256_and_si256(_mm256_cvtepi32_epi64(_mm256_cvttpd_epi32(total)),
                                              _mm256_castpd_si256(decided)));
    // Lanes left undecided are the tabled ones past a cell's high bound or past the third sum, and
    // every drawing lane whose mean is from kPoissonRejectionFrom. All four uniforms are stored,
    // but only the flagged lanes' uniforms are read later.
    const unsigned undecided =
        static_cast<unsigned>(_mm256_movemask_pd(_mm256_andnot_pd(decided, drawing)));
    if (undecided != 0) {
        _mm256_storeu_pd(&u[c][from], uLanes);
        _mm256_storeu_pd(&v[c][from], vLanes);
        slow[c] |= undecided << from;
    }
}

// The parts of the eight lanes, part after part, the two sets of four lanes
// side by side.
VASTRID2_AVX2 void partsOfEight(const PoissonTableView& view,
                                const double (&means)[kParts][kLanes],
                                int64_t (&counts)[kParts][kLanes], unsigned (&slow)[kParts],
                                double (&u)[kParts][kLanes], double (&v)[kParts][kLanes]) {
    // The streams of both halves are loaded once for all parts. Parts are taken in order c = 0, 1,
    // …, so every drawing lane uses two outputs per part in part order, which is the order of the
    // one by one draws.
    __m256i low[4], high[4];
    for (int w = 0; w < 4; ++w) {
        low[w] = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(&laneStreams.s[w][0]));
        high[w] = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(&laneStreams.s[w][4]));
    }
    for (int c = 0; c < kParts; ++c) {
        partOfFour(view, means, c, 0, low, counts, slow, u, v);
        partOfFour(view, means, c, 4, high, counts, slow, u, v);
    }
    for (int w = 0; w < 4; ++w) {
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(&laneStreams.s[w][0]), low[w]);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(&laneStreams.s[w][4]), high[w]);
    }
}

// Enables the three AVX-512 subsets used below. bestLaneVectors selects this path only when all
// three are reported.
#define VASTRID2_AVX512 __attribute__((target("avx512f,avx512dq,avx512vl")))
// GCC 12's AVX-512 intrinsics start their results from an undefined vector,
// which its uninitialised-use analyses report once inlined.
#pragma GCC diagnostic push
#if !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
#pragma GCC diagnostic ignored "-Wuninitialized"

// Two xoshiro256++ outputs of each lane in drawing, as uniforms on [0, 1)
// from their 53 high bits; lanes without a draw keep their state. Returns the
// first output's bits (the guide cell is its top bits).
VASTRID2_AVX512 inline __m512i twoUniformsWide(__m512i (&state)[4], __mmask8 drawing,
                                               __m512d& uLanes, __m512d& vLanes) {
    // Each pass is one advance() step. New words are computed from the old state and kept only in
    // drawing lanes by masked moves. The second output therefore follows the first in drawing
    // lanes, while non-drawing lanes produce outputs that nothing reads.
    __m512i outputs[2];
    for (__m512i& output : outputs) {
        output =
            _mm512_add_epi64(_mm512_rol_epi64(_mm512_add_epi64(state[0], state[3]), 23), state[0]);
        const __m512i t = _mm512_slli_epi64(state[1], 17);
        const __m512i s2 = _mm512_xor_si512(state[2], state[0]);
        const __m512i s3 = _mm512_xor_si512(state[3], state[1]);
        const __m512i s1 = _mm512_xor_si512(state[1], s2);
        const __m512i s0 = _mm512_xor_si512(state[0], s3);
        state[0] = _mm512_mask_mov_epi64(state[0], drawing, s0);
        state[1] = _mm512_mask_mov_epi64(state[1], drawing, s1);
        state[2] = _mm512_mask_mov_epi64(state[2], drawing, _mm512_xor_si512(s2, t));
        state[3] = _mm512_mask_mov_epi64(state[3], drawing, _mm512_rol_epi64(s3, 45));
    }
#ifdef VASTRID2_COUNT_RANDOM_DRAWS
    drawCount += 2 * static_cast<uint64_t>(__builtin_popcount(drawing));
#endif
    // AVX-512DQ converts 64-bit integers to double directly. Values below 2^53 convert exactly, so
    // the uniforms equal unitInterval's.
    const __m512d scale53 = _mm512_set1_pd(0x1.0p-53);
    uLanes = _mm512_mul_pd(_mm512_cvtepu64_pd(_mm512_srli_epi64(outputs[0], 11)), scale53);
    vLanes = _mm512_mul_pd(_mm512_cvtepu64_pd(_mm512_srli_epi64(outputs[1], 11)), scale53);
    return outputs[0];
}

// partsOfEight with the eight lanes in one AVX-512 vector (the same operations
// lane by lane; the 53 bits of a uniform converted directly).
VASTRID2_AVX512 void partsOfEightWide(const PoissonTableView& view,
                                      const double (&means)[kParts][kLanes],
                                      int64_t (&counts)[kParts][kLanes], unsigned (&slow)[kParts],
                                      double (&u)[kParts][kLanes], double (&v)[kParts][kLanes]) {
    // Mask registers take the place of the AVX2 vector masks, but the tests, the table reads and
    // their order per lane are those of partOfFour.
    __m512i state[4];
    for (int w = 0; w < 4; ++w) state[w] = _mm512_loadu_si512(&laneStreams.s[w][0]);
    const __m512d zero = _mm512_setzero_pd();
    const __m512d one = _mm512_set1_pd(1.0);
    for (int c = 0; c < kParts; ++c) {
        const __m512d mean = _mm512_loadu_pd(&means[c][0]);
        const __mmask8 drawing = _mm512_cmp_pd_mask(mean, zero, _CMP_GT_OQ);
        if (drawing == 0) {
            _mm512_storeu_si512(&counts[c][0], _mm512_setzero_si512());
            continue;
        }
        __m512d uLanes, vLanes;
        const __m512i uBits = twoUniformsWide(state, drawing, uLanes, vLanes);
        const __mmask8 tabled = static_cast<__mmask8>(
            drawing & _mm512_cmp_pd_mask(mean, _mm512_set1_pd(kPoissonRejectionFrom), _CMP_LT_OQ));
        const __m512d tableMean = _mm512_maskz_mov_pd(tabled, mean);  // 0 in the other lanes
        const __m256i whole = _mm512_cvttpd_epi32(tableMean);
        const __m512d fraction = _mm512_sub_pd(tableMean, _mm512_cvtepi32_pd(whole));
        // The whole part: the guide cell of u, then its count or its bounds.
        const __m512i wholeMean = _mm512_cvtepi32_epi64(whole);
        const __m512i guideAt = _mm512_add_epi64(_mm512_slli_epi64(wholeMean, kGuideCellsLog2),
                                                 _mm512_srli_epi64(uBits, 64 - kGuideCellsLog2));
        // This gather has no mask, so every lane reads a guide entry. Lanes that are not tabled
        // read row 0, because their tableMean was zeroed.
        const __m256i entry = _mm256_and_si256(
            _mm512_i64gather_epi32(guideAt, reinterpret_cast<const int*>(view.guide), 2),
            _mm256_set1_epi32(0xffff));
        const __m256i count = _mm256_and_si256(entry, _mm256_set1_epi32(0x7fff));
        const __mmask8 split = _mm256_testn_epi32_mask(entry, _mm256_set1_epi32(0x8000));
        const __m512i boundsAt = _mm512_add_epi64(
            _mm512_mul_epu32(wholeMean, _mm512_set1_epi64(kCumulativeStride)),
            _mm512_cvtepu32_epi64(count));
        const __m512d noBound = _mm512_set1_pd(2.0);
        const __m512d low = _mm512_mask_i64gather_pd(noBound, split, boundsAt, view.cumulative, 8);
        const __m512d high =
            _mm512_mask_i64gather_pd(noBound, split, boundsAt, view.cumulative + 1, 8);
        const __mmask8 wholeDecided = _mm512_cmp_pd_mask(uLanes, high, _CMP_LT_OQ);
        // count + 1 where u has reached the cell's low bound; in whole cells, low is 2 and nothing
        // is added.
        __m512d total = _mm512_mask_add_pd(_mm512_cvtepi32_pd(count),
                                           _mm512_cmp_pd_mask(uLanes, low, _CMP_GE_OQ),
                                           _mm512_cvtepi32_pd(count), one);
        // The fractional part f: v e^f against the sums 1, 1 + f, ... (e^f as expOf).
        const __m256i step = _mm512_cvttpd_epi32(_mm512_mul_pd(fraction, _mm512_set1_pd(256.0)));
        const __m512d rest = _mm512_sub_pd(
            fraction, _mm512_mul_pd(_mm512_cvtepi32_pd(step), _mm512_set1_pd(1.0 / 256.0)));
        const __m512d rest2 = _mm512_mul_pd(rest, rest);
        const __m512d polynomial = _mm512_add_pd(
            _mm512_add_pd(one, rest),
            _mm512_mul_pd(
                rest2,
                _mm512_add_pd(
                    _mm512_add_pd(_mm512_set1_pd(1.0 / 2.0),
                                  _mm512_mul_pd(rest, _mm512_set1_pd(1.0 / 6.0))),
                    _mm512_mul_pd(rest2,
                                  _mm512_add_pd(_mm512_set1_pd(1.0 / 24.0),
                                                _mm512_mul_pd(rest, _mm512_set1_pd(1.0 / 120.0)))))));
        const __m512d scale =
            _mm512_mul_pd(_mm512_i32gather_pd(step, view.expSteps, 8), polynomial);
        const __m512d two = _mm512_mul_pd(fraction, _mm512_mul_pd(fraction, _mm512_set1_pd(0.5)));
        const __m512d three =
            _mm512_mul_pd(two, _mm512_mul_pd(fraction, _mm512_set1_pd(1.0 / 3.0)));
        const __m512d upToOne = _mm512_add_pd(one, fraction);
        const __m512d upToTwo = _mm512_add_pd(upToOne, two);
        const __m512d upToThree = _mm512_add_pd(upToTwo, three);
        const __m512d scaled = _mm512_mul_pd(vLanes, scale);
        const __mmask8 fractionDecided = _mm512_cmp_pd_mask(scaled, upToThree, _CMP_LT_OQ);
        total = _mm512_mask_add_pd(total, _mm512_cmp_pd_mask(scaled, one, _CMP_GE_OQ), total, one);
        total = _mm512_mask_add_pd(total, _mm512_cmp_pd_mask(scaled, upToOne, _CMP_GE_OQ), total,
                                   one);
        total = _mm512_mask_add_pd(total, _mm512_cmp_pd_mask(scaled, upToTwo, _CMP_GE_OQ), total,
                                   one);
        const __mmask8 decided = static_cast<__mmask8>(tabled & wholeDecided & fractionDecided);
        // The 64-bit counts are stored with the undecided and non-drawing lanes zeroed, as in
        // partOfFour.
        _mm512_storeu_si512(&counts[c][0],
                            _mm512_maskz_mov_epi64(decided, _mm512_cvttpd_epi64(total)));
        const unsigned undecided = static_cast<unsigned>(drawing & ~decided) & 0xffu;
        if (undecided != 0) {
            _mm512_storeu_pd(&u[c][0], uLanes);
            _mm512_storeu_pd(&v[c][0], vLanes);
            slow[c] |= undecided;
        }
    }
    for (int w = 0; w < 4; ++w) _mm512_storeu_si512(&laneStreams.s[w][0], state[w]);
}

// candidatesOfFour's rounds with the eight lanes in one AVX-512 vector (those
// whose bits are set in lanes): the same operations lane by lane.
VASTRID2_AVX512 unsigned candidatesOfEightWide(const double* means, unsigned lanes,
                                               int64_t* counts, double* uDrawn, double* v) {
    // The PTRS constants are computed once per call for all eight lanes. Lanes outside `lanes` may
    // give NaN here, and their results are masked off by drawing.
    __m512i state[4];
    for (int w = 0; w < 4; ++w) state[w] = _mm512_loadu_si512(&laneStreams.s[w][0]);
    const __m512d mean = _mm512_loadu_pd(means);
    const __m512d b = _mm512_add_pd(_mm512_set1_pd(0.931),
                                    _mm512_mul_pd(_mm512_set1_pd(2.53), _mm512_sqrt_pd(mean)));
    const __m512d squeezeLimit =
        _mm512_sub_pd(_mm512_set1_pd(0.9277),
                      _mm512_div_pd(_mm512_set1_pd(3.6224), _mm512_sub_pd(b, _mm512_set1_pd(2.0))));
    const __m512d a =
        _mm512_add_pd(_mm512_set1_pd(-0.059), _mm512_mul_pd(_mm512_set1_pd(0.02483), b));
    const __m512d twiceA = _mm512_mul_pd(_mm512_set1_pd(2.0), a);
    const __m512d inverseAlpha =
        _mm512_add_pd(_mm512_set1_pd(1.1239),
                      _mm512_div_pd(_mm512_set1_pd(1.1328), _mm512_sub_pd(b, _mm512_set1_pd(3.4))));
    const __m512d stirlingBound = _mm512_div_pd(_mm512_set1_pd(1.0 / 6.0), mean);
    const __m512d zero = _mm512_setzero_pd();
    const __m512d one = _mm512_set1_pd(1.0);
    const __m512d eighth = _mm512_set1_pd(0.125);
    // drawing starts as the lanes given and afterwards holds the lanes whose last candidate was
    // rejected. Each loop pass is one round of candidates.
    __mmask8 drawing = static_cast<__mmask8>(lanes);
    unsigned pending = 0;
    while (drawing != 0) {
        __m512d uLanes, vLanes;
        twoUniformsWide(state, drawing, uLanes, vLanes);
        const __m512d u = _mm512_sub_pd(uLanes, _mm512_set1_pd(0.5));
        const __m512d us = _mm512_sub_pd(_mm512_set1_pd(0.5), _mm512_abs_pd(u));
        const __m512d inverseUs = _mm512_div_pd(one, us);
        const __m512d slope = _mm512_add_pd(_mm512_mul_pd(twiceA, inverseUs), b);
        const __m512d t =
            _mm512_add_pd(_mm512_add_pd(_mm512_mul_pd(slope, u), mean), _mm512_set1_pd(0.43));
        // Below 0 or past 2^62: rejected (t below 2^31 for the lanes' means
        // wherever it is not).
        const __mmask8 inRange = static_cast<__mmask8>(
            _mm512_cmp_pd_mask(t, zero, _CMP_GE_OQ) &
            _mm512_cmp_pd_mask(t, _mm512_set1_pd(4611686018427387904.0), _CMP_LE_OQ));
        const __mmask8 wide = _mm512_cmp_pd_mask(us, _mm512_set1_pd(0.07), _CMP_GE_OQ);
        const __mmask8 squeezed = static_cast<__mmask8>(
            inRange & wide & _mm512_cmp_pd_mask(vLanes, squeezeLimit, _CMP_LE_OQ));
        const __mmask8 narrow =
            static_cast<__mmask8>(_mm512_cmp_pd_mask(us, _mm512_set1_pd(0.013), _CMP_LT_OQ) &
                                  _mm512_cmp_pd_mask(vLanes, us, _CMP_GT_OQ));
        const __mmask8 quicklyRejected =
            static_cast<__mmask8>((~inRange & drawing) | (~squeezed & inRange & narrow));
        const __mmask8 judged = static_cast<__mmask8>(~(squeezed | quicklyRejected) & inRange);
        // Out-of-range t is zeroed by the masked move before the 32-bit truncation, as in
        // roundOfFour.
        const __m256i count = _mm512_cvttpd_epi32(_mm512_maskz_mov_pd(inRange, t));
        // The bounds (k >= 1 only: a count of 0 takes the full test), where a
        // lane needs them.
        __mmask8 bounded = 0, boundAccepted = 0, boundRejected = 0;
        // Skips the bound arithmetic when no drawing lane was judged.
        if ((judged & drawing) != 0) {
            const __m512d k = _mm512_cvtepi32_pd(count);
            const __m512d hat = _mm512_div_pd(
                _mm512_mul_pd(vLanes, inverseAlpha),
                _mm512_add_pd(_mm512_mul_pd(_mm512_mul_pd(a, inverseUs), inverseUs), b));
            const __m512d x = _mm512_mul_pd(_mm512_mul_pd(hat, _mm512_sqrt_pd(k)),
                                            _mm512_set1_pd(2.5066282746310002));
            const __m512d tt = _mm512_div_pd(_mm512_sub_pd(k, mean), mean);
            bounded = static_cast<__mmask8>(
                _mm512_cmp_pd_mask(k, zero, _CMP_GT_OQ) &
                _mm512_cmp_pd_mask(tt, _mm512_set1_pd(-0.5), _CMP_GT_OQ) &
                _mm512_cmp_pd_mask(tt, one, _CMP_LE_OQ));
            const __m512d t2 = _mm512_mul_pd(tt, tt);
            const __m512d series = _mm512_mul_pd(
                t2, _mm512_sub_pd(
                        _mm512_set1_pd(0.5),
                        _mm512_mul_pd(
                            tt, _mm512_sub_pd(_mm512_set1_pd(1.0 / 6.0),
                                              _mm512_mul_pd(tt, _mm512_set1_pd(1.0 / 12.0))))));
            const __m512d fifth = _mm512_mul_pd(_mm512_mul_pd(t2, t2), tt);
            const __mmask8 above = _mm512_cmp_pd_mask(tt, zero, _CMP_GE_OQ);
            const __m512d hLow = _mm512_mask_mov_pd(
                series, above,
                _mm512_sub_pd(series, _mm512_mul_pd(fifth, _mm512_set1_pd(1.0 / 20.0))));
            const __m512d hHigh = _mm512_mask_mov_pd(
                _mm512_sub_pd(series, _mm512_mul_pd(fifth, _mm512_set1_pd(1.0 / 10.0))), above,
                series);
            const __m512d zLow = _mm512_mul_pd(_mm512_mul_pd(mean, hLow), eighth);
            const __m512d zHigh =
                _mm512_mul_pd(_mm512_add_pd(_mm512_mul_pd(mean, hHigh), stirlingBound), eighth);
            const __m512d z = zHigh;
            const __m512d p = _mm512_sub_pd(
                one,
                _mm512_mul_pd(
                    z, _mm512_sub_pd(
                           one, _mm512_mul_pd(
                                    z, _mm512_sub_pd(
                                           _mm512_set1_pd(0.5),
                                           _mm512_mul_pd(
                                               z, _mm512_sub_pd(
                                                      _mm512_set1_pd(1.0 / 6.0),
                                                      _mm512_mul_pd(
                                                          z, _mm512_sub_pd(
                                                                 _mm512_set1_pd(1.0 / 24.0),
                                                                 _mm512_mul_pd(
                                                                     z, _mm512_set1_pd(
                                                                            1.0 / 120.0)))))))))));
            const __m512d p2 = _mm512_mul_pd(p, p);
            const __m512d p4 = _mm512_mul_pd(p2, p2);
            boundAccepted = static_cast<__mmask8>(
                _mm512_cmp_pd_mask(p, zero, _CMP_GT_OQ) &
                _mm512_cmp_pd_mask(
                    x, _mm512_mul_pd(_mm512_mul_pd(p4, p4), _mm512_set1_pd(1.0 - 1e-9)),
                    _CMP_LE_OQ));
            const __m512d w = zLow;
            const __m512d q = _mm512_add_pd(
                one,
                _mm512_mul_pd(
                    w, _mm512_add_pd(
                           one,
                           _mm512_mul_pd(
                               w, _mm512_add_pd(
                                      _mm512_set1_pd(0.5),
                                      _mm512_mul_pd(
                                          w, _mm512_add_pd(_mm512_set1_pd(1.0 / 6.0),
                                                           _mm512_mul_pd(w, _mm512_set1_pd(
                                                                                1.0 / 24.0)))))))));
            const __m512d q2 = _mm512_mul_pd(q, q);
            const __m512d q4 = _mm512_mul_pd(q2, q2);
            boundRejected = static_cast<__mmask8>(
                ~boundAccepted & _mm512_cmp_pd_mask(_mm512_mul_pd(x, _mm512_mul_pd(q4, q4)),
                                                    _mm512_set1_pd(1.0 + 1e-9), _CMP_GE_OQ));
        }
        const __mmask8 accepted =
            static_cast<__mmask8>(drawing & (squeezed | (judged & bounded & boundAccepted)));
        const __mmask8 rejected =
            static_cast<__mmask8>(drawing & (quicklyRejected | (judged & bounded & boundRejected)));
        const __mmask8 undecided = static_cast<__mmask8>(~(accepted | rejected) & drawing);
        // The masked stores write only the accepted lanes' counts and the undecided lanes'
        // uniforms; other entries of counts, uDrawn and v stay untouched.
        if ((accepted | undecided) != 0) {
            _mm512_mask_storeu_epi64(counts, accepted, _mm512_cvtepi32_epi64(count));
            _mm512_mask_storeu_pd(uDrawn, undecided, uLanes);
            _mm512_mask_storeu_pd(v, undecided, vLanes);
            pending |= undecided;
        }
        // Only rejected lanes go on drawing, so accepted and pending lanes keep their streams just
        // past their last candidate.
        drawing = rejected;
    }
    // Stored back before poissonLanesBy finishes pending lanes, so the scalar finish continues
    // each lane's stream from where its vectors left it.
    for (int w = 0; w < 4; ++w) _mm512_storeu_si512(&laneStreams.s[w][0], state[w]);
    return pending;
}
#pragma GCC diagnostic pop

}  // namespace

// Counts for kParts means per lane, by the best instruction set this processor has.
void poissonParts(const double (&means)[kParts][kLanes], int64_t (&counts)[kParts][kLanes]) {
    poissonPartsBy(bestLaneVectors(), means, counts);
}

// The processor is probed once per process, because the function-local static is initialised on
// the first call. AVX-512 is chosen only when the f, dq and vl subsets are all present, since the
// wide functions are built for all three.
LaneVectors bestLaneVectors() {
    static const LaneVectors best =
        __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512dq") &&
                __builtin_cpu_supports("avx512vl")
            ? LaneVectors::kAvx512
        : __builtin_cpu_supports("avx2") ? LaneVectors::kAvx2
                                         : LaneVectors::kOneByOne;
    return best;
}

void poissonPartsBy(LaneVectors way, const double (&means)[kParts][kLanes],
                    int64_t (&counts)[kParts][kLanes]) {
    // std::min caps the requested way at the best supported one, using the enumerators' order, so
    // a caller asking for AVX-512 on an AVX2 processor gets the AVX2 code.
    way = std::min(way, bestLaneVectors());  // never a set the processor lacks
#if defined(VASTRID2_POISSON_STAND_IN) && (VASTRID2_POISSON_STAND_IN & 2) != 0
    constexpr bool kStandIn = true;  // the plain twin draws the stand-ins
#else
    constexpr bool kStandIn = false;
#endif
    if (kStandIn || way == LaneVectors::kOneByOne) {
        poissonPartsOneByOne(means, counts);
        return;
    }
    const PoissonTableView& view = poissonTableView();
    // slow[c] collects the lanes of part c that the tables did not settle. u and v are read only
    // where a slow bit is set.
    unsigned slow[kParts] = {0, 0, 0, 0, 0};
    double u[kParts][kLanes], v[kParts][kLanes];
    if (way == LaneVectors::kAvx512) {
        partsOfEightWide(view, means, counts, slow, u, v);
    } else {
        partsOfEight(view, means, counts, slow, u, v);
    }
    // Each lane's other parts in their order, after all of its uniforms.
    for (int c = 0; c < kParts; ++c) {
        for (unsigned lanes = slow[c]; lanes != 0; lanes &= lanes - 1) {
            const int lane = __builtin_ctz(lanes);
            counts[c][lane] = poissonPartOnLaneFrom(means[c][lane], lane, u[c][lane], v[c][lane]);
        }
    }
}

void poissonLanes(const double (&means)[kLanes], int64_t (&counts)[kLanes]) {
    poissonLanesBy(bestLaneVectors(), means, counts);
}

void poissonLanesBy(LaneVectors way, const double (&means)[kLanes], int64_t (&counts)[kLanes]) {
    way = std::min(way, bestLaneVectors());  // never a set the processor lacks
#if defined(VASTRID2_POISSON_STAND_IN) && (VASTRID2_POISSON_STAND_IN & 1) != 0
    way = LaneVectors::kOneByOne;  // the plain twin draws the stand-ins
#endif
    // Only lanes with a mean from kPoissonRejectionFrom to kLargestLaneMean go to the vector
    // rejection. A NaN mean fails both comparisons and goes to poissonOnLane.
    unsigned inLanes = 0;
    if (way != LaneVectors::kOneByOne) {
        for (int lane = 0; lane < kLanes; ++lane) {
            const double mean = means[lane];
            if (mean >= kPoissonRejectionFrom && mean <= kLargestLaneMean) inLanes |= 1u << lane;
        }
    }
    if (inLanes != 0) {
        double uDrawn[kLanes], v[kLanes];
        unsigned pending = 0;
        if (way == LaneVectors::kAvx512) {
            pending = candidatesOfEightWide(means, inLanes, counts, uDrawn, v);
        } else {
            // AVX2 handles the two halves separately. The high half's set is shifted down to 4
            // bits for its mask row, and candidatesOfFour returns pending bits at absolute lane
            // numbers.
            if ((inLanes & 0xf) != 0) {
                pending |= candidatesOfFour(means, inLanes & 0xf, 0, counts, uDrawn, v);
            }
            if ((inLanes >> 4) != 0) {
                pending |= candidatesOfFour(means, inLanes >> 4, 4, counts, uDrawn, v);
            }
        }
        // Lanes whose candidate needs the full test are finished from their saved uniforms, lowest
        // lane first, after the streams have been stored back.
        for (; pending != 0; pending &= pending - 1) {
            const int lane = __builtin_ctz(pending);
            counts[lane] = poissonOnLaneFrom(means[lane], lane, uDrawn[lane], v[lane]);
        }
    }
    // Lanes outside inLanes are drawn one by one; when way is kOneByOne, that is every lane.
    for (int lane = 0; lane < kLanes; ++lane) {
        if ((inLanes >> lane & 1) == 0) counts[lane] = poissonOnLane(means[lane], lane);
    }
}

}  // namespace fast_draws

#else

namespace fast_draws {

// Without GCC-style x86 vector support, every entry point uses the one by one draws.
void poissonLanes(const double (&means)[kLanes], int64_t (&counts)[kLanes]) {
    poissonLanesOneByOne(means, counts);
}

void poissonLanesBy(LaneVectors, const double (&means)[kLanes], int64_t (&counts)[kLanes]) {
    poissonLanesOneByOne(means, counts);
}

void poissonParts(const double (&means)[kParts][kLanes], int64_t (&counts)[kParts][kLanes]) {
    poissonPartsOneByOne(means, counts);
}

// Reports only the per-lane way, so the std::min cap never applies here and every requested way
// gives the same counts.
LaneVectors bestLaneVectors() {
    return LaneVectors::kOneByOne;
}

// The requested way is ignored and every lane is drawn one by one.
void poissonPartsBy(LaneVectors, const double (&means)[kParts][kLanes],
                    int64_t (&counts)[kParts][kLanes]) {
    poissonPartsOneByOne(means, counts);
}

}  // namespace fast_draws

#endif
