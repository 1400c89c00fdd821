#pragma once
// The two methods of drawing a run's random numbers, as one interface with two
// implementations. Code that draws is written once as a template on the method
// (`template <class Draws>`) and calls its static members; the run picks the
// instantiation once, at its start (withRandomDraws), so no inner loop tests
// which method is in use.
//
// SpecifiedDraws: the main stream ran3 and the classic poidev, bnldev and
// geometric, in the order and with the arithmetic every earlier run used.
// FastDraws: xoshiro256++ and exact samplers (random/fast_draws.h); the same
// distributions, other numbers. The idum arguments select the stream's
// re-initialisation under the specified method only; the fast method ignores them.

#include <cmath>
#include <cstdint>

#include "random/distributions.h"
#include "random/fast_draws.h"
#include "random/portable_math.h"
#include "random/ran3.h"

enum class RandomDrawMethod { Specified, Fast };

// The method of the current run; Specified until a run chooses otherwise.
RandomDrawMethod randomDrawMethod();
void setRandomDrawMethod(RandomDrawMethod method);

// "specified" or "fast", as the settings key takes it.
const char* randomDrawMethodName(RandomDrawMethod method);

struct SpecifiedDraws {
    static constexpr RandomDrawMethod kMethod = RandomDrawMethod::Specified;
    static double uniform(int64_t* idum) { return ran3(idum); }
    // Poisson and binomial counts as the classic routines give them (floats), widened.
    static double poisson(float mean, int64_t* idum) { return poidev(mean, idum); }
    static double binomial(float p, int n) { return bnldev(p, n); }
    static int geometricCount(double p) { return geometric(p); }
    static int64_t below(int64_t n) { return rand_long(n); }
    // ln x where a drawn number turns into a waiting time.
    static double logarithm(double x) { return std::log(x); }
};

struct FastDraws {
    static constexpr RandomDrawMethod kMethod = RandomDrawMethod::Fast;
    static double uniform(int64_t* /*idum*/) { return fast_draws::uniform(); }
    static double poisson(float mean, int64_t* /*idum*/) {
        return static_cast<double>(fast_draws::poisson(mean));
    }
    static double binomial(float p, int n) {
        return static_cast<double>(fast_draws::binomial(n, p));
    }
    static int geometricCount(double p) {
        return static_cast<int>(fast_draws::geometric(p, kGeometricCountLimit));
    }
    static int64_t below(int64_t n) {
        return static_cast<int64_t>(fast_draws::below(static_cast<uint64_t>(n)));
    }
    // The program's own logarithm: the C library's differs in the last bit between
    // 32- and 64-bit builds, and a fast run repeats bit for bit on both.
    static double logarithm(double x) { return portable_math::log(x); }
};

// Calls f(SpecifiedDraws{}) or f(FastDraws{}) as the run's method says.
template <class F>
decltype(auto) withRandomDraws(F&& f) {
    if (randomDrawMethod() == RandomDrawMethod::Fast) return f(FastDraws{});
    return f(SpecifiedDraws{});
}
