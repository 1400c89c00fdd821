// The emigrants of model 3 and their split under the fast draws: independent
// Poisson parts per direction, with the cap at the population, must give the
// law of min(Poisson(n m), n) emigrants split by the successive binomials.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <initializer_list>
#include <limits>
#include <string>
#include <vector>

#include "demography/model_steps.h"
#include "random/fast_draws.h"
#include "random/random_draws.h"
#include "support/chi_square.h"

namespace {

using model_steps::kEast;
using model_steps::kNorth;
using model_steps::kSouth;
using model_steps::kWest;

// All four direction bits set, the same bits that maskOf builds with 1u << d for kNorth, kWest,
// kSouth and kEast.
constexpr unsigned kAllOpen = 0xfu;
// Stands in the conditional array where the case's mask must keep a value from being read, and in
// the deterministic test as an expected rate that is not a number.
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

// Sets bit d for each listed direction; a repeated direction sets the same bit again, and an empty
// list gives 0, every direction closed.
unsigned maskOf(std::initializer_list<int> directions) {
    unsigned mask = 0;
    for (int d : directions) mask |= 1u << d;
    return mask;
}

TEST(EmigrantDraws, UnconditionalSharesFollowTheSuccessiveBinomials) {
    struct Case {
        const char* name;
        unsigned mask;
        float conditional[3];
        double expected[5];  // north, west, south, east, stays
    };
    // The largest float below 1: with north alone open, the stay share is what float rounding
    // leaves, 1 - justUnderOne.
    const float justUnderOne = std::nextafter(1.0f, 0.0f);
    const Case cases[] = {
        {"four open",
         kAllOpen,
         {0.25f, 1.0f / 3.0f, 0.5f},
         {0.25, 0.75 * (1.0f / 3.0f), 0.75 * (1.0 - (1.0f / 3.0f)) * 0.5,
          0.75 * (1.0 - (1.0f / 3.0f)) * 0.5, 0.0}},
        {"east closed: south takes the rest",
         maskOf({kNorth, kWest, kSouth}),
         {0.5f, 0.5f, 1.0f},
         {0.5, 0.25, 0.25, 0.0, 0.0}},
        {"east closed, rounding leaves some",
         maskOf({kNorth}),
         {justUnderOne, kNaN, kNaN},
         {justUnderOne, 0.0, 0.0, 0.0, 1.0 - justUnderOne}},
        {"closed directions ignore their values",
         maskOf({kWest, kEast}),
         {0.7f, 0.4f, 0.9f},
         {0.0, 0.4f, 0.0, 1.0 - 0.4f, 0.0}},
        {"probabilities outside 0..1 are clamped",
         kAllOpen,
         {1.5f, -0.2f, kNaN},
         {1.0, 0.0, 0.0, 0.0, 0.0}},
        {"negative north leaves all to the others",
         maskOf({kNorth, kSouth, kEast}),
         {-0.5f, kNaN, 0.5f},
         {0.0, 0.0, 0.5, 0.5, 0.0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        double share[5];
        model_steps::unconditionalShares(c.mask, c.conditional, share);
        for (int d = 0; d < 5; ++d) {
            EXPECT_NEAR(share[d], c.expected[d], 1e-15) << "category " << d;
            // A share expected to be zero must be exactly zero, not just within the tolerance, so
            // no emigrant can ever be drawn into it.
            if (c.expected[d] == 0.0) {
                EXPECT_EQ(share[d], 0.0) << "category " << d;
            }
        }
    }
}

// P(min(Poisson(mean), n) = e), e = 0..n.
std::vector<double> cappedPoisson(double mean, int n) {
    std::vector<double> mass(static_cast<size_t>(n) + 1, 0.0);
    double below = 0.0;
    for (int e = 0; e < n; ++e) {
        // The Poisson mass is computed in logs, so mean^e and e! never overflow for populations in
        // the hundreds.
        mass[e] = std::exp(-mean + e * std::log(mean) - std::lgamma(e + 1.0));
        below += mass[e];
    }
    // The whole tail at or above n is lumped into n. For n = 0 that leaves a single mass of 1 at
    // 0.
    mass[n] = 1.0 - below;
    return mass;
}

// The law of a thinning of min(Poisson(mean), n) with probability q.
test_support::DiscreteLaw thinned(const std::vector<double>& emigrants, double q) {
    test_support::DiscreteLaw law;
    const int n = static_cast<int>(emigrants.size()) - 1;
    law.mass.assign(emigrants.size(), 0.0);
    // A share of 0 allows only zero emigrants in that direction, so any draw above 0 counts as
    // outside the support.
    law.largestPossible = q > 0.0 ? n : 0;
    for (int e = 0; e <= n; ++e) {
        for (int k = 0; k <= e; ++k) {
            // The binomial(e, q) probability of keeping k of the e emigrants. At q = 0 or q = 1
            // the mass goes straight to k = 0 or k = e, which avoids log(0).
            const double binomial = q <= 0.0 ? (k == 0 ? 1.0 : 0.0)
                                    : q >= 1.0
                                        ? (k == e ? 1.0 : 0.0)
                                        : std::exp(std::lgamma(e + 1.0) - std::lgamma(k + 1.0) -
                                                   std::lgamma(e - k + 1.0) + k * std::log(q) +
                                                   (e - k) * std::log1p(-q));
            law.mass[k] += emigrants[e] * binomial;
        }
    }
    return law;
}

// Each direction's count must follow a q-thinning of min(Poisson(expected), n), with q that
// direction's share, and the total must follow the thinning by 1 minus the stay share. Each case
// draws 100000 times and checks all five laws by chi-square.
TEST(EmigrantDraws, FastPartsHaveTheLawOfTheCappedEmigrantsSplitByBinomials) {
    struct Case {
        const char* name;
        int n;
        float expected;
        unsigned mask;
        float conditional[3];
    };
    const Case cases[] = {
        {"four open, rarely capped", 400, 100.0f, kAllOpen, {0.25f, 1.0f / 3.0f, 0.5f}},
        {"often capped, east closed", 6, 5.0f, maskOf({kNorth, kSouth}), {0.3f, kNaN, 1.0f}},
        {"capped half the time, uneven shares", 12, 12.0f, kAllOpen, {0.1f, 0.6f, 0.2f}},
        {"west and east only", 50, 20.0f, maskOf({kWest, kEast}), {0.0f, 0.35f, 0.0f}},
        {"a part stays, often capped", 10, 8.0f, maskOf({kNorth, kSouth}), {0.3f, kNaN, 0.6f}},
    };
    constexpr int kDraws = 100000;
    // Bonferroni over the five laws (four directions and the total) of every case.
    const double threshold = 0.001 / (5.0 * (sizeof cases / sizeof cases[0]));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The stream is reseeded for each case, so a case's counts do not depend on the cases run
        // before it.
        fast_draws::seed(2026);
        double share[5];
        model_steps::unconditionalShares(c.mask, c.conditional, share);
        const std::vector<double> emigrants = cappedPoisson(c.expected, c.n);
        std::vector<test_support::DiscreteLaw> laws;
        for (int d = 0; d < 4; ++d) laws.push_back(thinned(emigrants, share[d]));
        laws.push_back(thinned(emigrants, 1.0 - share[4]));  // all that leave
        // One counter per law, in the same order: indexes 0..3 for the directions and 4 for the
        // total.
        std::vector<test_support::ChiSquareCounter> counters(laws.begin(), laws.end());
        for (int i = 0; i < kDraws; ++i) {
            int sent[4] = {0, 0, 0, 0};
            // Cells of every list index modulo the lanes (each from its lane).
            model_steps::drawEmigrants<FastDraws>(c.n, c.expected, true, c.mask, c.conditional,
                                                  i, sent);
            for (int d = 0; d < 4; ++d) counters[d].add(sent[d]);
            counters[4].add(static_cast<int64_t>(sent[0]) + sent[1] + sent[2] + sent[3]);
        }
        for (size_t l = 0; l < counters.size(); ++l) {
            const test_support::GoodnessOfFit fit = counters[l].fit();
            // No count may fall outside its law: none above n, and none in a direction whose share
            // is zero.
            EXPECT_EQ(fit.outsideSupport, 0) << "law " << l;
            EXPECT_GT(fit.pValue, threshold) << "law " << l << ", chi-square " << fit.statistic;
        }
    }
}

// Edge inputs must give the exact total in the table, and no direction may get a negative count.
TEST(EmigrantDraws, DeterministicEmigrantsAndEmptyCellsKeepTheirCounts) {
    // The seed is fixed, so the stochastic rows draw the same values at every run.
    fast_draws::seed(7);
    const float conditional[3] = {0.25f, 1.0f / 3.0f, 0.5f};
    struct Case {
        int n;
        float expected;
        bool stochastic;
        int total;  // -1: any count up to n
    };
    const Case cases[] = {
        {0, 5.0f, true, 0},       // nobody to leave
        {100, 0.0f, true, 0},     // no expected emigrants
        {100, kNaN, true, 0},     // a rate that is not a number moves nobody
        {100, 1e30f, true, 100},  // a huge mean takes the whole population
        {100, 37.9f, false, 37},  // model 2: the truncated expectation, split
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.n) + " " + std::to_string(c.expected));
        int sent[4] = {0, 0, 0, 0};
        model_steps::drawEmigrants<FastDraws>(c.n, c.expected, c.stochastic, kAllOpen, conditional,
                                              0, sent);
        // In the non-stochastic row, 37.9 expected emigrants out of 100 give 37: the expectation
        // is truncated, not rounded.
        EXPECT_EQ(sent[0] + sent[1] + sent[2] + sent[3], c.total);
        for (int d = 0; d < 4; ++d) EXPECT_GE(sent[d], 0);
    }
}

}  // namespace
