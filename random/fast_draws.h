#pragma once
// The fast random draws (RandomDraws = fast): a xoshiro256++ generator and exact
// samplers for every distribution the run draws from. They give the same
// distributions as the specified draws, not the same numbers: a run repeats bit
// for bit within one method and seed, never across methods.
//
// Process-wide, like the main stream: one generator, seeded once per run.

#include <cstdint>

namespace fast_draws {

// xoshiro256++ state (Blackman & Vigna 2019). Never all zero once seeded.
struct Stream {
    uint64_t s[4];
};
extern Stream stream;

#ifdef VASTRID2_COUNT_RANDOM_DRAWS
// 64-bit outputs drawn since the start of the process (benchmark builds).
extern uint64_t drawCount;
#endif

// Seeds the stream from one 64-bit seed, expanded by splitmix64.
void seed(uint64_t seedValue);

inline uint64_t rotl(uint64_t x, int k) { return (x << k) | (x >> (64 - k)); }

inline uint64_t next64() {
#ifdef VASTRID2_COUNT_RANDOM_DRAWS
    ++drawCount;
#endif
    uint64_t* s = stream.s;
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

// Uniform double on [0, 1): the top 53 bits of one output.
inline double uniform() { return static_cast<double>(next64() >> 11) * 0x1.0p-53; }

// Uniform integer on 0 .. n-1 (n >= 1), without bias (Lemire 2019).
uint64_t below(uint64_t n);

// Exact Poisson(mean) count, mean >= 0 (0 for mean <= 0 or NaN).
int64_t poisson(double mean);

// Exact Binomial(n, p) count; n <= 0 gives 0, p is clamped to [0, 1].
int64_t binomial(int64_t n, double p);

// Number of successive continuations, each with probability p: P(k) = (1 - p) p^k.
// 0 without a draw when p < 1e-10 or p >= 1 (as the specified geometric);
// clamped to limit.
int64_t geometric(double p, int64_t limit);

}  // namespace fast_draws
