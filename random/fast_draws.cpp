// The fast samplers. Each is exact: inversion (a search through the cumulative
// probabilities) where the expected count is small, and Hormann's transformed
// rejection with squeeze where it is large (PTRS for Poisson, BTRS for
// binomial), whose acceptance test compares with the probability mass computed
// to double precision at any size: near the binomial's mode as a product of
// neighbouring ratios, elsewhere in logs from Stirling's error term and the
// deviance form, so that no large terms cancel. Only portable arithmetic
// decides a draw, so the draws are the same on 32-bit and 64-bit builds.

#include "random/fast_draws.h"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "random/poisson_lanes.h"
#include "random/portable_math.h"

namespace fast_draws {

__thread Stream stream = {{0x9e3779b97f4a7c15ull, 0xbf58476d1ce4e5b9ull, 0x94d049bb133111ebull, 1}};
// Until seed(): distinct non-zero states (the last words 1 to 8).
__thread LaneStreams laneStreams = {{{0x9e3779b97f4a7c15ull, 0x9e3779b97f4a7c15ull,
                                      0x9e3779b97f4a7c15ull, 0x9e3779b97f4a7c15ull,
                                      0x9e3779b97f4a7c15ull, 0x9e3779b97f4a7c15ull,
                                      0x9e3779b97f4a7c15ull, 0x9e3779b97f4a7c15ull},
                                     {0, 0, 0, 0, 0, 0, 0, 0},
                                     {0, 0, 0, 0, 0, 0, 0, 0},
                                     {1, 2, 3, 4, 5, 6, 7, 8}}};
#ifdef VASTRID2_COUNT_RANDOM_DRAWS
__thread uint64_t drawCount = 0;
#endif

namespace {

uint64_t runSeed = 0;

// One splitmix64 output for the state x (Steele, Lea & Flood 2014).
uint64_t splitmix(uint64_t x) {
    uint64_t z = x + 0x9e3779b97f4a7c15ull;
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
    return z ^ (z >> 31);
}

// The four words of a state from one seed (never all zero).
void expandSeed(uint64_t seedValue, uint64_t (&words)[4]) {
    uint64_t x = seedValue;
    for (uint64_t& word : words) {
        word = splitmix(x);
        x += 0x9e3779b97f4a7c15ull;
    }
    if ((words[0] | words[1] | words[2] | words[3]) == 0) words[0] = 1;
}

void seedStream(uint64_t seedValue) { expandSeed(seedValue, stream.s); }

}  // namespace

void seed(uint64_t seedValue) {
    runSeed = seedValue;
    seedStream(seedValue);
    for (int lane = 0; lane < kLanes; ++lane) {
        uint64_t words[4];
        expandSeed(partSeed(seedValue, kLaneStreamsPart, static_cast<uint64_t>(lane)), words);
        for (int w = 0; w < 4; ++w) laneStreams.s[w][lane] = words[w];
    }
}

uint64_t partSeed(uint64_t seedOfRun, uint64_t first, uint64_t second) {
    return splitmix(splitmix(splitmix(seedOfRun) ^ first) ^ second);
}

void seedPart(uint64_t first, uint64_t second) {
    seedStream(partSeed(runSeed, first, second));
}

void multiplyWidePortable(uint64_t a, uint64_t b, uint64_t& high, uint64_t& low) {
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

uint64_t belowRejecting(uint64_t n, uint64_t high, uint64_t low) {
    // Products whose low half falls below 2^64 mod n are redrawn, so that every
    // value has the same number of accepted products.
    const uint64_t threshold = (0 - n) % n;
    while (low < threshold) multiplyWide(next64(), n, high, low);
    return high;
}

namespace {

// A stream's state copied into locals for a run of draws within one function,
// and stored back after them: the same numbers as drawing in place, but the
// compiler keeps the state in registers, where stores through other pointers
// would otherwise send it through memory between draws (a chain of
// store-to-load latencies from each draw to the next). Nothing else may draw
// from that stream in between. Home gives word(i), the state's word i where
// the stream lives.
template <class Home>
class CopiedStream {
  public:
    explicit CopiedStream(Home home) : home_(home) { load(); }
    void load() {
        for (int i = 0; i < 4; ++i) s_[i] = home_.word(i);
    }
    void store() {
        for (int i = 0; i < 4; ++i) home_.word(i) = s_[i];
#ifdef VASTRID2_COUNT_RANDOM_DRAWS
        drawCount += drawn_;
        drawn_ = 0;
#endif
    }
    double uniform() {
#ifdef VASTRID2_COUNT_RANDOM_DRAWS
        ++drawn_;
#endif
        return unitInterval(advance(s_));
    }

  private:
    Home home_;
    uint64_t s_[4];
#ifdef VASTRID2_COUNT_RANDOM_DRAWS
    uint64_t drawn_ = 0;
#endif
};

// The thread's main stream, in locals.
struct MainStreamHome {
    uint64_t& word(int i) const { return stream.s[i]; }
};
class LocalStream : public CopiedStream<MainStreamHome> {
  public:
    LocalStream() : CopiedStream(MainStreamHome{}) {}
};

// The main stream drawn in place (for samplers written once for any stream).
struct MainStream {
    double uniform() { return fast_draws::uniform(); }
};

// One lane's stream of laneStreams, in locals.
struct LaneStreamHome {
    int lane;
    uint64_t& word(int i) const { return laneStreams.s[i][lane]; }
};
class LaneStream : public CopiedStream<LaneStreamHome> {
  public:
    explicit LaneStream(int lane) : CopiedStream(LaneStreamHome{lane}) {}
};

using portable_math::deviance;
using portable_math::kHalfLog2Pi;
using portable_math::stirlingError;

// Above this mean (or binomial n) the spacing of doubles near a draw nears 1; a
// draw is then the sum of two draws of half the mean or n (exact: counts add).
constexpr double kLargestDirectMean = 4503599627370496.0;  // 2^52
// Means beyond this are drawn as this one (results must fit an int64).
constexpr double kLargestMean = 4611686018427387904.0;  // 2^62

// 1 / k for the steps of the inversions and of BTRS's products: a product
// where a division would lengthen every step's dependency chain (the result
// differs from the quotient by at most one rounding).
struct Reciprocals {
    static constexpr int kCount = 1024;
    double value[kCount];
    constexpr Reciprocals() : value() {
        for (int k = 1; k < kCount; ++k) value[k] = 1.0 / k;
    }
};
constexpr Reciprocals kReciprocals{};

inline double reciprocal(int64_t k) {
    return k < Reciprocals::kCount ? kReciprocals.value[k] : 1.0 / static_cast<double>(k);
}

// The probability of 0 of the inversions, for recent parameters: a small
// direct-mapped table keyed by the parameters' bits. The models draw with the
// same few split probabilities and often the same counts again and again, and
// this value costs a logarithm and an exponential. A value is the same whether
// it comes from the table or is computed afresh.
class ZeroMassMemo {
  public:
    template <class Compute>
    double of(uint64_t first, uint64_t second, Compute compute) {
        const uint64_t mixed = (first ^ (second * 0x100000001b3ull)) * 0x9e3779b97f4a7c15ull;
        Entry& entry = entries_[mixed >> (64 - kIndexBits)];
        if (!entry.used || entry.first != first || entry.second != second) {
            entry.first = first;
            entry.second = second;
            entry.used = true;
            entry.value = compute();
        }
        return entry.value;
    }

  private:
    static constexpr int kIndexBits = 10;
    struct Entry {
        uint64_t first = 0, second = 0;
        bool used = false;
        double value = 0.0;
    };
    Entry entries_[1 << kIndexBits];
};

thread_local ZeroMassMemo binomialZeroMass;

inline uint64_t bitsOf(double x) {
    uint64_t bits;
    std::memcpy(&bits, &x, sizeof bits);
    return bits;
}

// Poisson draws of integer means 1 .. kLargestTableMean by inversion through a
// table of the cumulative probabilities, entered by a guide table (Chen & Asau
// 1974): the guide's cell of the uniform names the smallest count that can
// answer, so a draw takes a step or two. A mean's fractional part adds a draw
// of that smaller mean (counts of independent draws add): the events of a
// unit-mean draw, each kept with that probability (a thinned Poisson count is
// a Poisson count). No logarithm or exponential per draw.
constexpr int kLargestTableMean = 128;

class PoissonTables {
  public:
    PoissonTables() {
        // Mean 0 (for the vector lanes): a guide whose cells answer 0 whole.
        guide_.assign(kGuideCells, kWholeCell);
        for (int mean = 1; mean <= kLargestTableMean; ++mean) build(mean);
        cumulative_.resize((kLargestTableMean + 1) * kCumulativeStride, -1.0);
        guide_.push_back(0);  // a 32-bit read of the last entry stays inside
        for (int j = 0; j < 256; ++j) {
            expSteps_[j] = portable_math::exp(static_cast<double>(j) / 256.0);
        }
    }

    // Poisson(mean) for an integer mean in 1 .. kLargestTableMean.
    int64_t draw(int mean) const {
        MainStream main;
        return draw(mean, main);
    }
    template <class Source>
    int64_t draw(int mean, Source& source) const {
        for (;;) {
            const double u = source.uniform();
            const int64_t k = answer(mean, u, entryOf(mean, u));
            if (k >= 0) return k;
        }
    }

    // The guide entry of the uniform u for an integer mean (the one read that
    // may miss the cache; answer needs it).
    uint16_t entryOf(int mean, double u) const {
        const Table& table = tables_[mean];
        // guideCells is a power of two: the product and the floor are exact.
        return guide_[table.guideFrom +
                      static_cast<size_t>(u * static_cast<double>(table.guideCells))];
    }

    // e^f for 0 <= f < 1: a table of e^(j/256) times the Taylor polynomial of
    // the rest r < 1/256 (its first omitted term, r^6 / 720, is below 5e-18),
    // summed in pairs of terms (shorter chains of dependent operations).
    double expOf(double f) const {
        const int j = static_cast<int>(f * 256.0);                    // f < 1: j <= 255
        const double r = f - static_cast<double>(j) * (1.0 / 256.0);  // exact
        const double r2 = r * r;
        const double polynomial = (1.0 + r) + r2 * ((1.0 / 2.0 + r * (1.0 / 6.0)) +
                                                    r2 * (1.0 / 24.0 + r * (1.0 / 120.0)));
        return expSteps_[j] * polynomial;
    }

    // The count whose cumulative probability first exceeds u, or -1 when the
    // rounded total never reaches u (chance about 1e-16: draw again).
    int64_t answer(int mean, double u, uint16_t entry) const {
        int64_t k = entry & kCountBits;
        const Table& table = tables_[mean];
        // Without a branch where the cell holds no upper end of a count's
        // cumulative probability (bounds that no uniform reaches) or one (then
        // its count and the next: every count the table has but the last, after
        // which lies the marker -1, which sends the search below).
        static constexpr double kNoBounds[2] = {2.0, 2.0};
        const double* const bounds =
            (entry & kWholeCell) != 0 ? kNoBounds : &cumulative_[table.cumulativeFrom + k];
        if (u < bounds[1]) return k + (u >= bounds[0] ? 1 : 0);
        const double* const cumulative = &cumulative_[table.cumulativeFrom];
        while (k <= table.last && u >= cumulative[k]) ++k;
        if (k <= table.last) return k;
        // Past the table (about 1e-40 of the mass, or the rounding of its total).
        double mass = table.lastMass, total = cumulative[table.last];
        for (;;) {
            mass *= static_cast<double>(mean) * reciprocal(k);
            if (mass == 0.0) return -1;
            total += mass;
            if (u < total) return k;
            ++k;
        }
    }

    // The tables as poissonParts reads them (see PoissonTableView).
    PoissonTableView view() const {
        return {guide_.data(), cumulative_.data(), expSteps_};
    }

  private:
    // A guide entry: the smallest count that can answer, and a flag when every
    // uniform of the cell answers with it (the cell lies below its cumulative
    // probability), so that most draws read nothing else.
    static constexpr uint16_t kWholeCell = 0x8000u;
    static constexpr uint16_t kCountBits = 0x7fffu;

    struct Table {
        size_t cumulativeFrom = 0, guideFrom = 0;
        int64_t last = 0;        // the table's largest count
        int64_t guideCells = 0;  // a power of two
        double lastMass = 0.0;   // P(last)
    };

    void build(int mean) {
        const double m = static_cast<double>(mean);
        Table& table = tables_[mean];
        table.last = mean + static_cast<int64_t>(14.0 * std::sqrt(m)) + 20;
        cumulative_.resize(static_cast<size_t>(mean) * kCumulativeStride, -1.0);
        table.cumulativeFrom = cumulative_.size();
        double total = 0.0, mass = 0.0;
        for (int64_t k = 0; k <= table.last; ++k) {
            const double kDouble = static_cast<double>(k);
            // ln P(k) to double precision (Stirling's error and the deviance).
            const double logMass = k == 0 ? -m
                                          : -deviance(kDouble, m) - kHalfLog2Pi -
                                                0.5 * portable_math::log(kDouble) -
                                                stirlingError(kDouble);
            mass = portable_math::exp(logMass);
            total += mass;
            cumulative_.push_back(total);
        }
        table.lastMass = mass;
        cumulative_.push_back(-1.0);  // after the last count: see answer
        // kGuideCells cells for every mean, at least two a count: most cells
        // lie within one count. (One cell a count read the cumulative
        // probabilities more often, four missed the cache more often: both
        // measured slower in model 3.) The guide and the cumulative
        // probabilities of a mean lie at fixed strides, where the vector
        // lanes find them without a lookup.
        table.guideCells = kGuideCells;
        table.guideFrom = guide_.size();
        const double* const cumulative = &cumulative_[table.cumulativeFrom];
        int64_t k = 0;
        for (int64_t j = 0; j < table.guideCells; ++j) {
            // The smallest count whose cumulative probability exceeds j / cells.
            const double from = static_cast<double>(j) / static_cast<double>(table.guideCells);
            while (k < table.last && !(cumulative[k] > from)) ++k;
            const double to = static_cast<double>(j + 1) / static_cast<double>(table.guideCells);
            const bool whole = cumulative[k] > from && cumulative[k] >= to;
            guide_.push_back(static_cast<uint16_t>(k | (whole ? kWholeCell : 0)));
        }
    }

    // The largest table's last count: 128 + 14 sqrt(128) + 20, sqrt(128) < 11.32.
    static_assert(2 * (kLargestTableMean + static_cast<int>(14.0 * 11.32) + 21) <= kGuideCells &&
                      kLargestTableMean + static_cast<int>(14.0 * 11.32) + 22 <= kCumulativeStride,
                  "every table's counts within its strides");
    Table tables_[kLargestTableMean + 1];
    double expSteps_[256];
    std::vector<double> cumulative_;
    std::vector<uint16_t> guide_;
};

// The tables and their view (built once, before any draw reads them).
struct TablesAndView {
    PoissonTables tables;
    PoissonTableView view;
    TablesAndView() : view(tables.view()) {}
};

const TablesAndView& tablesAndView() {
    static const TablesAndView built;
    return built;
}

const PoissonTables& poissonTables() { return tablesAndView().tables; }

// Poisson(fraction), 0 <= fraction < 1: a unit-mean count thinned. The first
// two events' uniforms are drawn whether or not the events occur (fewer
// unpredictable branches; the kept count is the same law).
template <class Source>
inline int64_t poissonBelowOne(const PoissonTables& tables, double fraction, Source& source) {
    const int64_t events = tables.draw(1, source);
    const bool first = source.uniform() < fraction;
    const bool second = source.uniform() < fraction;
    int64_t kept = (events >= 1 && first ? 1 : 0) + (events >= 2 && second ? 1 : 0);
    for (int64_t i = 2; i < events; ++i) kept += source.uniform() < fraction ? 1 : 0;
    return kept;
}

// Poisson(fraction), 0 < fraction < 1, by inversion of the uniform u, its
// cumulative probabilities e^-f (1 + f + ... + f^k / k!) compared as
// u e^f against the sums 1 + f + ... + f^k / k! (these need not wait for e^f):
// those of 0 to 3 without a branch (they hold all but at most 1.9 % of the
// mass), further counts one by one. A u beyond the rounded total (chance
// about 1e-16) is drawn again.
template <class Source>
inline int64_t poissonOfFraction(const PoissonTables& tables, double fraction, double u,
                                 Source& source) {
    const double one = fraction;
    const double two = fraction * (fraction * 0.5);
    const double three = two * (fraction * (1.0 / 3.0));
    const double upToOne = 1.0 + one, upToTwo = upToOne + two, upToThree = upToTwo + three;
    const double scale = tables.expOf(fraction);
    for (;;) {
        const double scaled = u * scale;
        if (scaled < upToThree) {
            return static_cast<int64_t>(scaled >= 1.0) + static_cast<int64_t>(scaled >= upToOne) +
                   static_cast<int64_t>(scaled >= upToTwo);
        }
        double term = three, total = upToThree;
        for (int64_t k = 4;; ++k) {
            term *= fraction * reciprocal(k);
            const double next = total + term;
            if (next == total) break;  // the sum no longer grows
            total = next;
            if (scaled < total) return k;
        }
        u = source.uniform();
    }
}

// PTRS (Hormann 1993), for means above the tables. ln P(k) is -deviance(k, mean) -
// ln(2 pi k) / 2 - stirlingError(k), accurate at any size.
struct RejectionConstants {
    double b, squeezeLimit;
};

inline RejectionConstants rejectionConstants(double mean) {
    const double b = 0.931 + 2.53 * std::sqrt(mean);
    return {b, 0.9277 - 3.6224 / (b - 2.0)};
}

// The constants of the integer means up to kLargestTabledMean (model 3's
// populations), the same values: a square root and a division less a draw.
constexpr int kLargestTabledMean = 1023;

class RejectionTable {
  public:
    RejectionTable() {
        for (int mean = 0; mean <= kLargestTabledMean; ++mean) {
            constants_[mean] = rejectionConstants(static_cast<double>(mean));
        }
    }
    const RejectionConstants& of(int mean) const { return constants_[mean]; }

  private:
    RejectionConstants constants_[kLargestTabledMean + 1];
};

const RejectionTable& rejectionTable() {
    static const RejectionTable table;
    return table;
}

// The acceptance test of a candidate k >= 1 outside the squeeze, x <= e^-(D + S)
// with x = hat sqrt(2 pi k), D = deviance(k, m) = m h(t), t = (k - m) / m,
// h(t) = (1 + t) ln(1 + t) - t, and S = stirlingError(k), decided from bounds
// that need neither logarithm nor series where they suffice: 1 accept, -1
// reject, 0 undecided (then the test in full). For -1/2 < t <= 1 the series
// h(t) = t^2/2 - t^3/6 + t^4/12 - t^5/20 + ..., with s = t^2/2 - t^3/6 + t^4/12,
// gives s - t^5/20 <= h(t) <= s for t >= 0 (alternating, falling terms) and
// s <= h(t) <= s + |t|^5/10 for t < 0 (every term positive, those from t^5
// at most |t|^5 / (20 (1 + t))), and 0 <= S <= 1/(12 k) <= 1/(6 m) as k > m/2.
// With z = y/8 >= 0, the Taylor polynomials of e^-z ending in -z^5/120 and of
// e^z ending in z^4/24 bound p(z)^8 <= e^-y <= 1 / q(z)^8.
// A margin of 1e-9 keeps every verdict that of the full test (whose rounding
// is near 1e-15): the same draws, fewer logarithms.
inline int boundedAcceptance(double x, double k, double m) {
    const double t = (k - m) / m;
    if (!(t > -0.5 && t <= 1.0)) return 0;
    const double t2 = t * t;
    const double s = t2 * (0.5 - t * (1.0 / 6.0 - t * (1.0 / 12.0)));
    const double fifth = (t2 * t2) * t;
    const double hLow = t >= 0.0 ? s - fifth * (1.0 / 20.0) : s;
    const double hHigh = t >= 0.0 ? s : s - fifth * (1.0 / 10.0);
    const double zLow = (m * hLow) * 0.125;
    const double zHigh = (m * hHigh + (1.0 / 6.0) / m) * 0.125;
    // p at the largest exponent: a lower bound of e^-y.
    const double z = zHigh;
    const double p =
        1.0 - z * (1.0 - z * (0.5 - z * (1.0 / 6.0 - z * (1.0 / 24.0 - z * (1.0 / 120.0)))));
    if (p > 0.0) {
        const double p2 = p * p, p4 = p2 * p2;
        if (x <= (p4 * p4) * (1.0 - 1e-9)) return 1;
    }
    // q at the smallest: e^-y <= 1 / q^8.
    const double w = zLow;
    const double q = 1.0 + w * (1.0 + w * (0.5 + w * (1.0 / 6.0 + w * (1.0 / 24.0))));
    const double q2 = q * q, q4 = q2 * q2;
    if (x * (q4 * q4) >= 1.0 + 1e-9) return -1;
    return 0;
}

// 2 pi's square root.
constexpr double kSqrt2Pi = 2.5066282746310002;

// One PTRS candidate from the uniforms uDrawn (as drawn, on [0, 1)) and v: its
// count, or -1 when it is rejected.
template <bool kBounded = true>
inline int64_t poissonCandidate(double mean, const RejectionConstants& constants, double uDrawn,
                                double v) {
    const double b = constants.b;
    const double a = -0.059 + 0.02483 * b;
    const double u = uDrawn - 0.5;
    const double us = 0.5 - (u < 0 ? -u : u);
    const double inverseUs = 1.0 / us;  // one division for both uses
    const double t = (2.0 * a * inverseUs + b) * u + mean + 0.43;
    // No mass below 0, none worth a thought past 2^62 (and the count fits).
    if (!(t >= 0.0) || t > kLargestMean) return -1;
    const int64_t k = static_cast<int64_t>(t);  // the floor, as t >= 0
    if (us >= 0.07 && v <= constants.squeezeLimit) return k;
    if (us < 0.013 && v > us) return -1;
    // 1 / alpha here: most draws end in the squeeze without it.
    const double inverseAlpha = 1.1239 + 1.1328 / (b - 3.4);
    const double hat = v * inverseAlpha / (a * inverseUs * inverseUs + b);
    if (k == 0) return portable_math::log(hat) <= -mean ? 0 : -1;
    // ln hat <= ln P(k), with the -ln(k) / 2 of ln P(k) moved to the left as
    // sqrt(k): one logarithm instead of two.
    const double kDouble = static_cast<double>(k);
    if (kBounded) {
        const int verdict = boundedAcceptance(hat * std::sqrt(kDouble) * kSqrt2Pi, kDouble, mean);
        if (verdict != 0) return verdict > 0 ? k : -1;
    }
    if (portable_math::log(hat * std::sqrt(kDouble)) <=
        -deviance(kDouble, mean) - kHalfLog2Pi - stirlingError(kDouble)) {
        return k;
    }
    return -1;
}

template <class Source>
inline int64_t poissonTransformedRejection(double mean, const RejectionConstants& constants,
                                           Source& source) {
    for (;;) {
        const double uDrawn = source.uniform();
        const double v = source.uniform();
        const int64_t k = poissonCandidate(mean, constants, uDrawn, v);
        if (k >= 0) return k;
    }
}

inline RejectionConstants rejectionConstantsOf(double mean) {
    const int whole = mean <= kLargestTabledMean ? static_cast<int>(mean) : 0;
    return whole == mean ? rejectionTable().of(whole) : rejectionConstants(mean);
}

int64_t poissonTransformedRejection(double mean) {
    const RejectionConstants constants = rejectionConstantsOf(mean);
    LocalStream local;
    const int64_t k = poissonTransformedRejection(mean, constants, local);
    local.store();
    return k;
}

// Binomial(n, p), p <= 1/2, by inversion from 0 (n p < 10).
int64_t binomialInversion(int64_t n, double p) {
    const double nDouble = static_cast<double>(n);
    const double p0 = binomialZeroMass.of(bitsOf(p), static_cast<uint64_t>(n), [&] {
        return portable_math::exp(nDouble * portable_math::log1p(-p));
    });
    const double odds = p / (1.0 - p);
    for (;;) {
        double u = uniform();
        double f = p0;
        for (int64_t k = 0;;) {
            if (u < f) return k;
            u -= f;
            if (k == n) break;
            ++k;
            f *= odds * (static_cast<double>(n - k + 1) * reciprocal(k));
            if (f == 0.0) break;
        }
    }
}

// ln P(k) of Binomial(n, p), 0 <= k <= n, to double precision at any size.
inline double binomialLogMass(double k, double n, double p, double q) {
    if (k == 0.0) return n * portable_math::log1p(-p);
    if (k == n) return n * portable_math::log(p);
    const double nk = n - k;
    return stirlingError(n) - stirlingError(k) - stirlingError(nk) - deviance(k, n * p) -
           deviance(nk, n * q) + 0.5 * portable_math::log(n / (k * nk)) - kHalfLog2Pi;
}

// Candidates this close to the mode are judged by a product of ratios.
constexpr int64_t kProductSpan = 24;

// BTRS (Hormann 1993), for p <= 1/2 and n p >= 10.
int64_t binomialTransformedRejection(int64_t n, double p) {
    const double nDouble = static_cast<double>(n);
    const double q = 1.0 - p;
    const double spq = std::sqrt(nDouble * p * q);
    const double b = 1.15 + 2.53 * spq;
    const double a = -0.0873 + 0.0248 * b + 0.01 * p;
    const double c = nDouble * p + 0.5;
    const double inverseB = 1.0 / b;
    const double squeezeLimit = 0.92 - 4.2 * inverseB;
    const double alpha = (2.83 + 5.1 * inverseB) * spq;
    const int64_t modeCount = static_cast<int64_t>((nDouble + 1.0) * p);  // the floor
    const double mode = static_cast<double>(modeCount);
    const double odds = p / q;
    // The mode's log mass only when a candidate far from the mode leaves the
    // squeeze (most draws never need it).
    double logModeMass = 0.0;
    bool modeKnown = false;
    for (;;) {
        const double u = uniform() - 0.5;
        const double v = uniform();
        const double us = 0.5 - (u < 0 ? -u : u);
        const double inverseUs = 1.0 / us;  // one division for both uses
        const double t = (2.0 * a * inverseUs + b) * u + c;
        if (!(t >= 0.0) || t >= nDouble + 1.0) continue;
        const int64_t k = static_cast<int64_t>(t);  // the floor, as t >= 0
        if (us >= 0.07 && v <= squeezeLimit) return k;
        const double hat = v * alpha / (a * inverseUs * inverseUs + b);
        if (k - modeCount <= kProductSpan && modeCount - k <= kProductSpan) {
            // Near the mode, P(k) / P(mode) as the product of the ratios of
            // neighbouring probabilities: no logarithm, a few roundings.
            double product = 1.0;
            const int64_t from = k > modeCount ? modeCount : k;
            const int64_t to = k > modeCount ? k : modeCount;
            for (int64_t i = from + 1; i <= to; ++i) {
                product *= odds * (static_cast<double>(n - i + 1) * reciprocal(i));
            }
            if (k >= modeCount ? hat <= product : hat * product <= 1.0) return k;
            continue;
        }
        if (!modeKnown) {
            logModeMass = binomialLogMass(mode, nDouble, p, q);
            modeKnown = true;
        }
        if (portable_math::log(hat) <=
            binomialLogMass(static_cast<double>(k), nDouble, p, q) - logModeMass) {
            return k;
        }
    }
}

#ifdef VASTRID2_POISSON_STAND_IN
// Measurement builds only (CMakeLists.txt): not the Poisson law.
constexpr int kStandIn = VASTRID2_POISSON_STAND_IN;
#else
constexpr int kStandIn = 0;
#endif

[[maybe_unused]] inline int64_t standInOf(double mean) {
    return static_cast<int64_t>((mean < kLargestMean ? mean : kLargestMean) + uniform());
}

}  // namespace

int64_t poisson(double mean) {
    if (!(mean > 0.0)) return 0;
    if constexpr ((kStandIn & 1) != 0) return standInOf(mean);
    if (mean < kPoissonRejectionFrom) {
        const PoissonTables& tables = poissonTables();
        const int whole = static_cast<int>(mean);
        const double fraction = mean - static_cast<double>(whole);  // exact
        const int64_t count = whole > 0 ? tables.draw(whole) : 0;
        MainStream main;
        return fraction > 0.0 ? count + poissonBelowOne(tables, fraction, main) : count;
    }
    if (mean <= kLargestDirectMean) return poissonTransformedRejection(mean);
    if (mean > kLargestMean) mean = kLargestMean;
    const double half = 0.5 * mean;
    return poisson(half) + poisson(mean - half);
}

namespace {

// poisson's draw from another stream.
template <class Source>
int64_t poissonFrom(double mean, Source& source) {
    if (!(mean > 0.0)) return 0;
    if (mean < kPoissonRejectionFrom) {
        const PoissonTables& tables = poissonTables();
        const int whole = static_cast<int>(mean);
        const double fraction = mean - static_cast<double>(whole);  // exact
        const int64_t count = whole > 0 ? tables.draw(whole, source) : 0;
        return fraction > 0.0 ? count + poissonBelowOne(tables, fraction, source) : count;
    }
    if (mean <= kLargestDirectMean) {
        return poissonTransformedRejection(mean, rejectionConstantsOf(mean), source);
    }
    if (mean > kLargestMean) mean = kLargestMean;
    const double half = 0.5 * mean;
    return poissonFrom(half, source) + poissonFrom(mean - half, source);
}

}  // namespace

int64_t poissonOnLane(double mean, int lane) {
    if constexpr ((kStandIn & 1) != 0) return mean > 0.0 ? standInOf(mean) : 0;
    LaneStream source(lane);
    const int64_t k = poissonFrom(mean, source);
    source.store();
    return k;
}

int64_t poissonCandidateVerdict(double mean, double uDrawn, double v, bool bounded) {
    const RejectionConstants constants = rejectionConstantsOf(mean);
    return bounded ? poissonCandidate<true>(mean, constants, uDrawn, v)
                   : poissonCandidate<false>(mean, constants, uDrawn, v);
}

int64_t poissonOnLaneFrom(double mean, int lane, double uDrawn, double v) {
    const RejectionConstants constants = rejectionConstantsOf(mean);
    const int64_t k = poissonCandidate(mean, constants, uDrawn, v);
    if (k >= 0) return k;
    LaneStream source(lane);
    const int64_t next = poissonTransformedRejection(mean, constants, source);
    source.store();
    return next;
}

const PoissonTableView& poissonTableView() { return tablesAndView().view; }

int64_t poissonPartOnLaneFrom(double mean, int lane, double u, double v) {
    if (!(mean > 0.0)) return 0;
    if (mean < kPoissonRejectionFrom) {
        // The rare further uniforms (past a table's rounded total) from the lane.
        struct LaneOnDemand {
            int lane;
            double uniform() {
                LaneStream source(lane);
                const double x = source.uniform();
                source.store();
                return x;
            }
        } further{lane};
        const PoissonTables& tables = poissonTables();
        const int whole = static_cast<int>(mean);
        const double fraction = mean - static_cast<double>(whole);  // exact
        int64_t count = 0;
        if (whole > 0) {
            count = tables.answer(whole, u, tables.entryOf(whole, u));
            if (count < 0) count = tables.draw(whole, further);
        }
        if (fraction > 0.0) count += poissonOfFraction(tables, fraction, v, further);
        return count;
    }
    if (mean <= kLargestDirectMean) return poissonOnLaneFrom(mean, lane, u, v);
    return poissonOnLane(mean, lane);
}

void poissonPartsOnLane(const double (&means)[kParts], int64_t (&counts)[kParts], int lane) {
    if constexpr ((kStandIn & 2) != 0) {
        for (int c = 0; c < kParts; ++c) counts[c] = means[c] > 0.0 ? standInOf(means[c]) : 0;
        return;
    }
    double u[kParts], v[kParts];
    LaneStream source(lane);
    for (int c = 0; c < kParts; ++c) {
        if (!(means[c] > 0.0)) continue;
        u[c] = source.uniform();
        v[c] = source.uniform();
    }
    source.store();
    for (int c = 0; c < kParts; ++c) {
        counts[c] = means[c] > 0.0 ? poissonPartOnLaneFrom(means[c], lane, u[c], v[c]) : 0;
    }
}

int64_t binomial(int64_t n, double p) {
    if (n <= 0 || !(p > 0.0)) return 0;
    if (p >= 1.0) return n;
    if (static_cast<double>(n) > kLargestDirectMean) {  // counts of two halves add
        const int64_t half = n / 2;
        return binomial(half, p) + binomial(n - half, p);
    }
    const bool complement = p > 0.5;
    const double smaller = complement ? 1.0 - p : p;
    const int64_t k = static_cast<double>(n) * smaller < kBinomialRejectionFrom
                          ? binomialInversion(n, smaller)
                          : binomialTransformedRejection(n, smaller);
    return complement ? n - k : k;
}

int64_t geometric(double p, int64_t limit) {
    if (!(p >= 1e-10) || p >= 1.0) return 0;
    // Callers draw with one probability many times in a row.
    static thread_local double lastP = 0.5;
    static thread_local double lastInverseLogP = 1.0 / portable_math::log(0.5);
    if (p != lastP) {
        lastP = p;
        lastInverseLogP = 1.0 / portable_math::log(p);
    }
    const double u = 1.0 - uniform();                          // (0, 1]
    const double k = portable_math::log(u) * lastInverseLogP;  // >= 0
    return k >= static_cast<double>(limit) ? limit : static_cast<int64_t>(k);
}

}  // namespace fast_draws
