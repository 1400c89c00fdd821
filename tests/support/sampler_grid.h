#pragma once
// The grid of parameters over which the fast samplers are checked against their
// exact probability mass functions, and those functions. The masses come from
// the ratio of neighbouring probabilities, walked out from the mode in double
// and normalised by their sum: no log-gamma, no large terms that cancel, and a
// computation of its own, independent of the samplers' acceptance tests.
// Shared by the unit tests (few draws a point) and the long verification
// command in bench/ (a million draws a point).

#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "random/fast_draws.h"
#include "random/poisson_lanes.h"
#include "support/chi_square.h"
#include "support/param_names.h"

namespace test_support {

// Cells whose probability relative to the mode's falls below this are left out
// (their mass joins the end cells); far below anything a million draws can see.
constexpr double kNegligibleRatio = 1e-20;

// Fills the masses from the mode outward, given ratio(k) = P(k + 1) / P(k).
inline DiscreteLaw lawFromRatios(int64_t mode, int64_t smallest, int64_t largest,
                                 const std::function<double(int64_t)>& ratio) {
    std::vector<double> up{1.0}, down;
    for (int64_t k = mode; k < largest; ++k) {
        const double next = up.back() * ratio(k);
        if (next < kNegligibleRatio) break;
        up.push_back(next);
    }
    double current = 1.0;
    for (int64_t k = mode - 1; k >= smallest; --k) {
        current /= ratio(k);
        if (current < kNegligibleRatio) break;
        down.push_back(current);
    }
    DiscreteLaw law;
    law.low = mode - static_cast<int64_t>(down.size());
    law.smallestPossible = smallest;
    law.largestPossible = largest;
    law.mass.assign(down.rbegin(), down.rend());
    law.mass.insert(law.mass.end(), up.begin(), up.end());
    double sum = 0.0;
    for (double m : law.mass) sum += m;
    for (double& m : law.mass) m /= sum;
    return law;
}

inline DiscreteLaw poissonLaw(double mean) {
    const int64_t mode = static_cast<int64_t>(std::floor(mean));
    return lawFromRatios(mode, 0, std::numeric_limits<int64_t>::max(),
                         [mean](int64_t k) { return mean / static_cast<double>(k + 1); });
}

inline DiscreteLaw binomialLaw(int64_t n, double p) {
    const double q = 1.0 - p;
    int64_t mode = static_cast<int64_t>(std::floor((static_cast<double>(n) + 1.0) * p));
    if (mode > n) mode = n;
    return lawFromRatios(mode, 0, n, [n, p, q](int64_t k) {
        return static_cast<double>(n - k) / static_cast<double>(k + 1) * (p / q);
    });
}

// P(k) = (1 - p) p^k.
inline DiscreteLaw geometricLaw(double p) {
    return lawFromRatios(0, 0, std::numeric_limits<int64_t>::max(), [p](int64_t) { return p; });
}

struct SamplerPoint {
    std::string name;
    std::function<DiscreteLaw()> law;
    std::function<int64_t()> draw;
};

// Poisson means log-spaced over 1e-3 .. 1e7 with both sides of the switch to
// rejection, and means drawn as poissonLanes and poissonParts draw them;
// binomial n over
// 1 .. 1e9 crossed with p over 1e-9 .. 1 - 1e-9, plus both sides of
// n min(p, 1 - p) = 10; geometric continuation probabilities.
inline std::vector<SamplerPoint> samplerGrid() {
    std::vector<SamplerPoint> grid;
    const double means[] = {1e-3,  1e-2,   0.1,    0.5,  1.0,   2.5,   5.0,    9.99,
                            10.0,  10.01,  15.0,   31.6, 100.0, 128.0, 128.99, 129.0,
                            316.0, 1000.0, 3162.0, 1e4,  1e5,   1e6,   1e7};
    for (double mean : means) {
        grid.push_back({"poisson_mean_" + numberName(mean), [mean] { return poissonLaw(mean); },
                        [mean] { return fast_draws::poisson(mean); }});
    }
    const int64_t sizes[] = {1, 2, 7, 30, 100, 1000, 100000, 10000000, 1000000000};
    const double probabilities[] = {1e-9, 1e-6, 1e-3, 0.05, 0.25, 0.5, 0.75, 0.999, 1 - 1e-9};
    struct BinomialCase {
        int64_t n;
        double p;
    };
    std::vector<BinomialCase> binomials;
    for (int64_t n : sizes) {
        for (double p : probabilities) binomials.push_back({n, p});
    }
    const BinomialCase switchCases[] = {{19, 0.5},       {20, 0.5},    {21, 0.5},
                                        {1000, 0.00999}, {1000, 0.01}, {1000, 0.99001},
                                        {1000, 0.99},    {40, 0.3}};
    binomials.insert(binomials.end(), std::begin(switchCases), std::end(switchCases));
    for (const BinomialCase& c : binomials) {
        const int64_t n = c.n;
        const double p = c.p;
        // p within 1e-3 of 1 is named by its distance to 1 ("1m1em09").
        const std::string pName = 1.0 - p < 1e-3 ? "1m" + numberName(1.0 - p) : numberName(p);
        grid.push_back({"binomial_n_" + numberName(static_cast<double>(n)) + "_p_" + pName,
                        [n, p] { return binomialLaw(n, p); },
                        [n, p] { return fast_draws::binomial(n, p); }});
    }
    const double continuations[] = {1e-6, 0.01, 0.2, 0.5, 0.9, 0.99, 0.9999};
    for (double p : continuations) {
        grid.push_back(
            {"geometric_p_" + numberName(p), [p] { return geometricLaw(p); },
             [p] { return fast_draws::geometric(p, std::numeric_limits<int64_t>::max()); }});
    }
    // Eight lanes at once (model 3's populations): every lane drawing the mean,
    // each draw the count of the next lane in turn, from a batch of its own. A
    // table mean, and means of the vector lanes' transformed rejection.
    const double laneMeans[] = {42.5, 129.0, 316.0, 1000.0, 3162.0, 1e5};
    for (double mean : laneMeans) {
        auto drawn = std::make_shared<int64_t>(0);
        grid.push_back({"poisson_lanes_mean_" + numberName(mean),
                        [mean] { return poissonLaw(mean); },
                        [mean, drawn] {
                            double lanes[fast_draws::kLanes];
                            for (double& m : lanes) m = mean;
                            int64_t counts[fast_draws::kLanes];
                            fast_draws::poissonLanes(lanes, counts);
                            return counts[(*drawn)++ % fast_draws::kLanes];
                        }});
    }
    // The emigrants' parts of eight cells at once: every part of every lane
    // drawing the mean, each draw the next count in turn (part by part, lane by
    // lane), from a batch of its own. Table means (fractional parts small and
    // near 1, whole parts up to the tables' end) and means of the transformed
    // rejection, whose first candidate is the part's two uniforms.
    const double partMeans[] = {0.37, 0.999, 3.999, 7.5, 42.3, 75.9, 128.5, 129.0, 300.5};
    for (double mean : partMeans) {
        auto drawn = std::make_shared<int64_t>(0);
        grid.push_back({"poisson_parts_mean_" + numberName(mean),
                        [mean] { return poissonLaw(mean); },
                        [mean, drawn] {
                            double cells[fast_draws::kParts][fast_draws::kLanes];
                            for (auto& part : cells) {
                                for (double& m : part) m = mean;
                            }
                            int64_t counts[fast_draws::kParts][fast_draws::kLanes];
                            fast_draws::poissonParts(cells, counts);
                            const int64_t i =
                                (*drawn)++ % (fast_draws::kParts * fast_draws::kLanes);
                            return counts[i / fast_draws::kLanes][i % fast_draws::kLanes];
                        }});
    }
    return grid;
}

// Draws from one grid point (seeded by its index, so that each point is
// reproducible alone) and tests them against the exact law.
inline GoodnessOfFit fitGridPoint(const SamplerPoint& point, uint64_t seed, int64_t draws) {
    const DiscreteLaw law = point.law();
    ChiSquareCounter counter(law);
    fast_draws::seed(seed);
    for (int64_t i = 0; i < draws; ++i) counter.add(point.draw());
    return counter.fit();
}

}  // namespace test_support
