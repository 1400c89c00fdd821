// Random-draw benchmark: nanoseconds per draw of each fast sampler at the
// parameters the runs use, against one uniform of its generator and against
// the specified draws (poidev, bnldev, ran3) at the same parameters.
//
//   cmake --build build --target sampler_bench
//   build/bench/sampler_bench              the table
//   build/bench/sampler_bench --verify [--draws N] [--case PATTERN]
//
// --verify is the long verification of the samplers: every point of the tests'
// grid (tests/support/sampler_grid.h) with N draws (default one million)
// against its exact probability mass function, by a chi-square test whose
// threshold is 0.001 divided by the number of points. It prints one line per
// point and exits with 1 if any point fails.
//
// Times are processor seconds of this process (best of three runs of each
// case), so that other jobs on the machine count less. Every row includes the
// call through std::function, shown alone in the first row. In a build configured
// with -DVASTRID2_COUNT_RANDOM_DRAWS=ON the table also shows the generator
// outputs each fast draw takes.

#include <time.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "bench/child_process.h"
#include "random/distributions.h"
#include "random/fast_draws.h"
#include "random/poisson_lanes.h"
#include "random/ran3.h"
#include "support/sampler_grid.h"

namespace {

using bench::processorSeconds;

double sink = 0.0;  // keeps the draws from being optimised away

// Nanoseconds per call of draw(i), best of three runs of `calls` calls.
double nanosecondsPerDraw(const std::function<double(int)>& draw, int calls) {
    double best = 1e300;
    for (int run = 0; run < 3; ++run) {
        double sum = 0.0;
        const double start = processorSeconds();
        for (int i = 0; i < calls; ++i) sum += draw(i);
        const double seconds = processorSeconds() - start;
        sink += sum;
        if (seconds < best) best = seconds;
    }
    return 1e9 * best / calls;
}

struct Case {
    std::string sampler;
    std::string parameters;
    std::function<double(int)> fast;
    std::function<double(int)> specified;
};

// Nanoseconds per uniform in a plain inline loop (no call), best of three: the
// unit of the table's "/uniform" column.
double inlineUniformNanoseconds(int calls, bool specified) {
    double best = 1e300;
    int64_t idum = 1;
    for (int run = 0; run < 3; ++run) {
        double sum = 0.0;
        const double start = processorSeconds();
        if (specified) {
            for (int i = 0; i < calls; ++i) sum += ran3(&idum);
        } else {
            for (int i = 0; i < calls; ++i) sum += fast_draws::uniform();
        }
        const double seconds = processorSeconds() - start;
        sink += sum;
        if (seconds < best) best = seconds;
    }
    return 1e9 * best / calls;
}

// Parameters that change at every call, as the forward models' are: a cell's
// population, or its emigrants and the share of one neighbour.
constexpr int kVaryingCount = 4096;
// Whole means from low to high, in a shuffled order.
std::vector<float> wholeMeans(int low, int high) {
    std::vector<float> values(kVaryingCount);
    uint64_t state = 12345;
    for (float& value : values) {
        state = state * 6364136223846793005ull + 1442695040888963407ull;
        value = static_cast<float>(low + static_cast<int>((state >> 33) % (high - low + 1)));
    }
    return values;
}

std::vector<float> varying(double low, double high) {
    std::vector<float> values(kVaryingCount);
    fast_draws::seed(99);
    for (float& v : values) {
        v = static_cast<float>(low + (high - low) * fast_draws::uniform());
    }
    return values;
}

std::vector<Case> benchmarkCases() {
    std::vector<Case> cases;
    int64_t idum = 1;
    int64_t* idumPointer = &idum;
    // The cost of the call through std::function that every row below includes.
    cases.push_back({"(call)", "no draw", [](int i) { return static_cast<double>(i); },
                     [](int i) { return static_cast<double>(i); }});
    cases.push_back({"uniform", "", [](int) { return fast_draws::uniform(); },
                     [idumPointer](int) { return ran3(idumPointer); }});
    cases.push_back({"below", "n = 1000",
                     [](int) { return static_cast<double>(fast_draws::below(1000)); },
                     [](int) { return static_cast<double>(rand_long(1000)); }});
    const double means[] = {1, 5, 20, 100, 1000, 1e4, 1e6};
    for (double mean : means) {
        char text[32];
        std::snprintf(text, sizeof text, "mean %g", mean);
        const float meanFloat = static_cast<float>(mean);
        cases.push_back({"poisson", text,
                         [mean](int) { return static_cast<double>(fast_draws::poisson(mean)); },
                         [meanFloat, idumPointer](int) {
                             return static_cast<double>(poidev(meanFloat, idumPointer));
                         }});
    }
    static const std::vector<float> populations = varying(100.0, 3000.0);
    cases.push_back(
        {"poisson", "mean 100..3000, new each call",
         [](int i) {
             return static_cast<double>(fast_draws::poisson(populations[i & (kVaryingCount - 1)]));
         },
         [idumPointer](int i) {
             return static_cast<double>(poidev(populations[i & (kVaryingCount - 1)], idumPointer));
         }});
    // Model 3's populations: whole means from the tables' end to 1023, one at a
    // time from the main stream and eight at once from the lane streams (the
    // figure per draw: a call takes the next count of a batch of eight).
    static const std::vector<float> modelPopulations = wholeMeans(129, 1023);
    cases.push_back({"poisson", "mean 129..1023 whole, new each call",
                     [](int i) {
                         return static_cast<double>(
                             fast_draws::poisson(modelPopulations[i & (kVaryingCount - 1)]));
                     },
                     [idumPointer](int i) {
                         return static_cast<double>(
                             poidev(modelPopulations[i & (kVaryingCount - 1)], idumPointer));
                     }});
    cases.push_back({"lanes", "mean 129..1023 whole, 8 at once",
                     [](int i) {
                         static int64_t counts[fast_draws::kLanes];
                         const int lane = i & (fast_draws::kLanes - 1);
                         if (lane == 0) {
                             double lanes[fast_draws::kLanes];
                             for (int j = 0; j < fast_draws::kLanes; ++j) {
                                 lanes[j] = modelPopulations[(i + j) & (kVaryingCount - 1)];
                             }
                             fast_draws::poissonLanes(lanes, counts);
                         }
                         return static_cast<double>(counts[lane]);
                     },
                     [idumPointer](int i) {
                         return static_cast<double>(
                             poidev(modelPopulations[i & (kVaryingCount - 1)], idumPointer));
                     }});
    const int sizes[] = {10, 100, 1000, 1000000};
    const double probabilities[] = {0.05, 0.25, 0.5};
    for (int n : sizes) {
        for (double p : probabilities) {
            char text[48];
            std::snprintf(text, sizeof text, "n %d, p %g", n, p);
            const float pFloat = static_cast<float>(p);
            cases.push_back(
                {"binomial", text,
                 [n, p](int) { return static_cast<double>(fast_draws::binomial(n, p)); },
                 [n, pFloat](int) { return static_cast<double>(bnldev(pFloat, n)); }});
        }
    }
    static const std::vector<float> emigrants = varying(10.0, 300.0);
    static const std::vector<float> shares = varying(0.2, 0.5);
    cases.push_back({"binomial", "n 10..300, p 0.2..0.5, new each call",
                     [](int i) {
                         const int j = i & (kVaryingCount - 1);
                         return static_cast<double>(
                             fast_draws::binomial(static_cast<int64_t>(emigrants[j]), shares[j]));
                     },
                     [](int i) {
                         const int j = i & (kVaryingCount - 1);
                         return static_cast<double>(
                             bnldev(shares[j], static_cast<int>(emigrants[j])));
                     }});
    // The models' splits: a quarter, a third and a half of what is left.
    static const std::vector<float> smallCounts = varying(5.0, 100.0);
    cases.push_back(
        {"binomial", "n 5..100, p 1/4, 1/3, 1/2 (splits)",
         [](int i) {
             const int j = i & (kVaryingCount - 1);
             static const float splits[3] = {0.25f, 1.0f / 3.0f, 0.5f};
             return static_cast<double>(
                 fast_draws::binomial(static_cast<int64_t>(smallCounts[j]), splits[i % 3]));
         },
         [](int i) {
             const int j = i & (kVaryingCount - 1);
             static const float splits[3] = {0.25f, 1.0f / 3.0f, 0.5f};
             return static_cast<double>(bnldev(splits[i % 3], static_cast<int>(smallCounts[j])));
         }});
    // Model 3's emigrants towards one direction under the fast draws: a quarter
    // of 0.3 n, n from 100 to 1000.
    static const std::vector<float> directionMeans = varying(7.5, 75.0);
    cases.push_back({"poisson", "mean 7.5..75, new each call (a direction)",
                     [](int i) {
                         return static_cast<double>(
                             fast_draws::poisson(directionMeans[i & (kVaryingCount - 1)]));
                     },
                     [idumPointer](int i) {
                         return static_cast<double>(
                             poidev(directionMeans[i & (kVaryingCount - 1)], idumPointer));
                     }});
    // The same means as model 3 draws them: four parts of eight cells at once
    // from the lane streams (the figure per part: a call takes the next count).
    cases.push_back({"parts", "mean 7.5..75, 8 cells x 4 at once",
                     [](int i) {
                         constexpr int kAtOnce = 4 * fast_draws::kLanes;
                         static int64_t counts[fast_draws::kParts][fast_draws::kLanes];
                         const int k = i & (kAtOnce - 1);
                         if (k == 0) {
                             double cellMeans[fast_draws::kParts][fast_draws::kLanes] = {};
                             for (int j = 0; j < kAtOnce; ++j) {
                                 cellMeans[j / fast_draws::kLanes][j % fast_draws::kLanes] =
                                     directionMeans[(i + j) & (kVaryingCount - 1)];
                             }
                             fast_draws::poissonParts(cellMeans, counts);
                         }
                         return static_cast<double>(
                             counts[k / fast_draws::kLanes][k % fast_draws::kLanes]);
                     },
                     [idumPointer](int i) {
                         return static_cast<double>(
                             poidev(directionMeans[i & (kVaryingCount - 1)], idumPointer));
                     }});
    static const std::vector<float> smallMeans = varying(0.5, 10.0);
    cases.push_back(
        {"poisson", "mean 0.5..10, new each call",
         [](int i) {
             return static_cast<double>(fast_draws::poisson(smallMeans[i & (kVaryingCount - 1)]));
         },
         [idumPointer](int i) {
             return static_cast<double>(poidev(smallMeans[i & (kVaryingCount - 1)], idumPointer));
         }});
    const double continuations[] = {0.5, 0.99};
    for (double p : continuations) {
        char text[32];
        std::snprintf(text, sizeof text, "p %g", p);
        cases.push_back(
            {"geometric", text,
             [p](int) { return static_cast<double>(fast_draws::geometric(p, 1000000000)); },
             [p](int) { return static_cast<double>(geometric(p)); }});
    }
    return cases;
}

void printTable(int calls) {
    fast_draws::seed(1);
    int64_t seedWord = -1;
    ran3(&seedWord);
    const std::vector<Case> cases = benchmarkCases();
    // Figures net of the call: the first row's time taken from every other.
    const double callNs = nanosecondsPerDraw(cases[0].fast, calls);
    const double uniformNs = inlineUniformNanoseconds(4 * calls, false);
    std::printf("call through std::function: %.1f ns, taken from every figure below;\n"
                "one uniform in an inline loop: %.2f ns (the unit of /uniform), ran3 %.2f ns\n",
                callNs, uniformNs, inlineUniformNanoseconds(4 * calls, true));
    std::printf("%-10s %-38s %9s %9s %8s %11s %9s\n", "sampler", "parameters", "fast ns",
                "uniforms", "/uniform", "specified", "x faster");
    for (size_t i = 1; i < cases.size(); ++i) {
        const Case& c = cases[i];
#ifdef VASTRID2_COUNT_RANDOM_DRAWS
        const uint64_t before = fast_draws::drawCount;
#endif
        const double fastNs = nanosecondsPerDraw(c.fast, calls) - callNs;
        char outputs[16] = "-";
#ifdef VASTRID2_COUNT_RANDOM_DRAWS
        std::snprintf(outputs, sizeof outputs, "%.2f",
                      static_cast<double>(fast_draws::drawCount - before) / (3.0 * calls));
#endif
        const double specifiedNs = nanosecondsPerDraw(c.specified, calls) - callNs;
        std::printf("%-10s %-38s %9.1f %9s %8.1f %11.1f %9.1f\n", c.sampler.c_str(),
                    c.parameters.c_str(), fastNs, outputs, fastNs / uniformNs, specifiedNs,
                    specifiedNs / fastNs);
    }
    std::printf("(checksum %g)\n", sink);
}

int verify(int64_t draws, const std::string& pattern) {
    const std::vector<test_support::SamplerPoint> grid = test_support::samplerGrid();
    const double threshold = 0.001 / static_cast<double>(grid.size());
    std::printf("%zu grid points, %lld draws each, threshold p > %.3g (0.001 / points)\n",
                grid.size(), static_cast<long long>(draws), threshold);
    std::printf("%-34s %12s %6s %12s %s\n", "point", "chi-square", "df", "p-value", "");
    int failed = 0, run = 0;
    double smallest = 1.0;
    for (size_t i = 0; i < grid.size(); ++i) {
        if (grid[i].name.find(pattern) == std::string::npos) continue;
        // Seeds apart from the unit tests', so the long run sees other draws.
        const test_support::GoodnessOfFit fit =
            test_support::fitGridPoint(grid[i], 5000000 + i, draws);
        const bool ok = fit.pValue > threshold && fit.outsideSupport == 0;
        ++run;
        failed += !ok;
        if (fit.pValue < smallest) smallest = fit.pValue;
        std::printf("%-34s %12.1f %6d %12.4g %s\n", grid[i].name.c_str(), fit.statistic,
                    fit.degreesOfFreedom, fit.pValue, ok ? "" : "FAILED");
        std::fflush(stdout);
    }
    std::printf("%d of %d points passed; smallest p-value %.4g\n", run - failed, run, smallest);
    return failed == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    bool verification = false;
    int64_t draws = 1000000;
    int calls = 2000000;
    std::string pattern;
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        if (argument == "--verify") {
            verification = true;
        } else if (argument == "--draws" && i + 1 < argc) {
            draws = std::atoll(argv[++i]);
        } else if (argument == "--calls" && i + 1 < argc) {
            calls = std::atoi(argv[++i]);
        } else if (argument == "--case" && i + 1 < argc) {
            pattern = argv[++i];
        } else {
            std::fprintf(stderr, "usage: %s [--calls N] | --verify [--draws N] [--case PATTERN]\n",
                         argv[0]);
            return 2;
        }
    }
    if (verification) return verify(draws, pattern);
    printTable(calls);
    return 0;
}
