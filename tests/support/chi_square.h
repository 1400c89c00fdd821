#pragma once
// Chi-square goodness of fit of integer draws against an exact probability mass
// function: cells pooled until each expects at least five draws, p-value from
// the regularized upper incomplete gamma function. Header-only, so that the
// long verification command (bench/) uses the same code as the tests.

#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

namespace test_support {

// Q(a, x) = Gamma(a, x) / Gamma(a), a > 0, x >= 0: the power series of P below
// a + 1, Lentz's continued fraction of Q above (each converges fast there).
inline double regularizedUpperGamma(double a, double x) {
    if (x <= 0.0) return 1.0;
    const double logPrefactor = -x + a * std::log(x) - std::lgamma(a);
    constexpr double kEpsilon = 1e-16;
    constexpr int kMaxTerms = 1000000;
    if (x < a + 1.0) {
        double term = 1.0 / a, sum = term;
        for (int n = 1; n < kMaxTerms && std::fabs(term) > std::fabs(sum) * kEpsilon; ++n) {
            term *= x / (a + n);
            sum += term;
        }
        return 1.0 - sum * std::exp(logPrefactor);
    }
    constexpr double kTiny = 1e-300;
    double b = x + 1.0 - a;
    double c = 1.0 / kTiny, d = 1.0 / b, h = d;
    for (int i = 1; i < kMaxTerms; ++i) {
        const double an = -i * (i - a);
        b += 2.0;
        d = an * d + b;
        if (std::fabs(d) < kTiny) d = kTiny;
        c = b + an / c;
        if (std::fabs(c) < kTiny) c = kTiny;
        d = 1.0 / d;
        const double delta = d * c;
        h *= delta;
        if (std::fabs(delta - 1.0) < kEpsilon) break;
    }
    return std::exp(logPrefactor) * h;
}

// P(X >= statistic) for X chi-square with the given degrees of freedom.
inline double chiSquareUpperTail(double statistic, double degreesOfFreedom) {
    return regularizedUpperGamma(0.5 * degreesOfFreedom, 0.5 * statistic);
}

// A law on the integers low, low + 1, ...: mass[i] = P(low + i), summing to 1
// up to tails too small to matter for any number of draws a test makes.
struct DiscreteLaw {
    int64_t low = 0;
    std::vector<double> mass;
    int64_t smallestPossible = 0;  // the support (draws outside it are faults)
    int64_t largestPossible = std::numeric_limits<int64_t>::max();
};

struct GoodnessOfFit {
    double statistic = 0.0;
    int degreesOfFreedom = 0;
    double pValue = 1.0;
    int64_t outsideSupport = 0;  // draws outside the law's support
};

// Counts draws into the law's cells (draws past either end count in the end
// cells, which stand for the tails), pools neighbouring cells until each
// expects at least 5 draws, and tests the counts.
class ChiSquareCounter {
  public:
    explicit ChiSquareCounter(const DiscreteLaw& law) : law_(law), counts_(law.mass.size(), 0) {}

    void add(int64_t value) {
        ++total_;
        if (value < law_.smallestPossible || value > law_.largestPossible) ++outsideSupport_;
        if (value < law_.low) {
            ++counts_.front();
        } else if (value - law_.low >= static_cast<int64_t>(counts_.size())) {
            ++counts_.back();
        } else {
            ++counts_[static_cast<size_t>(value - law_.low)];
        }
    }

    GoodnessOfFit fit() const {
        std::vector<double> expected, observed;
        double cellExpected = 0.0, cellObserved = 0.0;
        const double draws = static_cast<double>(total_);
        for (size_t i = 0; i < counts_.size(); ++i) {
            cellExpected += draws * law_.mass[i];
            cellObserved += static_cast<double>(counts_[i]);
            if (cellExpected >= 5.0) {
                expected.push_back(cellExpected);
                observed.push_back(cellObserved);
                cellExpected = cellObserved = 0.0;
            }
        }
        if (expected.empty()) {
            expected.push_back(0.0);
            observed.push_back(0.0);
        }
        expected.back() += cellExpected;  // the last, short cell joins its neighbour
        observed.back() += cellObserved;
        GoodnessOfFit result;
        result.outsideSupport = outsideSupport_;
        for (size_t i = 0; i < expected.size(); ++i) {
            const double difference = observed[i] - expected[i];
            result.statistic += difference * difference / expected[i];
        }
        result.degreesOfFreedom = static_cast<int>(expected.size()) - 1;
        result.pValue = result.degreesOfFreedom > 0
                            ? chiSquareUpperTail(result.statistic, result.degreesOfFreedom)
                            : 1.0;
        return result;
    }

  private:
    const DiscreteLaw& law_;
    std::vector<int64_t> counts_;
    int64_t total_ = 0;
    int64_t outsideSupport_ = 0;
};

}  // namespace test_support
