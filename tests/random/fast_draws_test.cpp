#include "random/fast_draws.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "random/poisson_lanes.h"
#include "random/portable_math.h"
#include "support/chi_square.h"
#include "support/sampler_grid.h"

namespace {

using test_support::SamplerPoint;

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr int64_t kNoLimit = std::numeric_limits<int64_t>::max();

// ---- The generator ----

TEST(FastDrawsGenerator, Xoshiro256PlusPlusAndSplitMix64GiveTheReferenceOutputs) {
    // Expected values from an independent re-implementation of the two algorithms.
    fast_draws::stream = {{1, 2, 3, 4}};
    const uint64_t fromFixedState[] = {0x2800001ull,          0x3800067ull,
                                       0xcc00003800067ull,    0xcc201994400b2ull,
                                       0x8012a2019ac433cdull, 0x8a69978acdee33baull};
    for (uint64_t expected : fromFixedState) EXPECT_EQ(fast_draws::next64(), expected);

    fast_draws::seed(20260611);
    const uint64_t seededState[] = {0xce3c77d2b6e7aaaull, 0xcd7a5b0b39f0c6ceull,
                                    0xa009dc63a6f66270ull, 0xb7d11aff8b16bf8full};
    for (int i = 0; i < 4; ++i) EXPECT_EQ(fast_draws::stream.s[i], seededState[i]);
    const uint64_t fromSeed[] = {0x4b3f0a1a4850d51bull, 0x65c969d6bd2abc45ull,
                                 0xa91accfcdcaf48a2ull, 0x9e6bf709ecaeeeb1ull};
    for (uint64_t expected : fromSeed) EXPECT_EQ(fast_draws::next64(), expected);
}

// A part's seed is splitmix64 of the run's seed and its two numbers in turn
// (reference values from an independent implementation); seeding a part keeps
// the run's seed, so the same part gets the same stream again.
TEST(FastDrawsGenerator, EachPartOfARunHasAStreamOfItsOwn) {
    EXPECT_EQ(fast_draws::partSeed(20260611, 3, 5), 0xee0a5983fec6c620ull);
    EXPECT_EQ(fast_draws::partSeed(20260611, 5, 3), 0xfaf50e249de81766ull);
    fast_draws::seed(20260611);
    fast_draws::seedPart(3, 5);
    const fast_draws::Stream first = fast_draws::stream;
    for (int i = 0; i < 10; ++i) fast_draws::next64();
    fast_draws::seedPart(5, 3);
    fast_draws::seedPart(3, 5);
    EXPECT_EQ(std::memcmp(&first, &fast_draws::stream, sizeof first), 0);
    fast_draws::seed(0xee0a5983fec6c620ull);
    EXPECT_EQ(std::memcmp(&first, &fast_draws::stream, sizeof first), 0);
}

TEST(FastDrawsGenerator, ASeedRepeatsItsDrawsAndOtherSeedsGiveOthers) {
    auto drawsFrom = [](uint64_t seed) {
        fast_draws::seed(seed);
        std::vector<double> draws;
        for (int i = 0; i < 50; ++i) {
            draws.push_back(fast_draws::uniform());
            draws.push_back(static_cast<double>(fast_draws::poisson(250.0)));
            draws.push_back(static_cast<double>(fast_draws::binomial(60, 0.3)));
        }
        return draws;
    };
    EXPECT_EQ(drawsFrom(7), drawsFrom(7));
    EXPECT_NE(drawsFrom(7), drawsFrom(8));
    EXPECT_NE(drawsFrom(0), drawsFrom(1));
}

TEST(FastDrawsGenerator, UniformsLieInTheHalfOpenUnitInterval) {
    fast_draws::stream = {{0, 0, 0, 1}};  // a state whose early outputs are tiny
    for (int i = 0; i < 100000; ++i) {
        const double u = fast_draws::uniform();
        ASSERT_GE(u, 0.0);
        ASSERT_LT(u, 1.0);
    }
}

// ---- Bounded integers ----

TEST(FastDrawsBelow, NeverReachesItsBoundAndZeroIsZero) {
    fast_draws::seed(11);
    const uint64_t bounds[] = {1,
                               2,
                               3,
                               7,
                               1000,
                               (uint64_t{1} << 32) + 1,
                               (uint64_t{1} << 63) + 1,
                               std::numeric_limits<uint64_t>::max()};
    for (uint64_t n : bounds) {
        for (int i = 0; i < 20000; ++i) ASSERT_LT(fast_draws::below(n), n) << n;
    }
    const fast_draws::Stream before = fast_draws::stream;
    EXPECT_EQ(fast_draws::below(0), 0u);
    EXPECT_EQ(std::memcmp(&before, &fast_draws::stream, sizeof before), 0) << "below(0) drew";
}

TEST(FastDrawsBelow, HasNoBiasWhereOneProductInThreeWouldFavourAValue) {
    // For n = 3/4 of 2^64 the plain high half of x n gives multiples of 3 twice
    // the chance of other values (two products each); the rejection step removes that.
    const uint64_t n = (uint64_t{3} << 62);
    fast_draws::seed(12);
    const int draws = 60000;
    int multiplesOfThree = 0;
    for (int i = 0; i < draws; ++i) multiplesOfThree += fast_draws::below(n) % 3 == 0;
    EXPECT_NEAR(multiplesOfThree / static_cast<double>(draws), 1.0 / 3.0, 0.01);

    // and small bounds are uniform
    test_support::DiscreteLaw six{0, std::vector<double>(6, 1.0 / 6.0), 0, 5};
    test_support::ChiSquareCounter counter(six);
    for (int i = 0; i < draws; ++i) counter.add(static_cast<int64_t>(fast_draws::below(6)));
    EXPECT_GT(counter.fit().pValue, 1e-4);
}

TEST(FastDrawsBelow, WideProductEqualsItsPortableTwin) {
    fast_draws::seed(13);
    for (int i = 0; i < 100000; ++i) {
        const uint64_t a = fast_draws::next64(),
                       b = i % 7 == 0 ? ~uint64_t{0} : fast_draws::next64();
        uint64_t high, low, plainHigh, plainLow;
        fast_draws::multiplyWide(a, b, high, low);
        fast_draws::multiplyWidePortable(a, b, plainHigh, plainLow);
        ASSERT_EQ(high, plainHigh);
        ASSERT_EQ(low, plainLow);
    }
}

TEST(FastDrawsInversion, RecentParametersGiveTheDrawsOfAFreshComputation) {
    // The inversions keep the probability of 0 of recent parameters: draws with
    // parameters never seen before (computed) and the same again (kept) agree.
    auto drawsWithNewParameters = [] {
        fast_draws::seed(61);
        std::vector<int64_t> draws;
        for (int i = 0; i < 200; ++i) {
            draws.push_back(fast_draws::poisson(3.0 + 1e-3 * i));
            draws.push_back(fast_draws::binomial(5000 + i, 0.001));
        }
        return draws;
    };
    const std::vector<int64_t> computed = drawsWithNewParameters();
    EXPECT_EQ(drawsWithNewParameters(), computed);
}

// ---- Edge cases: exact results, and no draw where none is needed ----

struct EdgeCase {
    std::string name;
    std::function<int64_t()> draw;
    int64_t result;
    bool draws;
};

TEST(FastDrawsEdgeCases, DegenerateParametersGiveTheirOnlyValue) {
    const EdgeCase cases[] = {
        {"poisson(0)", [] { return fast_draws::poisson(0.0); }, 0, false},
        {"poisson(-3)", [] { return fast_draws::poisson(-3.0); }, 0, false},
        {"poisson(NaN)", [] { return fast_draws::poisson(kNaN); }, 0, false},
        {"poisson(-inf)", [] { return fast_draws::poisson(-kInf); }, 0, false},
        {"binomial(0, 0.5)", [] { return fast_draws::binomial(0, 0.5); }, 0, false},
        {"binomial(-4, 0.5)", [] { return fast_draws::binomial(-4, 0.5); }, 0, false},
        {"binomial(50, 0)", [] { return fast_draws::binomial(50, 0.0); }, 0, false},
        {"binomial(50, -0.2)", [] { return fast_draws::binomial(50, -0.2); }, 0, false},
        {"binomial(50, NaN)", [] { return fast_draws::binomial(50, kNaN); }, 0, false},
        {"binomial(50, 1)", [] { return fast_draws::binomial(50, 1.0); }, 50, false},
        {"binomial(50, 1.5)", [] { return fast_draws::binomial(50, 1.5); }, 50, false},
        {"binomial(1e9, 1)", [] { return fast_draws::binomial(1000000000, 1.0); }, 1000000000,
         false},
        {"geometric(0)", [] { return fast_draws::geometric(0.0, kNoLimit); }, 0, false},
        {"geometric(9e-11)", [] { return fast_draws::geometric(9e-11, kNoLimit); }, 0, false},
        {"geometric(1)", [] { return fast_draws::geometric(1.0, kNoLimit); }, 0, false},
        {"geometric(2)", [] { return fast_draws::geometric(2.0, kNoLimit); }, 0, false},
        {"geometric(NaN)", [] { return fast_draws::geometric(kNaN, kNoLimit); }, 0, false},
        {"geometric(1 - 1e-15, limit 5)", [] { return fast_draws::geometric(1.0 - 1e-15, 5); }, 5,
         true},
        {"geometric(0.5, limit 0)", [] { return fast_draws::geometric(0.5, 0); }, 0, true},
        {"below(1)", [] { return static_cast<int64_t>(fast_draws::below(1)); }, 0, true},
    };
    for (const EdgeCase& c : cases) {
        fast_draws::seed(21);
        const fast_draws::Stream before = fast_draws::stream;
        EXPECT_EQ(c.draw(), c.result) << c.name;
        EXPECT_EQ(std::memcmp(&before, &fast_draws::stream, sizeof before) != 0, c.draws)
            << c.name << (c.draws ? " drew nothing" : " drew");
    }
}

TEST(FastDrawsEdgeCases, HugeMeansAndSizesKeepTheirMeanAndVariance) {
    struct Moments {
        std::string name;
        std::function<int64_t()> draw;
        double mean, variance;
    };
    const Moments cases[] = {
        {"poisson(1e12)", [] { return fast_draws::poisson(1e12); }, 1e12, 1e12},
        {"poisson(1e16), drawn in halves", [] { return fast_draws::poisson(1e16); }, 1e16, 1e16},
        {"poisson(inf), drawn as 2^62", [] { return fast_draws::poisson(kInf); }, 0x1p62, 0x1p62},
        {"binomial(4e18, 0.5)", [] { return fast_draws::binomial(4000000000000000000, 0.5); }, 2e18,
         1e18},
    };
    fast_draws::seed(22);
    for (const Moments& c : cases) {
        const int draws = 400;
        double sum = 0.0, sumSquares = 0.0;
        for (int i = 0; i < draws; ++i) {
            const double z = (static_cast<double>(c.draw()) - c.mean) / std::sqrt(c.variance);
            sum += z;
            sumSquares += z * z;
        }
        // standardised: mean 0 (sd 0.05 here), variance 1 (sd about 0.07)
        EXPECT_NEAR(sum / draws, 0.0, 0.25) << c.name;
        EXPECT_NEAR(sumSquares / draws, 1.0, 0.35) << c.name;
    }
}

// ---- The portable arithmetic the samplers decide with ----

int64_t unitsInLastPlace(double a, double b) {
    if (a == b) return 0;
    int64_t x, y;
    std::memcpy(&x, &a, sizeof x);
    std::memcpy(&y, &b, sizeof y);
    if ((x < 0) != (y < 0)) return std::numeric_limits<int64_t>::max();
    return x > y ? x - y : y - x;
}

TEST(PortableMath, AgreesWithTheLibraryToTheLastPlaceOrTwo) {
    struct Range {
        std::string name;
        double (*ours)(double);
        double (*library)(double);
        double low, high;
        bool logSpaced;
        int64_t tolerance;
    };
    const Range ranges[] = {
        {"log of 1e-320 .. 1e308", portable_math::log, std::log, -736.0, 709.0, true, 1},
        {"log near 1", portable_math::log, std::log, 0.999, 1.001, false, 1},
        {"exp of -745 .. 709", portable_math::exp, std::exp, -745.0, 709.7, false, 1},
        {"exp near 0", portable_math::exp, std::exp, -1e-3, 1e-3, false, 1},
        {"log1p of -0.9 .. 1", portable_math::log1p, std::log1p, -0.9, 1.0, false, 2},
        {"log1p of tiny", portable_math::log1p, std::log1p, -1e-9, 1e-9, false, 2},
    };
    fast_draws::seed(31);
    for (const Range& r : ranges) {
        for (int i = 0; i < 200000; ++i) {
            const double t = r.low + (r.high - r.low) * fast_draws::uniform();
            const double x = r.logSpaced ? std::exp(t) : t;
            ASSERT_LE(unitsInLastPlace(r.ours(x), r.library(x)), r.tolerance)
                << r.name << " at x = " << x;
        }
    }
    const double specialLogs[] = {0.0, -0.0, -1.0, kInf, kNaN, 4.9e-324, 1.0, 2.0};
    for (double x : specialLogs) {
        const double ours = portable_math::log(x), library = std::log(x);
        EXPECT_TRUE(ours == library || (std::isnan(ours) && std::isnan(library))) << "log " << x;
    }
    const double specialExps[] = {-kInf, -800.0, 710.0, kInf, 0.0};
    for (double x : specialExps) EXPECT_EQ(portable_math::exp(x), std::exp(x)) << "exp " << x;
    EXPECT_TRUE(std::isnan(portable_math::exp(kNaN)));
}

TEST(PortableMath, StirlingErrorAndDevianceMatchHighPrecisionValues) {
    // Computed with 50-digit arithmetic.
    const double stirling[][2] = {{1.0, 0.08106146679532726},     {15.0, 0.005554733551962801},
                                  {16.0, 0.0052076559196096404},  {35.0, 0.002380887608234112},
                                  {36.0, 0.002314755290514684},   {80.0, 0.0010416612415616192},
                                  {81.0, 0.0010288013577107774},  {500.0, 0.00016666664444446984},
                                  {501.0, 0.0001663339765799327}, {1e6, 8.333333333333056e-08},
                                  {1e12, 8.333333333333334e-14}};
    for (const auto& c : stirling) {
        // absolute: the error term is added to log masses of order one or more
        EXPECT_NEAR(portable_math::stirlingError(c[0]), c[1], 1.5e-16) << "k = " << c[0];
    }
    const double deviance[][3] = {{0.0, 3.5, 3.5},
                                  {1.0, 10.0, 6.697414907005954},
                                  {90.0, 100.0, 0.5175535907956329},
                                  {100.0, 100.0, 0.0},
                                  {101.0, 100.0, 0.004983416169976367},
                                  {109.0, 100.0, 0.39336889027470423},
                                  {111.0, 100.0, 0.5839617009909472},
                                  {1000001000000.0, 1e12, 0.4999998333334167},
                                  {5e8, 1e9, 153426409.72002736},
                                  {3.0, 1e-09, 62.465634377843564}};
    for (const auto& c : deviance) {
        EXPECT_NEAR(portable_math::deviance(c[0], c[1]), c[2], 1e-13 * c[2])
            << "x = " << c[0] << ", m = " << c[1];
    }
}

// ---- The chi-square machinery itself ----

TEST(ChiSquareSupport, UpperIncompleteGammaMatchesReferenceValues) {
    // Q(a, x) from an independent statistics library.
    const double cases[][3] = {{0.5, 0.1, 0.6547208460185768},
                               {0.5, 3.0, 0.014305878435429641},
                               {1, 1, 0.36787944117144245},
                               {2.5, 0.5, 0.9625657732472964},
                               {5, 12, 0.007600390681066992},
                               {50, 40, 0.9296649333406051},
                               {50, 80, 0.0001307839765914092},
                               {1000, 1100, 0.0010593232539299773},
                               {20000, 20500, 0.00022502803564234105},
                               {3, 1e-08, 1.0}};
    for (const auto& c : cases) {
        EXPECT_NEAR(test_support::regularizedUpperGamma(c[0], c[1]), c[2], 1e-9 * c[2])
            << "a = " << c[0] << ", x = " << c[1];
    }
}

TEST(ChiSquareSupport, RejectsASamplerOffByLittle) {
    // The test has the power to see a Poisson mean off by 1 % at the unit
    // tests' number of draws, and a sampler cut off in its upper tail.
    const test_support::DiscreteLaw law = test_support::poissonLaw(100.0);
    auto pValueOf = [&law](const std::function<int64_t()>& draw) {
        test_support::ChiSquareCounter counter(law);
        fast_draws::seed(41);
        for (int i = 0; i < 40000; ++i) counter.add(draw());
        return counter.fit().pValue;
    };
    EXPECT_GT(pValueOf([] { return fast_draws::poisson(100.0); }), 1e-3);
    EXPECT_LT(pValueOf([] { return fast_draws::poisson(101.0); }), 1e-6);
    EXPECT_LT(pValueOf([] { return std::min<int64_t>(fast_draws::poisson(100.0), 118); }), 1e-6);
}

// ---- Every sampler against its exact law, over the grid ----

constexpr int64_t kDrawsPerPoint = 100000;

class FastDrawsFit : public ::testing::TestWithParam<size_t> {};

TEST_P(FastDrawsFit, MatchesTheExactLaw) {
    static const std::vector<SamplerPoint> grid = test_support::samplerGrid();
    const SamplerPoint& point = grid[GetParam()];
    const test_support::GoodnessOfFit fit =
        test_support::fitGridPoint(point, 1000 + GetParam(), kDrawsPerPoint);
    const double threshold = 0.001 / static_cast<double>(grid.size());  // Bonferroni
    EXPECT_EQ(fit.outsideSupport, 0) << point.name;
    EXPECT_GT(fit.pValue, threshold) << point.name << ": chi-square " << fit.statistic << " on "
                                     << fit.degreesOfFreedom << " degrees of freedom";
}

INSTANTIATE_TEST_SUITE_P(Grid, FastDrawsFit,
                         ::testing::Range<size_t>(0, test_support::samplerGrid().size()),
                         [](const ::testing::TestParamInfo<size_t>& point) {
                             return test_support::samplerGrid()[point.param].name;
                         });

// ---- The transformed rejection's bounds ----

// The bounds that decide most candidates outside the squeeze give the verdict
// of the full test (logarithm, deviance, Stirling's error) on every candidate:
// the means of model 3's populations and beyond, uniforms over the whole square
// and crowded where the bounds nearly meet the test.
TEST(FastDrawsPoissonRejection, BoundedVerdictsAreThoseOfTheFullTest) {
    fast_draws::seed(4242);
    int64_t decidedOutsideSqueeze = 0;
    for (double mean : {129.0, 130.5, 200.0, 517.0, 1023.0, 4000.0, 1e5, 3e7}) {
        for (int i = 0; i < 200000; ++i) {
            const double u = fast_draws::uniform();
            // Every other v near the top, where the squeeze leaves most candidates.
            const double v =
                (i & 1) != 0 ? 0.8 + 0.2 * fast_draws::uniform() : fast_draws::uniform();
            const int64_t full = fast_draws::poissonCandidateVerdict(mean, u, v, false);
            ASSERT_EQ(fast_draws::poissonCandidateVerdict(mean, u, v, true), full)
                << "mean " << mean << " u " << u << " v " << v;
            decidedOutsideSqueeze += full >= 0 ? 1 : 0;
        }
    }
    EXPECT_GT(decidedOutsideSqueeze, 0);
}

// ---- Eight lanes at once ----

// The vector lanes draw the numbers of their one-by-one twin to the last bit,
// and a lane's counts do not depend on the other lanes' means (so a model
// drawing one cell at a time draws what eight at once draw): means of the
// tables, of the vector lanes' range and beyond it, none and not a number.

// Every vector way this processor has: AVX2 (four lanes twice), AVX-512 (eight).
std::vector<fast_draws::LaneVectors> vectorWaysOfThisProcessor() {
    using fast_draws::LaneVectors;
    std::vector<LaneVectors> ways;
    if (fast_draws::bestLaneVectors() != LaneVectors::kOneByOne) ways.push_back(LaneVectors::kAvx2);
    if (fast_draws::bestLaneVectors() == LaneVectors::kAvx512) ways.push_back(LaneVectors::kAvx512);
    return ways;
}

// The eight lane streams' states, after the counts they drew.
void appendLaneStreams(std::vector<int64_t>& counts) {
    for (int w = 0; w < 4; ++w) {
        for (uint64_t word : fast_draws::laneStreams.s[w]) counts.push_back(static_cast<int64_t>(word));
    }
}

TEST(FastDrawsPoissonLanes, VectorLanesDrawTheNumbersOfTheirPlainTwin) {
    using Means = double[fast_draws::kLanes];
    const Means sets[] = {
        {129.0, 316.0, 1000.0, 1023.0, 700.0, 150.0, 500.0, 999.0},
        {0.0, 500.0, 128.0, 42.5, kNaN, 2000.5, 0.3, 1e9},
        {3e9, 1e16, 250.0, 0.0, 0.0, 0.0, 130.0, 1073741824.0},
        {1e-300, -5.0, 400.0, 400.0, 400.0, 129.0, 128.99, 7.0},
    };
    constexpr int kBatches = 4000;
    using fast_draws::LaneVectors;
    auto run = [&](LaneVectors way, int lonelyLane) {
        fast_draws::seed(2026121);
        std::vector<int64_t> counts;
        for (int batch = 0; batch < kBatches; ++batch) {
            Means means;
            for (int j = 0; j < fast_draws::kLanes; ++j) {
                means[j] = sets[batch % 4][j];
                // One lane alone: the others draw nothing.
                if (lonelyLane >= 0 && j != lonelyLane) means[j] = 0.0;
            }
            int64_t drawn[fast_draws::kLanes];
            if (way == LaneVectors::kOneByOne) {
                fast_draws::poissonLanesOneByOne(means, drawn);
            } else {
                fast_draws::poissonLanesBy(way, means, drawn);
            }
            for (int j = 0; j < fast_draws::kLanes; ++j) {
                if (lonelyLane < 0 || j == lonelyLane) counts.push_back(drawn[j]);
            }
        }
        appendLaneStreams(counts);
        return counts;
    };
    const std::vector<int64_t> twin = run(LaneVectors::kOneByOne, -1);
    const std::vector<LaneVectors> ways = vectorWaysOfThisProcessor();
    for (const LaneVectors way : ways) {
        SCOPED_TRACE(way == LaneVectors::kAvx512 ? "AVX-512" : "AVX2");
        EXPECT_EQ(run(way, -1), twin);
        for (int lane : {1, 7}) {
            std::vector<int64_t> alone;
            for (size_t i = static_cast<size_t>(lane); i < kBatches * fast_draws::kLanes;
                 i += fast_draws::kLanes) {
                alone.push_back(twin[i]);
            }
            std::vector<int64_t> drawnAlone = run(way, lane);
            drawnAlone.resize(kBatches);  // the counts, not the states
            EXPECT_EQ(drawnAlone, alone) << "lane " << lane;
        }
    }
    // The lanes and the main stream are streams of their own.
    fast_draws::seed(2026121);
    std::vector<uint64_t> firstOutputs{fast_draws::next64()};
    for (int j = 0; j < fast_draws::kLanes; ++j) {
        uint64_t state[4];
        for (int w = 0; w < 4; ++w) state[w] = fast_draws::laneStreams.s[w][j];
        firstOutputs.push_back(fast_draws::advance(state));
    }
    for (size_t i = 0; i < firstOutputs.size(); ++i) {
        for (size_t j = i + 1; j < firstOutputs.size(); ++j) {
            EXPECT_NE(firstOutputs[i], firstOutputs[j]);
        }
    }
}

// The emigrants' parts of eight cells: the vector lanes draw the numbers of
// their one-by-one twin to the last bit (counts and lane states), and a
// lane's counts do not depend on the other lanes' means. Means of every path:
// none (0, negative, not a number), fractions alone, whole table means, both,
// the tables' last mean and beyond (transformed rejection from the part's
// uniforms), means past 2^52 and infinite; parts of a cell that draw nothing
// between parts that draw.
TEST(FastDrawsPoissonParts, VectorLanesDrawTheNumbersOfTheirPlainTwin) {
    constexpr int kParts = fast_draws::kParts, kLanes = fast_draws::kLanes;
    using Means = double[kParts][kLanes];
    const double pool[] = {0.0,   -3.0,  kNaN,  1e-300, 0.001, 0.37,  0.999, 1.0,
                           2.5,   7.5,   12.0,  42.3,   75.9,  100.0, 127.0, 128.0,
                           128.5, 128.99, 129.0, 300.5, 1000.0, 2e9,  1e17,  kInf};
    constexpr int kPool = sizeof pool / sizeof pool[0];
    constexpr int kBatches = 3000;
    using fast_draws::LaneVectors;
    auto run = [&](LaneVectors way, int lonelyLane) {
        fast_draws::seed(2026122);
        uint64_t pick = 12345;
        std::vector<int64_t> counts;
        for (int batch = 0; batch < kBatches; ++batch) {
            Means means;
            for (int c = 0; c < kParts; ++c) {
                for (int j = 0; j < kLanes; ++j) {
                    pick = pick * 6364136223846793005ull + 1442695040888963407ull;
                    // Mostly model 3's means (1 to 130), the other paths now and then.
                    const int at = static_cast<int>((pick >> 33) % (2 * kPool));
                    means[c][j] =
                        at < kPool ? pool[at] : 1.0 + 129.0 * static_cast<double>(pick >> 11) * 0x1.0p-53;
                    if (lonelyLane >= 0 && j != lonelyLane) means[c][j] = 0.0;
                }
            }
            int64_t drawn[kParts][kLanes];
            if (way == LaneVectors::kOneByOne) {
                fast_draws::poissonPartsOneByOne(means, drawn);
            } else {
                fast_draws::poissonPartsBy(way, means, drawn);
            }
            for (int j = 0; j < kLanes; ++j) {
                if (lonelyLane >= 0 && j != lonelyLane) continue;
                for (int c = 0; c < kParts; ++c) counts.push_back(drawn[c][j]);
            }
        }
        appendLaneStreams(counts);
        return counts;
    };
    const std::vector<int64_t> twin = run(LaneVectors::kOneByOne, -1);
    const std::vector<LaneVectors> ways = vectorWaysOfThisProcessor();
    if (ways.empty()) GTEST_SKIP() << "no AVX2: the parts are drawn one by one";
    for (const LaneVectors way : ways) {
        SCOPED_TRACE(way == LaneVectors::kAvx512 ? "AVX-512" : "AVX2");
        EXPECT_EQ(run(way, -1), twin);
        for (int lane : {0, 5}) {
            std::vector<int64_t> alone;
            for (int batch = 0; batch < kBatches; ++batch) {
                const size_t at = (static_cast<size_t>(batch) * kLanes + lane) * kParts;
                alone.insert(alone.end(), twin.begin() + static_cast<std::ptrdiff_t>(at),
                             twin.begin() + static_cast<std::ptrdiff_t>(at + kParts));
            }
            std::vector<int64_t> drawnAlone = run(way, lane);
            drawnAlone.resize(alone.size());  // the counts, not the states
            EXPECT_EQ(drawnAlone, alone) << "lane " << lane;
        }
    }
}

// ---- The same draws on every platform ----

TEST(FastDrawsChecksum, ManyDrawsOverTheGridGiveTheRecordedChecksum) {
    // A hash of draws from every grid point and of uniforms and bounded
    // integers. It changes only if the draws change: on another word size or
    // compiler (a bug), or by a deliberate change of a sampler (then record the
    // new value and say why).
    uint64_t hash = 14695981039346656037ull;
    auto mix = [&hash](uint64_t value) {
        for (int byte = 0; byte < 8; ++byte) {
            hash ^= (value >> (8 * byte)) & 0xff;
            hash *= 1099511628211ull;
        }
    };
    const std::vector<SamplerPoint> grid = test_support::samplerGrid();
    fast_draws::seed(51);
    for (const SamplerPoint& point : grid) {
        for (int i = 0; i < 300; ++i) mix(static_cast<uint64_t>(point.draw()));
    }
    for (int i = 0; i < 1000; ++i) {
        double u = fast_draws::uniform();
        uint64_t bits;
        std::memcpy(&bits, &u, sizeof bits);
        mix(bits);
        mix(fast_draws::below(1000003));
        mix(static_cast<uint64_t>(fast_draws::poisson(3.0 + 2000.0 * fast_draws::uniform())));
        mix(static_cast<uint64_t>(fast_draws::binomial(10 + i, 0.2 + 0.3 * fast_draws::uniform())));
    }
    // 8229407059834295635: the points of the several-at-once draw left the
    // grid with the draw (12347505013996403000 before, when the eight cells'
    // emigrant parts joined it; 4948492182526639151 before that; the other
    // points' draws are unchanged).
    EXPECT_EQ(hash, 8229407059834295635ull);
}

}  // namespace
