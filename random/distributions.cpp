// Single precision is deliberate: the cached values and the working variables
// (em, t, y, ...) are floats as in the classic routines, while the expressions
// that mix them with double constants or library functions are evaluated in
// double, as C evaluates them. Changing either changes the drawn counts.

#include "random/distributions.h"

#include <cmath>
#include <cstring>
#include <vector>

#include "random/ran3.h"

namespace {

constexpr double kPi = 3.141592654;

struct PoissonCache {
    float oldm = -1.0f;
    float g = 0.0f;
    float sq = 0.0f;
    float alxm = 0.0f;
};

struct BinomialCache {
    int32_t nold = -1;
    float pold = -1.0f;
    float en = 0.0f;
    float oldg = 0.0f;
    float pc = 0.0f;
    float plog = 0.0f;
    float pclog = 0.0f;
};

PoissonCache poissonCache;
BinomialCache binomialCache;

// The rejection loops take ln Gamma of whole numbers (a floored count + 1, n -
// count + 1) again and again; each is computed once, by gammln itself, and
// looked up afterwards, so every value is the one gammln gives.
class WholeNumberLogGamma {
  public:
    static constexpr uint32_t kTableSize = 1u << 16;

    double operator()(double x) {
        if (x >= 1.0 && x < static_cast<double>(kTableSize)) {
            const uint32_t k = static_cast<uint32_t>(x);
            if (static_cast<double>(k) == x) {
                if (values_.empty()) values_.assign(kTableSize, 0.0);
                if (!known(k)) {
                    values_[k] = gammln(x);
                    known_[k >> 6] |= uint64_t{1} << (k & 63);
                }
                return values_[k];
            }
        }
        return gammln(x);
    }

  private:
    bool known(uint32_t k) const { return (known_[k >> 6] >> (k & 63)) & 1u; }
    std::vector<double> values_;
    uint64_t known_[kTableSize / 64] = {};
};

WholeNumberLogGamma logGammaOf;

// Values the draws derive from one float parameter (a Poisson mean, a binomial
// probability), kept for the last parameters seen in a small direct-mapped
// table keyed by the parameter's bits. The model draws for every cell in turn,
// so the one-entry caches above change at nearly every call while the same
// means and probabilities come back generation after generation. An entry is
// computed by the same expressions as before: every value is unchanged.
template <class Derived>
class ParameterMemo {
  public:
    template <class Compute>
    const Derived& of(float parameter, Compute compute) {
        uint32_t bits;
        std::memcpy(&bits, &parameter, sizeof bits);
        Entry& entry = entries_[(bits * 2654435761u) >> (32 - kIndexBits)];
        if (!entry.used || entry.bits != bits) {
            entry.values = compute(parameter);
            entry.bits = bits;
            entry.used = true;
        }
        return entry.values;
    }

  private:
    static constexpr unsigned kIndexBits = 10;
    struct Entry {
        uint32_t bits = 0;
        bool used = false;
        Derived values{};
    };
    Entry entries_[1u << kIndexBits];
};

struct LargePoissonMean {
    float sq, alxm, g;
};
struct BinomialLogs {
    float pc, plog, pclog;
};

ParameterMemo<LargePoissonMean> largePoissonMeans;
ParameterMemo<float> smallPoissonBounds;  // e^-xm
ParameterMemo<BinomialLogs> binomialLogs;

}  // namespace

float poissonDirectBound(float xm) {
    return static_cast<float>(std::exp(-static_cast<double>(xm)));
}

float poidev(float xm, int64_t* idum) {
    PoissonCache& c = poissonCache;
    float em;
    float t;
    if (xm < kPoissonDirectLimit) {
        // Direct method: multiply uniforms until the product falls to e^-xm.
        if (xm != c.oldm) {
            c.oldm = xm;
            c.g = smallPoissonBounds.of(xm, poissonDirectBound);
        }
        em = poidevWithBound(c.g, idum);
    } else {
        // Rejection from a Lorentzian comparison function.
        if (xm != c.oldm) {
            c.oldm = xm;
            const LargePoissonMean& derived = largePoissonMeans.of(xm, [](float mean) {
                LargePoissonMean d;
                d.sq = static_cast<float>(std::sqrt(2.0 * mean));
                d.alxm = static_cast<float>(std::log(static_cast<double>(mean)));
                d.g = static_cast<float>(mean * d.alxm - logGammaOf(mean + 1.0));
                return d;
            });
            c.sq = derived.sq;
            c.alxm = derived.alxm;
            c.g = derived.g;
        }
        do {
            float y;
            do {
                y = static_cast<float>(std::tan(kPi * ran3(idum)));
                em = c.sq * y + xm;
            } while (em < 0.0f);
            em = static_cast<float>(std::floor(static_cast<double>(em)));
            t = static_cast<float>(0.9 * (1.0 + y * y) *
                                   std::exp(em * c.alxm - logGammaOf(em + 1.0) - c.g));
        } while (ran3(idum) > t);
    }
    return em;
}

