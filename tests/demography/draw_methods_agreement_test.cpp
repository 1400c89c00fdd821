// Models 2 and 3 give the same distributions of the cells' populations under
// both draw methods: on a 6 x 6 world spreading from a corner, 1000 replicates
// with each method, the population of chosen cells at chosen generations
// agrees in mean (Welch's t test) and in spread (Brown-Forsythe: Welch's t on
// the absolute deviations from each sample's median, valid without
// normality). Every comparison must keep p > 0.001 / (number of comparisons).
// The seeds are fixed, so the outcome is the same at every run.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "demography/demography_world_fixture.h"
#include "demography/single_population_kernel.h"
#include "random/distributions.h"
#include "random/random_draws.h"
#include "random/ran3.h"

namespace {

using demography_test::DemographyWorldTest;

// Regularised incomplete beta I_x(a, b) by its continued fraction (modified
// Lentz), with the symmetry that keeps the fraction convergent.
double incompleteBetaFraction(double a, double b, double x) {
    const double tiny = 1e-300;
    double c = 1.0;
    double d = 1.0 - (a + b) * x / (a + 1.0);
    if (std::fabs(d) < tiny) d = tiny;
    d = 1.0 / d;
    double h = d;
    for (int m = 1; m <= 10000; ++m) {
        const double m2 = 2.0 * m;
        double step = m * (b - m) * x / ((a + m2 - 1.0) * (a + m2));
        d = 1.0 + step * d;
        c = 1.0 + step / c;
        if (std::fabs(d) < tiny) d = tiny;
        if (std::fabs(c) < tiny) c = tiny;
        d = 1.0 / d;
        h *= d * c;
        step = -(a + m) * (a + b + m) * x / ((a + m2) * (a + m2 + 1.0));
        d = 1.0 + step * d;
        c = 1.0 + step / c;
        if (std::fabs(d) < tiny) d = tiny;
        if (std::fabs(c) < tiny) c = tiny;
        d = 1.0 / d;
        const double change = d * c;
        h *= change;
        if (std::fabs(change - 1.0) < 1e-15) break;
    }
    return h;
}

double regularisedIncompleteBeta(double a, double b, double x) {
    if (x <= 0.0) return 0.0;
    if (x >= 1.0) return 1.0;
    const double front =
        std::exp(gammln(a + b) - gammln(a) - gammln(b) + a * std::log(x) + b * std::log(1.0 - x));
    if (x < (a + 1.0) / (a + b + 2.0)) return front * incompleteBetaFraction(a, b, x) / a;
    return 1.0 - front * incompleteBetaFraction(b, a, 1.0 - x) / b;
}

// Two-sided p of Student's t with df degrees of freedom.
double twoSidedStudentP(double t, double df) {
    return regularisedIncompleteBeta(0.5 * df, 0.5, df / (df + t * t));
}

TEST(StudentTailTest, MatchesTabulatedQuantiles) {
    // Two-sided 5 % and 0.1 % points of t (standard tables).
    const struct {
        double t, df, p;
    } kPoints[] = {{12.706, 1, 0.05}, {2.228, 10, 0.05}, {1.984, 100, 0.05},
                   {4.587, 10, 0.001}, {3.390, 100, 0.001}, {3.300, 1000, 0.001}};
    for (const auto& point : kPoints) {
        EXPECT_NEAR(twoSidedStudentP(point.t, point.df), point.p, point.p * 0.01)
            << "t " << point.t << ", df " << point.df;
    }
}

struct Sample {
    double mean = 0.0;
    double variance = 0.0;  // unbiased
    size_t size = 0;
};

Sample describe(const std::vector<double>& values) {
    Sample s;
    s.size = values.size();
    for (double v : values) s.mean += v;
    s.mean /= static_cast<double>(s.size);
    for (double v : values) s.variance += (v - s.mean) * (v - s.mean);
    s.variance /= static_cast<double>(s.size - 1);
    return s;
}

// Welch's two-sample t test, two-sided p.
double welchP(const std::vector<double>& x, const std::vector<double>& y) {
    const Sample a = describe(x);
    const Sample b = describe(y);
    const double va = a.variance / static_cast<double>(a.size);
    const double vb = b.variance / static_cast<double>(b.size);
    if (va + vb == 0.0) return a.mean == b.mean ? 1.0 : 0.0;
    const double t = (a.mean - b.mean) / std::sqrt(va + vb);
    const double df = (va + vb) * (va + vb) /
                      (va * va / static_cast<double>(a.size - 1) +
                       vb * vb / static_cast<double>(b.size - 1));
    return twoSidedStudentP(t, df);
}

std::vector<double> absoluteDeviationsFromMedian(std::vector<double> values) {
    std::vector<double> sorted = values;
    std::sort(sorted.begin(), sorted.end());
    const size_t n = sorted.size();
    const double median = n % 2 == 1 ? sorted[n / 2] : 0.5 * (sorted[n / 2 - 1] + sorted[n / 2]);
    for (double& v : values) v = std::fabs(v - median);
    return values;
}

// Brown-Forsythe test of equal spread for two samples.
double brownForsytheP(const std::vector<double>& x, const std::vector<double>& y) {
    return welchP(absoluteDeviationsFromMedian(x), absoluteDeviationsFromMedian(y));
}

TEST(TwoSampleTestsTest, SeeAShiftInMeanOrSpreadAndNotTheOther) {
    std::vector<double> base, shifted, wider;
    for (int i = 0; i < 1000; ++i) {
        const double u = (i + 0.5) / 1000.0;
        base.push_back(u);
        shifted.push_back(u + 0.1);
        wider.push_back(0.5 + 1.5 * (u - 0.5));
    }
    EXPECT_LT(welchP(base, shifted), 1e-4);
    EXPECT_GT(brownForsytheP(base, shifted), 0.5);
    EXPECT_GT(welchP(base, wider), 0.5);
    EXPECT_LT(brownForsytheP(base, wider), 1e-4);
}

constexpr int kReplicates = 1000;
constexpr int kEndTime = 24;
// Populations compared: cells (row, column) from the source's corner outward,
// at generations when they vary.
struct Point {
    int row, column, generation;
};
const Point kPoints[] = {{5, 0, 4},  {5, 0, 10}, {4, 1, 4},  {4, 1, 10},
                         {3, 2, 10}, {3, 2, 24}, {2, 3, 24}, {1, 4, 24}};
constexpr int kQuantities = sizeof kPoints / sizeof kPoints[0];
// Two models, two tests each.
constexpr int kComparisons = 2 * 2 * kQuantities;

class DrawMethodsAgreementTest : public DemographyWorldTest,
                                 public ::testing::WithParamInterface<int> {
  protected:
    void TearDown() override {
        setRandomDrawMethod(RandomDrawMethod::Specified);
        DemographyWorldTest::TearDown();
    }

    // The populations of the chosen cells at the chosen generations, one
    // vector per quantity, over the replicates.
    std::vector<std::vector<double>> replicate(RandomDrawMethod method, uint64_t firstSeed) {
        std::vector<std::vector<double>> values(kQuantities);
        setRandomDrawMethod(method);
        for (int r = 0; r < kReplicates; ++r) {
            simulate(firstSeed + static_cast<uint64_t>(r));
            for (int q = 0; q < kQuantities; ++q) values[q].push_back(populationAt(kPoints[q]));
        }
        // The same seed repeats its replicate.
        simulate(firstSeed);
        for (int q = 0; q < kQuantities; ++q) EXPECT_EQ(populationAt(kPoints[q]), values[q][0]);
        return values;
    }

    // A replicate on a world built afresh (a simulated world keeps its
    // populations).
    void simulate(uint64_t seed) {
        if (settingsPath_.empty()) {
            ASSERT_EQ(build("open_6x6.asc", "ChosenDemographicModel=" + std::to_string(model_) +
                                                "\nEndTime=" + std::to_string(kEndTime) + "\n"),
                      1)
                << log();
            settingsPath_ = world->Settings.fileName.c_str();
        } else {
            world.reset();
            world = std::make_unique<World>();
            world->Settings.fileName = settingsPath_.c_str();
            world->Settings.readParameters(settingsPath_.c_str(), 0, nullptr, 0);
            ASSERT_EQ(world->BuildWorld(), 1) << log();
            cell::_Settings = &world->Settings;
        }
        reset_ran3_for_tests();
        reset_distribution_caches();
        int64_t idum = -static_cast<int64_t>(seed);
        ran3(&idum);
        cell::_lidum = 1;
        fast_draws::seed(seed);
        EXPECT_EQ(world->SimulateWorld(), 1) << log();
    }

    double populationAt(const Point& p) const { return storedN(p.row, p.column, p.generation); }

    int model_ = 2;
    std::string settingsPath_;
};

TEST_P(DrawMethodsAgreementTest, PopulationsAgreeInMeanAndSpread) {
    model_ = GetParam();
    population("1\nS 20 0.5 0.5 0 0 0 0 0 0\n");  // cell (5, 0)
    const std::vector<std::vector<double>> specified =
        replicate(RandomDrawMethod::Specified, 1000);
    const std::vector<std::vector<double>> fast = replicate(RandomDrawMethod::Fast, 1000);
    const double threshold = 0.001 / kComparisons;
    for (int q = 0; q < kQuantities; ++q) {
        const Point& p = kPoints[q];
        const Sample s = describe(specified[q]);
        const Sample f = describe(fast[q]);
        SCOPED_TRACE("cell (" + std::to_string(p.row) + ", " + std::to_string(p.column) +
                     ") at generation " + std::to_string(p.generation) + ": mean " +
                     std::to_string(s.mean) + " / " + std::to_string(f.mean) + ", variance " +
                     std::to_string(s.variance) + " / " + std::to_string(f.variance));
        // Every quantity varies: the tests compare distributions, not constants.
        EXPECT_GT(s.variance, 0.0);
        EXPECT_GT(welchP(specified[q], fast[q]), threshold);
        EXPECT_GT(brownForsytheP(specified[q], fast[q]), threshold);
    }
}

INSTANTIATE_TEST_SUITE_P(Models, DrawMethodsAgreementTest, ::testing::Values(2, 3),
                         [](const ::testing::TestParamInfo<int>& param) {
                             return "Model" + std::to_string(param.param);
                         });

}  // namespace
