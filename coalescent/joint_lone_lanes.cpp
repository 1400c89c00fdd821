// The lone lineages' step in four lanes (see joint_lone_lanes.h).

#include "coalescent/joint_lone_lanes.h"

#include <algorithm>

#include "random/fast_draws.h"

#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
// Set only for GCC-compatible x86 builds; fastestStepBlocks still checks the running processor
// before choosing the AVX2 path.
#define VASTRID2_LANES_AVX2 1
#include <immintrin.h>
#endif

namespace joint_lanes {

namespace {

using Entry = JointBuckets::Entry;

// One splitmix64 step of x (Steele, Lea & Flood 2014): its output, x advanced.
uint64_t splitmix(uint64_t& x) {
    // Adds a fixed increment to x, then mixes the sum with two xor-shift-multiply rounds and a
    // final xor-shift, so successive calls give well-mixed words even from a small seed.
    uint64_t z = (x += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
}

}  // namespace

// Sixteen successive outputs fill the states lane by lane, so lane 0 takes the first four words.
// The same value always gives the same lanes, and both step versions read the states as
// s[w][lane].
void seed(Lanes& lanes, uint64_t value) {
    for (int lane = 0; lane < kLanes; ++lane) {
        for (int w = 0; w < 4; ++w) lanes.s[w][lane] = splitmix(value);
    }
}

// Every lane draws even when the block is short, so the four streams advance exactly as they would
// in the vector version.
bool stepBlocksPlain(Lanes& lanes, const Bands& bands, Entry* lineages, uint32_t count, Step& step,
                     Entry* moverEntries, int32_t* moverCells, double* u) {
    while (step.next < count) {
        int band[kLanes];
        int32_t to[kLanes];
        bool full = true;
        // fast_draws::advance works on a four-word array, so each lane's words are gathered into
        // one and written back afterwards.
        for (int lane = 0; lane < kLanes; ++lane) {
            uint64_t state[4] = {lanes.s[0][lane], lanes.s[1][lane], lanes.s[2][lane],
                                 lanes.s[3][lane]};
            u[lane] = unitInterval(fast_draws::advance(state));
            for (int w = 0; w < 4; ++w) lanes.s[w][lane] = state[w];
            const double x = u[lane] * bands.range;
            band[lane] = bandOf(bands, x);
            to[lane] = bands.destination[band[lane]];
        }
        // Only the block's lanes (the last block may hold fewer than four).
        const uint32_t block = std::min<uint32_t>(kLanes, count - step.next);
        for (uint32_t lane = 0; lane < block; ++lane) full = full && to[lane] >= 0;
        // Returns before anything from this block is written: step.next still points at the block,
        // and u holds its uniforms.
        if (!full) return true;
        for (uint32_t lane = 0; lane < block; ++lane) {
            const Entry e = lineages[step.next + lane];
            // Band 4 means x is at or beyond every arrival bound, so the lineage stays. step.kept
            // never passes step.next + lane, so a stayer is never written over a lineage that has
            // not yet been read.
            if (band[lane] == 4) {
                lineages[step.kept++] = e;
            } else {
                moverEntries[step.moved] = e;
                moverCells[step.moved++] = to[lane];
            }
        }
        step.next += block;
    }
    return false;
}

#if defined(VASTRID2_LANES_AVX2)
namespace {

// For each mask of four lanes, the 32-bit indices that pack the chosen lanes'
// 64-bit entries at the front (pairs), or their 32-bit cells (singles).
struct PackTables {
    // An entry is two 32-bit words, so lane l fills slots 2l and 2l + 1. For mask 0b0101, pairs is
    // {0,1,4,5,0,0,0,0} and singles is {0,2,0,...}. Unused slots copy lane 0; they land past the
    // counted entries.
    alignas(32) int32_t pairs[16][8];
    alignas(32) int32_t singles[16][8];
    PackTables() {
        for (int mask = 0; mask < 16; ++mask) {
            int at = 0;
            for (int i = 0; i < 8; ++i) pairs[mask][i] = singles[mask][i] = 0;
            for (int lane = 0; lane < kLanes; ++lane) {
                if ((mask & (1 << lane)) == 0) continue;
                pairs[mask][2 * at] = 2 * lane;
                pairs[mask][2 * at + 1] = 2 * lane + 1;
                singles[mask][at] = lane;
                ++at;
            }
        }
    }
};
// Built once at static initialisation. The aligned rows allow the aligned vector loads below.
const PackTables kPack;

__attribute__((target("avx2"))) inline __m256i rotl(__m256i x, int k) {
    return _mm256_or_si256(_mm256_slli_epi64(x, k), _mm256_srli_epi64(x, 64 - k));
}

__attribute__((target("avx2"))) bool stepBlocksAvx2(Lanes& lanes, const Bands& bands,
                                                    Entry* lineages, uint32_t count, Step& step,
                                                    Entry* moverEntries, int32_t* moverCells,
                                                    double* u) {
    // Each s[w] row is 32 bytes within an alignas(32) struct, so these aligned loads are valid.
    __m256i s0 = _mm256_load_si256(reinterpret_cast<const __m256i*>(lanes.s[0]));
    __m256i s1 = _mm256_load_si256(reinterpret_cast<const __m256i*>(lanes.s[1]));
    __m256i s2 = _mm256_load_si256(reinterpret_cast<const __m256i*>(lanes.s[2]));
    __m256i s3 = _mm256_load_si256(reinterpret_cast<const __m256i*>(lanes.s[3]));
    const __m256d range = _mm256_set1_pd(bands.range);
    const __m256d below0 = _mm256_set1_pd(bands.below[0]);
    const __m256d below1 = _mm256_set1_pd(bands.below[1]);
    const __m256d below2 = _mm256_set1_pd(bands.below[2]);
    const __m256d below3 = _mm256_set1_pd(bands.below[3]);
    const __m256i destinations =
        _mm256_loadu_si256(reinterpret_cast<const __m256i*>(bands.destination));
    const __m256i stay = _mm256_set1_epi32(4);
    const __m256i evenHalves = _mm256_setr_epi32(0, 2, 4, 6, 0, 2, 4, 6);
    // ORing an output's top 52 bits into the bit pattern of 1.0 gives a double in [1, 2);
    // subtracting one gives the same [0, 1) uniform as unitInterval.
    const __m256i exponent = _mm256_set1_epi64x(0x3FF0000000000000ll);
    const __m256d one = _mm256_set1_pd(1.0);
    const __m256i laneNumbers = _mm256_setr_epi64x(0, 1, 2, 3);
    // (In locals: the stores of lineages could otherwise change them.)
    uint32_t next = step.next;
    uint32_t keptSoFar = step.kept;
    size_t moved = step.moved;
    bool pending = false;
    while (next < count) {
        // One xoshiro256++ step in each lane.
        const __m256i output = _mm256_add_epi64(rotl(_mm256_add_epi64(s0, s3), 23), s0);
        const __m256i t = _mm256_slli_epi64(s1, 17);
        s2 = _mm256_xor_si256(s2, s0);
        s3 = _mm256_xor_si256(s3, s1);
        s1 = _mm256_xor_si256(s1, s2);
        s0 = _mm256_xor_si256(s0, s3);
        s2 = _mm256_xor_si256(s2, t);
        s3 = rotl(s3, 45);
        const __m256d uniform = _mm256_sub_pd(
            _mm256_castsi256_pd(_mm256_or_si256(_mm256_srli_epi64(output, 12), exponent)), one);
        const __m256d x = _mm256_mul_pd(uniform, range);
        // Each comparison is 0 or -1: their negated sum is the band.
        const __m256i sum = _mm256_add_epi64(
            _mm256_add_epi64(_mm256_castpd_si256(_mm256_cmp_pd(x, below0, _CMP_GE_OQ)),
                             _mm256_castpd_si256(_mm256_cmp_pd(x, below1, _CMP_GE_OQ))),
            _mm256_add_epi64(_mm256_castpd_si256(_mm256_cmp_pd(x, below2, _CMP_GE_OQ)),
                             _mm256_castpd_si256(_mm256_cmp_pd(x, below3, _CMP_GE_OQ))));
        // Each comparison is an all-ones 64-bit value. For below {2, 4, 7, 9} and x = 5.3, two
        // comparisons hold, the sum is -2 and the band is 2. evenHalves moves each lane's low 32
        // bits into slots 0 to 3, where they can index the destinations.
        const __m256i band =
            _mm256_permutevar8x32_epi32(_mm256_sub_epi64(_mm256_setzero_si256(), sum), evenHalves);
        const __m256i to = _mm256_permutevar8x32_epi32(destinations, band);
        // Only the block's lanes (the last block may hold fewer than four).
        const uint32_t block = std::min<uint32_t>(kLanes, count - next);
        // For example, a block of 3 gives 0b0111, so the lanes past the count are neither stayers
        // nor movers.
        const int inBlock = (1 << block) - 1;
        // The sign bit of each of the four destinations marks a band that needs the full search.
        const int needSearch = _mm256_movemask_ps(_mm256_castsi256_ps(to)) & inBlock;
        if (needSearch != 0) {
            // The state vectors are already advanced; they are stored after the loop like those of
            // a completed block.
            _mm256_storeu_pd(u, uniform);
            pending = true;
            break;
        }
        const int stayers =
            _mm256_movemask_ps(_mm256_castsi256_ps(_mm256_cmpeq_epi32(band, stay))) & inBlock;
        const int movers = stayers ^ inBlock;
        // (The last block reads past the deme's lineages, into what the pool holds.)
        const __m256i entries =
            _mm256_loadu_si256(reinterpret_cast<const __m256i*>(lineages + next));
        const __m256i packed = _mm256_permutevar8x32_epi32(
            entries, _mm256_load_si256(reinterpret_cast<const __m256i*>(kPack.pairs[stayers])));
        const int kept = __builtin_popcount(static_cast<unsigned>(stayers));
        if (block == kLanes) {
            // keptSoFar is at most next, so all 32 bytes land on this block's own slots, whose
            // entries were already loaded.
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(lineages + keptSoFar), packed);
        } else {
            // Not past the stayers: the next deme's lineages may follow.
            const __m256i first = _mm256_cmpgt_epi64(_mm256_set1_epi64x(kept), laneNumbers);
            _mm256_maskstore_epi64(reinterpret_cast<long long*>(lineages + keptSoFar), first,
                                   packed);
        }
        // All four slots are stored, but only the popcount of movers is counted; later movers
        // overwrite the rest.
        _mm256_storeu_si256(
            reinterpret_cast<__m256i*>(moverEntries + moved),
            _mm256_permutevar8x32_epi32(
                entries, _mm256_load_si256(reinterpret_cast<const __m256i*>(kPack.pairs[movers]))));
        _mm_storeu_si128(
            reinterpret_cast<__m128i*>(moverCells + moved),
            _mm256_castsi256_si128(_mm256_permutevar8x32_epi32(
                to, _mm256_load_si256(reinterpret_cast<const __m256i*>(kPack.singles[movers])))));
        keptSoFar += static_cast<uint32_t>(kept);
        moved += static_cast<size_t>(__builtin_popcount(static_cast<unsigned>(movers)));
        next += block;
    }
    step.next = next;
    step.kept = keptSoFar;
    step.moved = moved;
    _mm256_store_si256(reinterpret_cast<__m256i*>(lanes.s[0]), s0);
    _mm256_store_si256(reinterpret_cast<__m256i*>(lanes.s[1]), s1);
    _mm256_store_si256(reinterpret_cast<__m256i*>(lanes.s[2]), s2);
    _mm256_store_si256(reinterpret_cast<__m256i*>(lanes.s[3]), s3);
    return pending;
}

}  // namespace
#endif

StepBlocks fastestStepBlocks() {
#if defined(VASTRID2_LANES_AVX2)
    // The static is initialised once, thread-safely, on the first call; later calls reuse the
    // answer.
    static const bool has = __builtin_cpu_supports("avx2");
    if (has) return stepBlocksAvx2;
#endif
    return stepBlocksPlain;
}

}  // namespace joint_lanes