float bnldev(float pp, int n) {
    int64_t idum = 1;
    const float p = static_cast<float>(pp <= 0.5f ? static_cast<double>(pp) : 1.0 - pp);
    const float am = static_cast<float>(n) * p;
    float bnl;
    if (n < 25) {
        bnl = 0.0f;
        for (int j = 1; j <= n; ++j) {
            if (ran3(&idum) < p) bnl += 1.0f;
        }
    } else if (am < 1.0f) {
        if (p <= 0.0f) {
            // No success is possible. The loop below would stop at its first draw,
            // except when that uniform rounds to 1.0f, which never falls below
            // g = 1 and would give a count above 0; draw it and return 0.
            ran3(&idum);
            bnl = 0.0f;
        } else {
            // Inversion through the Poisson approximation's waiting times.
            const float g = static_cast<float>(std::exp(-static_cast<double>(am)));
            float t = 1.0f;
            int j;
            for (j = 0; j <= n; ++j) {
                t = static_cast<float>(t * ran3(&idum));
                if (t < g) break;
            }
            bnl = static_cast<float>(j <= n ? j : n);
        }
    } else {
        // Rejection from a Lorentzian comparison function.
        BinomialCache& c = binomialCache;
        if (n != c.nold) {
            c.en = static_cast<float>(n);
            c.oldg = static_cast<float>(logGammaOf(c.en + 1.0));
            c.nold = n;
        }
        if (p != c.pold) {
            const BinomialLogs& logs = binomialLogs.of(p, [](float probability) {
                BinomialLogs l;
                l.pc = static_cast<float>(1.0 - probability);
                l.plog = static_cast<float>(std::log(static_cast<double>(probability)));
                l.pclog = static_cast<float>(std::log(static_cast<double>(l.pc)));
                return l;
            });
            c.pc = logs.pc;
            c.plog = logs.plog;
            c.pclog = logs.pclog;
            c.pold = p;
        }
        const float sq = static_cast<float>(std::sqrt(2.0 * am * c.pc));
        float em;
        float t;
        do {
            float y;
            do {
                const float angle = static_cast<float>(kPi * ran3(&idum));
                y = static_cast<float>(std::tan(static_cast<double>(angle)));
                em = sq * y + am;
            } while (em < 0.0f || em >= (c.en + 1.0));
            em = static_cast<float>(std::floor(static_cast<double>(em)));
            t = static_cast<float>(1.2 * sq * (1.0 + y * y) *
                                   std::exp(c.oldg - logGammaOf(em + 1.0) -
                                            logGammaOf(c.en - em + 1.0) +
                                            em * c.plog + (c.en - em) * c.pclog));
        } while (ran3(&idum) > t);
        bnl = em;
    }
    if (p != pp) bnl = static_cast<float>(n) - bnl;
    return bnl;
}

int geometric(const double& p) {
    if (p < 1e-10 || p == 1.0) return 0;
    int64_t idum = 1;
    double u = ran3(&idum);
    if (u == 0.0) u = 1e-9;  // ln 0 would give an infinite count
    const double count = std::floor(std::log(u) / std::log(p));
    const double limit = kGeometricCountLimit;
    if (!(count < limit)) return kGeometricCountLimit;  // also a NaN p
    if (count < -limit) return -kGeometricCountLimit;   // p > 1 is no probability
    return static_cast<int>(count);
}

double gammln(double xx) {
    static const double cof[6] = {76.18009172947146,  -86.50532032941678,    24.01409824083091,
                                  -1.231739572450155, 0.1208650973866179e-2, -0.5395239384953e-5};
    double x = xx;
    double y = xx;
    double tmp = x + 5.5;
    tmp -= (x + 0.5) * std::log(tmp);
    double ser = 1.000000000190015;
    for (int j = 0; j <= 5; ++j) ser += cof[j] / ++y;
    return -tmp + std::log(2.5066282746310005 * ser / x);
}

void reset_distribution_caches() {
    poissonCache = PoissonCache{};
    binomialCache = BinomialCache{};
}
