/*
 * Tests the single-precision samplers poidev, bnldev, geometric and gammln. They check exact
 * results and exact uniform counts on edge parameters, that parameter caches change no draw, that
 * draws match a plain transcription bit for bit, and that draws fit the exact probabilities by
 * chi-square. Every sampler draws from the one ran3 stream. seedStream rewinds that stream,
 * skipDraws and uniformsConsumedBy walk along it, and reset_distribution_caches clears the cached
 * values. A comparison only holds when both of its runs start from the same seed and the same
 * cache state.
 */
#include "random/distributions.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <ostream>
#include <string>
#include <vector>

#include "random/ran3.h"
#include "support/param_names.h"

namespace {

// Every comparison reseeds with this value on both sides, so the two runs see the same uniforms.
constexpr int64_t kSeed = -20260611;

// Restarts the shared stream from seed. The local idum is discarded and later calls continue with
// a positive idum, so the stream's position is held inside ran3 itself.
void seedStream(int64_t seed) {
    int64_t idum = seed;
    ran3(&idum);
}

// Advances the shared stream by count draws. A positive idum continues the stream rather than
// restarting it.
void skipDraws(int count) {
    int64_t idum = 1;
    for (int i = 0; i < count; ++i) ran3(&idum);
}

// Number of uniforms the call takes from the main stream: find where the draw
// that follows it sits in a fresh copy of the stream.
int uniformsConsumedBy(const std::function<void()>& call) {
    seedStream(kSeed);
    call();
    // Positive idum, so this reads the draw right after the call instead of reseeding.
    int64_t idum = 1;
    const double next = ran3(&idum);
    seedStream(kSeed);
    // Replays from the seed and returns the first index whose value equals that draw. For example,
    // a call taking 3 uniforms leaves draw 3 next, so the loop returns 3. A return of -1 means no
    // match within 100000 draws.
    for (int consumed = 0; consumed < 100000; ++consumed) {
        if (ran3(&idum) == next) return consumed;
    }
    return -1;
}

class DistributionTest : public ::testing::Test {
  protected:
    // Each fixture test starts with empty caches and the stream at kSeed, so results do not depend
    // on the order the tests run in.
    void SetUp() override {
        reset_distribution_caches();
        seedStream(kSeed);
    }
};

// ---- Edge cases: exact results and the uniforms they take ----

struct EdgeCase {
    std::string name;
    std::function<double()> draw;
    double result;
    // Exact number of ran3 draws the call must take, as measured by uniformsConsumedBy.
    int uniforms;
};

class DistributionEdgeTest : public ::testing::TestWithParam<EdgeCase> {};

TEST_P(DistributionEdgeTest, GivesResultAndTakesUniforms) {
    const EdgeCase& c = GetParam();
    // This parameterised suite has no fixture, so it clears the caches itself; uniformsConsumedBy
    // does the seeding.
    reset_distribution_caches();
    // -1 differs from every expected result, so a draw that never ran is caught.
    double result = -1.0;
    EXPECT_EQ(uniformsConsumedBy([&] { result = c.draw(); }), c.uniforms);
    EXPECT_EQ(result, c.result);
}

// Shared idum for poidev and the plain Poisson forms. It is positive, so ran3 continues the
// stream.
int64_t callerIdum = 1;

// With n below 25 each trial takes one uniform, so p = 1 and n = 24 takes 24. From n = 25 a
// certain outcome takes just one. A Poisson mean of 0 stops on its first uniform, because the
// stopping bound is exp(0) = 1. Geometric with p of 0, 1e-11 or 1 draws nothing.
INSTANTIATE_TEST_SUITE_P(
    Edges, DistributionEdgeTest,
    ::testing::Values(
        EdgeCase{"PoissonZero", [] { return poidev(0.0f, &callerIdum); }, 0.0, 1},
        EdgeCase{"BinomialNoTrialsLowP", [] { return bnldev(0.3f, 0); }, 0.0, 0},
        EdgeCase{"BinomialNoTrialsHighP", [] { return bnldev(0.7f, 0); }, 0.0, 0},
        EdgeCase{"BinomialCertainFewTrials", [] { return bnldev(1.0f, 24); }, 24.0, 24},
        EdgeCase{"BinomialCertainManyTrials", [] { return bnldev(1.0f, 25); }, 25.0, 1},
        EdgeCase{"BinomialCertainHugeN", [] { return bnldev(1.0f, 1000000); }, 1e6, 1},
        EdgeCase{"BinomialImpossibleManyTrials", [] { return bnldev(0.0f, 1000); }, 0.0, 1},
        EdgeCase{"GeometricOne", [] { return geometric(1.0); }, 0.0, 0},
        EdgeCase{"GeometricTiny", [] { return geometric(1e-11); }, 0.0, 0},
        EdgeCase{"GeometricZero", [] { return geometric(0.0); }, 0.0, 0}),
    [](const ::testing::TestParamInfo<EdgeCase>& paramInfo) { return paramInfo.param.name; });

// The product method takes one uniform per counted event plus one to stop. For example, 5 skipped
// draws followed by a count of 3 gives 5 + 3 + 1 = 9.
TEST_F(DistributionTest, SmallMeanPoissonTakesCountPlusOneUniforms) {
    for (int i = 0; i < 300; ++i) {
        float result = 0.0f;
        const int consumed = uniformsConsumedBy([&] {
            skipDraws(i);  // vary the position in the stream
            result = poidev(3.5f, &callerIdum);
        });
        ASSERT_EQ(consumed, i + static_cast<int>(result) + 1) << "position " << i;
    }
}

TEST_F(DistributionTest, FewTrialBinomialAndGeometricTakeFixedUniforms) {
    // Below 25 trials bnldev takes exactly n uniforms whatever p is; geometric(0.5) takes one.
    EXPECT_EQ(uniformsConsumedBy([] { bnldev(0.4f, 17); }), 17);
    EXPECT_EQ(uniformsConsumedBy([] { bnldev(0.9f, 3); }), 3);
    EXPECT_EQ(uniformsConsumedBy([] { geometric(0.5); }), 1);
}

// A uniform that rounds to 1.0f in single precision never falls below g = 1, so
// the waiting-time loop alone would count a success that cannot happen.
TEST_F(DistributionTest, CertainBinomialCountsSurviveAUniformThatRoundsToOne) {
    const int64_t seed = -1972885;
    const int position = 8;  // of the draw near 1 in this seed's sequence (first is 0)
    seedStream(seed);
    // seedStream already took draw 0, so skipping position - 1 leaves draw 8 as the next one.
    skipDraws(position - 1);
    int64_t idum = 1;
    // Guards the premise: if this seed stops producing a draw that rounds to 1.0f, the test would
    // prove nothing.
    ASSERT_EQ(static_cast<float>(ran3(&idum)), 1.0f);
    // All three counts are at or above 25 trials, where p = 1 takes a single uniform.
    for (const int n : {25, 30, 1000}) {
        seedStream(seed);
        skipDraws(position - 1);
        EXPECT_EQ(bnldev(1.0f, n), static_cast<float>(n)) << n;
        seedStream(seed);
        skipDraws(position - 1);
        // p = 0 on the same uniform must give 0, the mirror image of the p = 1 case.
        EXPECT_EQ(bnldev(0.0f, n), 0.0f) << n;
    }
}

TEST_F(DistributionTest, GeometricOnAZeroUniformGivesTheLargestBoundedCount) {
    const int64_t seed = -13941135;
    const int position = 33;  // of an exact 0 in this seed's sequence (first is 0)
    const struct {
        double p;
        int count;
    } cases[] = {
        {0.5, 29},                             // floor(ln 1e-9 / ln 0.5)
        {0.9, 196},                            // floor(ln 1e-9 / ln 0.9)
        {1.0 - 1e-9, kGeometricCountLimit},    // quotient ~2e10, clamped
        {std::nan(""), kGeometricCountLimit},  // no undefined conversion
        {1.0 + 1e-12, -kGeometricCountLimit},  // p > 1: negative, clamped
    };
    // Same skip arithmetic as above: the next draw is the exact zero at position 33.
    seedStream(seed);
    skipDraws(position - 1);
    int64_t idum = 1;
    // An exact 0.0 is required, because the expected counts assume the largest count the sampler
    // can give.
    ASSERT_EQ(ran3(&idum), 0.0);
    for (const auto& c : cases) {
        seedStream(seed);
        skipDraws(position - 1);
        // For example, with p = 0.9: ln 1e-9 is about -20.72 and ln 0.9 is about -0.1054, giving a
        // quotient of 196.7 and so 196.
        EXPECT_EQ(geometric(c.p), c.count) << c.p;
    }
}

TEST(Gammln, MatchesLogGammaToTheSeriesAccuracy) {
    for (const double x : {0.25, 0.5, 1.0, 1.5, 2.0, 3.0, 7.5, 12.0, 101.0, 1e4, 1e6}) {
        const double exact = std::lgamma(x);
        // The tolerance is relative above magnitude 1 and absolute below it; lgamma(1) and
        // lgamma(2) are 0.
        EXPECT_NEAR(gammln(x), exact, 2e-10 * std::max(1.0, std::fabs(exact))) << x;
    }
}

// ---- Caches: alternating parameters give what fresh caches give ----

TEST_F(DistributionTest, PoissonCacheFollowsAlternatingMeans) {
    // Repeated, alternating and zero means mix cache hits with misses.
    const float means[] = {3.5f, 30.0f, 30.0f, 3.5f, 14.0f, 0.0f, 14.0f, 100.0f, 3.5f, 12.0f};
    std::vector<float> cached;
    for (int round = 0; round < 50; ++round) {
        for (float m : means) cached.push_back(poidev(m, &callerIdum));
    }
    // Reseeding makes the fresh run see the same uniforms as the cached run.
    seedStream(kSeed);
    std::vector<float> fresh;
    for (int round = 0; round < 50; ++round) {
        for (float m : means) {
            // Clearing before every draw forces each value to be computed afresh.
            reset_distribution_caches();
            fresh.push_back(poidev(m, &callerIdum));
        }
    }
    EXPECT_EQ(cached, fresh);
}

TEST_F(DistributionTest, BinomialCacheFollowsAlternatingTrialsAndProbabilities) {
    const struct {
        float p;
        int n;
    } params[] = {{0.3f, 100}, {0.3f, 200}, {0.4f, 200}, {0.4f, 100}, {0.7f, 100},
                  {0.3f, 10},  {0.01f, 50}, {0.3f, 100}, {0.5f, 25},  {0.05f, 40}};
    std::vector<float> cached;
    for (int round = 0; round < 50; ++round) {
        for (const auto& q : params) cached.push_back(bnldev(q.p, q.n));
    }
    // Same reseed-then-clear pattern as the Poisson cache test; the parameters vary p and n
    // separately and together.
    seedStream(kSeed);
    std::vector<float> fresh;
    for (int round = 0; round < 50; ++round) {
        for (const auto& q : params) {
            reset_distribution_caches();
            fresh.push_back(bnldev(q.p, q.n));
        }
    }
    EXPECT_EQ(cached, fresh);
}

// ---- The Poisson and binomial methods against a plain transcription ----
// The library looks up ln Gamma of whole numbers and the values derived from a
// mean or a probability once computed; these plain forms compute everything
// at every call. Both must draw the same counts, also beyond the ln Gamma
// table (means and trial counts above 65536).

float plainPoissonByRejection(float xm, int64_t* idum) {
    // Draws a candidate sq * tan(pi * u) + xm, redrawing while it is negative, then floors it. The
    // candidate is accepted when a second uniform does not exceed t. Each intermediate is rounded
    // to float.
    const float sq = static_cast<float>(std::sqrt(2.0 * xm));
    const float alxm = static_cast<float>(std::log(static_cast<double>(xm)));
    const float g = static_cast<float>(xm * alxm - gammln(xm + 1.0));
    float em;
    float t;
    do {
        float y;
        do {
            y = static_cast<float>(std::tan(3.141592654 * ran3(idum)));
            em = sq * y + xm;
        } while (em < 0.0f);
        em = static_cast<float>(std::floor(static_cast<double>(em)));
        t = static_cast<float>(0.9 * (1.0 + y * y) * std::exp(em * alxm - gammln(em + 1.0) - g));
    } while (ran3(idum) > t);
    return em;
}

float plainPoissonByMultiplication(float xm, int64_t* idum) {
    const float g = static_cast<float>(std::exp(-static_cast<double>(xm)));
    float em = -1.0f;
    float t = 1.0f;
    do {
        em += 1.0f;
        t = static_cast<float>(t * ran3(idum));
    } while (t > g);
    return em;
}

float plainBinomialByRejection(float pp, int n) {
    // A positive idum continues the shared stream, just as bnldev must.
    int64_t idum = 1;
    // Folds p to at most 0.5. For example, 0.7f becomes 0.3, and the count is mirrored as n - em
    // at the return.
    const float p = static_cast<float>(pp <= 0.5f ? static_cast<double>(pp) : 1.0 - pp);
    const float am = static_cast<float>(n) * p;
    const float en = static_cast<float>(n);
    const float oldg = static_cast<float>(gammln(en + 1.0));
    const float pc = static_cast<float>(1.0 - p);
    const float plog = static_cast<float>(std::log(static_cast<double>(p)));
    const float pclog = static_cast<float>(std::log(static_cast<double>(pc)));
    const float sq = static_cast<float>(std::sqrt(2.0 * am * pc));
    float em;
    float t;
    do {
        float y;
        do {
            const float angle = static_cast<float>(3.141592654 * ran3(&idum));
            y = static_cast<float>(std::tan(static_cast<double>(angle)));
            em = sq * y + am;
        } while (em < 0.0f || em >= (en + 1.0));
        em = static_cast<float>(std::floor(static_cast<double>(em)));
        t = static_cast<float>(1.2 * sq * (1.0 + y * y) *
                               std::exp(oldg - gammln(em + 1.0) - gammln(en - em + 1.0) +
                                        em * plog + (en - em) * pclog));
    } while (ran3(&idum) > t);
    return p != pp ? static_cast<float>(n) - em : em;
}

// Means 70000.5 and 200000 and 300000 trials go past the 65536 table. Both loops call in the same
// order, so each plain form sees exactly the uniforms the library call saw.
TEST_F(DistributionTest, DrawsMatchAPlainTranscription) {
    const float means[] = {12.0f, 30.0f, 517.25f, 4000.0f, 70000.5f, 200000.0f};
    const float smallMeans[] = {0.3f, 2.0f, 7.25f, 11.9f};
    const struct {
        float p;
        int n;
    } trials[] = {{0.3f, 100}, {0.7f, 1000}, {0.5f, 60000}, {0.25f, 300000}, {0.04f, 5000}};
    std::vector<float> library;
    for (int round = 0; round < 200; ++round) {
        for (float m : means) library.push_back(poidev(m, &callerIdum));
        for (float m : smallMeans) library.push_back(poidev(m, &callerIdum));
        for (const auto& q : trials) library.push_back(bnldev(q.p, q.n));
    }
    seedStream(kSeed);
    std::vector<float> plain;
    for (int round = 0; round < 200; ++round) {
        for (float m : means) plain.push_back(plainPoissonByRejection(m, &callerIdum));
        for (float m : smallMeans) plain.push_back(plainPoissonByMultiplication(m, &callerIdum));
        for (const auto& q : trials) plain.push_back(plainBinomialByRejection(q.p, q.n));
    }
    EXPECT_EQ(library, plain);
}

// ---- Goodness of fit against the exact probabilities ----

constexpr int kDraws = 200000;

// Upper 5e-5 point of chi-square (Wilson-Hilferty): about 0.001 over the ~20
// fits below, and deterministic since the stream is seeded.
double chiSquareCritical(int df) {
    // Wilson-Hilferty approximation. For example, at df = 10: a = 0.0222, so the base is 1 -
    // 0.0222 + 3.8906 * 0.149 = 1.558, and the critical value is 10 * 1.558^3, about 37.8.
    const double z = 3.8906;
    const double a = 2.0 / (9.0 * df);
    return df * std::pow(1.0 - a + z * std::sqrt(a), 3.0);
}

// counts[k] for k < pmf.size(), counts.back() = draws at or above pmf.size();
// adjacent cells are pooled until each expects at least 5 draws.
void expectFits(const std::vector<double>& pmf, const std::vector<int64_t>& counts,
                const std::string& what) {
    std::vector<double> expected;
    std::vector<double> observed;
    // Probability not covered by pmf; it goes with counts.back() into the last cell.
    double tail = 1.0;
    double e = 0.0;
    double o = 0.0;
    for (std::size_t k = 0; k < pmf.size(); ++k) {
        tail -= pmf[k];
        e += pmf[k] * kDraws;
        o += static_cast<double>(counts[k]);
        if (e >= 5.0) {
            expected.push_back(e);
            observed.push_back(o);
            e = 0.0;
            o = 0.0;
        }
    }
    // Clamped because rounding can drive the remaining tail slightly below zero.
    e += std::max(tail, 0.0) * kDraws;
    o += static_cast<double>(counts.back());
    // A short final pool is merged into the previous cell, unless it is the only cell.
    if (e >= 5.0 || expected.empty()) {
        expected.push_back(e);
        observed.push_back(o);
    } else {
        expected.back() += e;
        observed.back() += o;
    }
    double chiSquare = 0.0;
    for (std::size_t i = 0; i < expected.size(); ++i) {
        const double d = observed[i] - expected[i];
        chiSquare += d * d / expected[i];
    }
    // One degree is lost because the cell totals are fixed at kDraws.
    const int df = static_cast<int>(expected.size()) - 1;
    ASSERT_GE(df, 1) << what;
    EXPECT_LT(chiSquare, chiSquareCritical(df)) << what << ", " << df << " degrees of freedom";
}

// Tallies integer draws 0 .. support-1, the rest in the last cell; a draw that is
// negative or not an integer fails at once.
std::vector<int64_t> tally(const std::function<double()>& draw, std::size_t support,
                           double maximum) {
    std::vector<int64_t> counts(support + 1, 0);
    for (int i = 0; i < kDraws; ++i) {
        const double x = draw();
        // Written negated so that NaN fails too.
        if (!(x >= 0.0 && x <= maximum && x == std::floor(x))) {
            ADD_FAILURE() << "draw " << x << " outside 0.." << maximum;
            return counts;
        }
        // Values from support upward share the overflow cell.
        ++counts[x < static_cast<double>(support) ? static_cast<std::size_t>(x) : support];
    }
    return counts;
}

class PoissonFitTest : public ::testing::TestWithParam<float> {};

TEST_P(PoissonFitTest, MatchesPoissonProbabilities) {
    const double mean = GetParam();
    reset_distribution_caches();
    seedStream(kSeed);
    // Covers the mean plus 12 standard deviations plus 20. For example, mean 150 gives 150 + 147 +
    // 20 = 317 cells.
    const std::size_t support = static_cast<std::size_t>(mean + 12.0 * std::sqrt(mean) + 20.0);
    std::vector<double> pmf(support);
    for (std::size_t k = 0; k < support; ++k) {
        const double kd = static_cast<double>(k);
        // Computed in logs so that mean^k / k! does not overflow.
        pmf[k] = std::exp(kd * std::log(mean) - mean - std::lgamma(kd + 1.0));
    }
    int64_t idum = 1;
    // The pmf's mean is this same float widened, so the expected and drawn laws share one mean.
    const float m = GetParam();
    expectFits(pmf,
               tally([&] { return static_cast<double>(poidev(m, &idum)); }, support,
                     std::numeric_limits<double>::max()),
               "Poisson mean " + std::to_string(mean));
}

// Below 12 the product of uniforms, from 12 on the rejection method.
INSTANTIATE_TEST_SUITE_P(Means, PoissonFitTest,
                         ::testing::Values(0.5f, 3.7f, 11.9f, 12.0f, 25.3f, 150.0f, 1000.0f),
                         [](const ::testing::TestParamInfo<float>& testCase) {
                             return "Mean" + test_support::numberName(testCase.param);
                         });

struct BinomialParam {
    float p;
    int n;
};

// Lets gtest print the parameters readably in failure messages.
void PrintTo(const BinomialParam& param, std::ostream* out) {
    *out << "p=" << param.p << " n=" << param.n;
}

class BinomialFitTest : public ::testing::TestWithParam<BinomialParam> {};

TEST_P(BinomialFitTest, MatchesBinomialProbabilities) {
    const BinomialParam param = GetParam();
    const double p = param.p;
    const int n = param.n;
    reset_distribution_caches();
    seedStream(kSeed);
    // The pmf spans all n + 1 outcomes, so the overflow cell stays empty, and passing n as the
    // maximum fails any draw above n.
    std::vector<double> pmf(static_cast<std::size_t>(n) + 1);
    for (int k = 0; k <= n; ++k) {
        pmf[static_cast<std::size_t>(k)] =
            std::exp(std::lgamma(n + 1.0) - std::lgamma(k + 1.0) - std::lgamma(n - k + 1.0) +
                     k * std::log(p) + (n - k) * std::log1p(-p));
    }
    expectFits(pmf, tally([&] { return static_cast<double>(bnldev(param.p, n)); }, pmf.size(), n),
               "Binomial p " + std::to_string(p) + " n " + std::to_string(n));
}

INSTANTIATE_TEST_SUITE_P(Branches, BinomialFitTest,
                         ::testing::Values(BinomialParam{0.3f, 10},      // few trials
                                           BinomialParam{0.8f, 20},      // few, complemented
                                           BinomialParam{0.01f, 60},     // mean below 1
                                           BinomialParam{0.99f, 80},     // below 1, complemented
                                           BinomialParam{0.5f, 25},      // rejection, smallest n
                                           BinomialParam{0.02f, 100},    // rejection, mean 2
                                           BinomialParam{0.4f, 50},      // rejection
                                           BinomialParam{0.75f, 1000}),  // rejection, complemented
                         [](const ::testing::TestParamInfo<BinomialParam>& testCase) {
                             return "P" + test_support::numberName(testCase.param.p) + "N" +
                                    std::to_string(testCase.param.n);
                         });

class GeometricFitTest : public ::testing::TestWithParam<double> {};

TEST_P(GeometricFitTest, MatchesGeometricProbabilities) {
    const double p = GetParam();
    seedStream(kSeed);
    // P(count = k) = p^k (1 - p): k continuations, then a stop.
    const std::size_t support = static_cast<std::size_t>(std::log(1e-7) / std::log(p)) + 1;
    std::vector<double> pmf(support);
    for (std::size_t k = 0; k < support; ++k) {
        pmf[k] = std::pow(p, static_cast<double>(k)) * (1.0 - p);
    }
    expectFits(
        pmf,
        tally([&] { return static_cast<double>(geometric(p)); }, support, kGeometricCountLimit),
        "geometric p " + std::to_string(p));
}

INSTANTIATE_TEST_SUITE_P(Probabilities, GeometricFitTest,
                         ::testing::Values(1e-3, 0.3, 0.5, 0.9, 0.99),
                         [](const ::testing::TestParamInfo<double>& testCase) {
                             return "P" + test_support::numberName(testCase.param);
                         });

}  // namespace
