#pragma once
// The fast random draws (RandomDraws = fast): a xoshiro256++ generator and exact
// samplers for every distribution the run draws from. They give the same
// distributions as the specified draws, not the same numbers: a run repeats bit
// for bit within one method and seed, never across methods.
//
// One generator per thread (__thread: read by every draw, without the call
// thread_local would make per read from other files): the main thread's is
// seeded once per run, and each thread of the genetic run reseeds its own for
// every chromosome (seedPart).

#include <cstdint>

namespace fast_draws {

// xoshiro256++ state (Blackman & Vigna 2019). Never all zero once seeded.
struct Stream {
    uint64_t s[4];
};
extern __thread Stream stream;

// Eight more streams, one a lane, for draws made for eight cells at once in
// vector lanes (random/poisson_lanes.h): word w of lane j's xoshiro256++ state
// at s[w][j]. seed() seeds them, each from the run's seed and its lane number.
constexpr int kLanes = 8;
struct LaneStreams {
    uint64_t s[4][kLanes];
};
extern __thread LaneStreams laneStreams;

#ifdef VASTRID2_COUNT_RANDOM_DRAWS
// 64-bit outputs drawn since the start of the process (benchmark builds).
extern __thread uint64_t drawCount;
#endif

// Seeds the stream from one 64-bit seed, expanded by splitmix64, and the lane
// streams from partSeed(seed, kLaneStreamsPart, lane); the seed is kept as the
// run's seed for seedPart.
void seed(uint64_t seedValue);

// The seed of one numbered part of a run (a simulation's chromosome): splitmix64
// of the run's seed and the two numbers in turn. Each part draws from a stream
// of its own, so its numbers do not depend on which parts ran before it.
uint64_t partSeed(uint64_t runSeed, uint64_t first, uint64_t second);
// The first number of the lane streams' parts (no simulation has this number).
constexpr uint64_t kLaneStreamsPart = ~static_cast<uint64_t>(0);
// Seeds the stream with partSeed of the seed last given to seed; the run's seed
// stays as it was.
void seedPart(uint64_t first, uint64_t second);

inline uint64_t rotl(uint64_t x, int k) {
    return (x << k) | (x >> (64 - k));
}

// One xoshiro256++ step of the state s: its output, s advanced.
inline uint64_t advance(uint64_t* s) {
    const uint64_t result = rotl(s[0] + s[3], 23) + s[0];
    const uint64_t t = s[1] << 17;
    s[2] ^= s[0];
    s[3] ^= s[1];
    s[1] ^= s[2];
    s[0] ^= s[3];
    s[2] ^= t;
    s[3] = rotl(s[3], 45);
    return result;
}

// A uniform double on [0, 1) from the top 53 bits of one output.
inline double unitInterval(uint64_t output) {
    return static_cast<double>(output >> 11) * 0x1.0p-53;
}

inline uint64_t next64() {
#ifdef VASTRID2_COUNT_RANDOM_DRAWS
    ++drawCount;
#endif
    return advance(stream.s);
}

// Uniform double on [0, 1): the top 53 bits of one output.
inline double uniform() {
    return unitInterval(next64());
}

// High and low 64 bits of a 64 x 64-bit product in 32-bit arithmetic (32-bit
// builds have no 128-bit type); the plain twin of multiplyWide.
void multiplyWidePortable(uint64_t a, uint64_t b, uint64_t& high, uint64_t& low);

inline void multiplyWide(uint64_t a, uint64_t b, uint64_t& high, uint64_t& low) {
#ifdef __SIZEOF_INT128__
    __extension__ typedef unsigned __int128 Wide;
    const Wide product = static_cast<Wide>(a) * b;
    high = static_cast<uint64_t>(product >> 64);
    low = static_cast<uint64_t>(product);
#else
    multiplyWidePortable(a, b, high, low);
#endif
}

// The rare second step of below: redraws the products that would favour some values.
uint64_t belowRejecting(uint64_t n, uint64_t high, uint64_t low);

// Uniform integer on 0 .. n-1 without bias (Lemire 2019): the high half of
// next64() * n, redrawn in the rare case its low half falls below 2^64 mod n.
// below(0) is 0 without a draw.
inline uint64_t below(uint64_t n) {
    if (n == 0) return 0;
    uint64_t high, low;
    multiplyWide(next64(), n, high, low);
    if (low < n) return belowRejecting(n, high, low);
    return high;
}

// Means from which Poisson draws use transformed rejection (below: inversion
// through tables), and the n min(p, 1 - p) from which binomial draws do.
constexpr double kPoissonRejectionFrom = 129.0;
constexpr double kBinomialRejectionFrom = 10.0;

// Exact Poisson(mean) count, mean >= 0 (0 for mean <= 0 or NaN). Means above
// 2^62 are drawn as 2^62, so that every count fits.
int64_t poisson(double mean);


// For the tests: the verdict of the transformed rejection (means from
// kPoissonRejectionFrom) on one candidate, the uniforms uDrawn and v: its count,
// or -1; with or without the bounds that spare most candidates outside the
// squeeze the logarithm and the deviance (the same verdicts).
int64_t poissonCandidateVerdict(double mean, double uDrawn, double v, bool bounded);

// Exact Binomial(n, p) count; n <= 0 or NaN p gives 0, p is clamped to [0, 1].
int64_t binomial(int64_t n, double p);

// Number of successive continuations, each with probability p: P(k) = (1 - p) p^k.
// 0 without a draw when p < 1e-10, p >= 1 or p is NaN (as the specified geometric);
// clamped to limit.
int64_t geometric(double p, int64_t limit);

}  // namespace fast_draws
