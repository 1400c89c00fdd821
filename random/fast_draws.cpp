// Placeholder samplers: exact but plain (sequential search), to be replaced by
// the fast samplers. Correct for every parameter, slow for large means.

#include "random/fast_draws.h"

#include <cmath>

namespace fast_draws {

Stream stream = {{0x9e3779b97f4a7c15ull, 0xbf58476d1ce4e5b9ull, 0x94d049bb133111ebull, 1}};
#ifdef VASTRID2_COUNT_RANDOM_DRAWS
uint64_t drawCount = 0;
#endif

void seed(uint64_t seedValue) {
    uint64_t x = seedValue;
    for (uint64_t& word : stream.s) {
        x += 0x9e3779b97f4a7c15ull;
        uint64_t z = x;
        z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
        z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
        word = z ^ (z >> 31);
    }
    if ((stream.s[0] | stream.s[1] | stream.s[2] | stream.s[3]) == 0) stream.s[0] = 1;
}

namespace {
// High and low 64 bits of a 64 x 64-bit product, in portable arithmetic (no
// 128-bit type on 32-bit builds).
inline void multiplyWide(uint64_t a, uint64_t b, uint64_t& high, uint64_t& low) {
    const uint64_t aLow = a & 0xffffffffu, aHigh = a >> 32;
    const uint64_t bLow = b & 0xffffffffu, bHigh = b >> 32;
    const uint64_t lowLow = aLow * bLow;
    const uint64_t highLow = aHigh * bLow;
    const uint64_t lowHigh = aLow * bHigh;
    const uint64_t highHigh = aHigh * bHigh;
    const uint64_t middle = (lowLow >> 32) + (highLow & 0xffffffffu) + lowHigh;
    low = (middle << 32) | (lowLow & 0xffffffffu);
    high = highHigh + (highLow >> 32) + (middle >> 32);
}
}  // namespace

uint64_t below(uint64_t n) {
    // Rejecting the lowest part of the wide product keeps every value equally likely.
    uint64_t high, low;
    multiplyWide(next64(), n, high, low);
    if (low < n) {
        const uint64_t threshold = (0 - n) % n;
        while (low < threshold) multiplyWide(next64(), n, high, low);
    }
    return high;
}

namespace {
// Poisson by inversion for means up to 500 (e^-500 is a normal double).
int64_t poissonSmall(double mean) {
    const double u = uniform();
    double p = std::exp(-mean);
    double cumulative = p;
    int64_t k = 0;
    while (u >= cumulative && p > 0.0) {
        ++k;
        p *= mean / static_cast<double>(k);
        cumulative += p;
    }
    return k;
}
}  // namespace

int64_t poisson(double mean) {
    if (!(mean > 0.0)) return 0;
    int64_t total = 0;
    while (mean > 500.0) {  // a sum of Poissons is Poisson
        total += poissonSmall(500.0);
        mean -= 500.0;
    }
    return total + poissonSmall(mean);
}

int64_t binomial(int64_t n, double p) {
    if (n <= 0 || !(p > 0.0)) return 0;
    if (p >= 1.0) return n;
    const bool complement = p > 0.5;
    const double q = complement ? 1.0 - p : p;
    // Skip over failures with geometric waiting times: exact, O(n q) draws.
    const double logFail = std::log1p(-q);
    int64_t successes = 0;
    int64_t position = 0;
    for (;;) {
        const double u = 1.0 - uniform();  // (0, 1]
        const double skip = std::floor(std::log(u) / logFail);
        if (skip >= static_cast<double>(n - position)) break;
        position += static_cast<int64_t>(skip) + 1;
        ++successes;
        if (position >= n) break;
    }
    return complement ? n - successes : successes;
}

int64_t geometric(double p, int64_t limit) {
    if (p < 1e-10 || p >= 1.0) return 0;
    const double u = 1.0 - uniform();  // (0, 1]
    const double k = std::floor(std::log(u) / std::log(p));
    return k >= static_cast<double>(limit) ? limit : static_cast<int64_t>(k);
}

}  // namespace fast_draws
