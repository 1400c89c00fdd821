#pragma once
// Two-sample tests for comparing the outputs of two stochastic methods over
// many replicates: Welch's t-test of the means and the Brown-Forsythe test of
// the variances (Levene's test on deviations from the median, valid without
// normality). Both return two-sided p-values from the regularized incomplete
// beta function.

#include <algorithm>
#include <cmath>
#include <vector>

namespace test_support {

// I_x(a, b), by the continued fraction of the incomplete beta function
// (modified Lentz), on the side where it converges fast.
inline double regularizedIncompleteBeta(double a, double b, double x) {
    if (x <= 0.0) return 0.0;
    if (x >= 1.0) return 1.0;
    if (x > (a + 1.0) / (a + b + 2.0)) return 1.0 - regularizedIncompleteBeta(b, a, 1.0 - x);
    const double front = std::exp(std::lgamma(a + b) - std::lgamma(a) - std::lgamma(b) +
                                  a * std::log(x) + b * std::log1p(-x)) /
                         a;
    constexpr double tiny = 1e-300;
    double f = 1.0;
    double c = 1.0;
    double d = 1.0 - (a + b) * x / (a + 1.0);
    d = 1.0 / (std::fabs(d) < tiny ? tiny : d);
    f = d;
    for (int m = 1; m <= 10000; ++m) {
        for (int half = 0; half < 2; ++half) {
            const double numerator =
                half == 0 ? m * (b - m) * x / ((a + 2.0 * m - 1.0) * (a + 2.0 * m))
                          : -(a + m) * (a + b + m) * x / ((a + 2.0 * m) * (a + 2.0 * m + 1.0));
            d = 1.0 + numerator * d;
            d = 1.0 / (std::fabs(d) < tiny ? tiny : d);
            c = 1.0 + numerator / c;
            if (std::fabs(c) < tiny) c = tiny;
            const double step = c * d;
            f *= step;
            if (half == 1 && std::fabs(step - 1.0) < 1e-15) return front * f;
        }
    }
    return front * f;
}

inline double meanOf(const std::vector<double>& x) {
    double sum = 0.0;
    for (double v : x) sum += v;
    return sum / static_cast<double>(x.size());
}

inline double varianceOf(const std::vector<double>& x) {
    const double mean = meanOf(x);
    double sum = 0.0;
    for (double v : x) sum += (v - mean) * (v - mean);
    return sum / static_cast<double>(x.size() - 1);
}

// Two-sided p-value of Welch's t-test that x and y have the same mean.
inline double welchTTestPValue(const std::vector<double>& x, const std::vector<double>& y) {
    const double nx = static_cast<double>(x.size());
    const double ny = static_cast<double>(y.size());
    const double vx = varianceOf(x) / nx;
    const double vy = varianceOf(y) / ny;
    const double difference = meanOf(x) - meanOf(y);
    if (vx + vy == 0.0) return difference == 0.0 ? 1.0 : 0.0;
    const double t = difference / std::sqrt(vx + vy);
    const double df = (vx + vy) * (vx + vy) / (vx * vx / (nx - 1.0) + vy * vy / (ny - 1.0));
    return regularizedIncompleteBeta(df / 2.0, 0.5, df / (df + t * t));
}

// p-value of the Brown-Forsythe test that x and y have the same variance: the
// one-way analysis of variance of the absolute deviations from each sample's
// median, F with 1 and n_x + n_y - 2 degrees of freedom.
inline double brownForsythePValue(const std::vector<double>& x, const std::vector<double>& y) {
    auto deviations = [](std::vector<double> sample) {
        std::sort(sample.begin(), sample.end());
        const size_t n = sample.size();
        const double median =
            n % 2 == 1 ? sample[n / 2] : 0.5 * (sample[n / 2 - 1] + sample[n / 2]);
        for (double& v : sample) v = std::fabs(v - median);
        return sample;
    };
    const std::vector<double> zx = deviations(x);
    const std::vector<double> zy = deviations(y);
    const double nx = static_cast<double>(zx.size());
    const double ny = static_cast<double>(zy.size());
    const double mx = meanOf(zx);
    const double my = meanOf(zy);
    const double grand = (nx * mx + ny * my) / (nx + ny);
    const double between = nx * (mx - grand) * (mx - grand) + ny * (my - grand) * (my - grand);
    double within = 0.0;
    for (double v : zx) within += (v - mx) * (v - mx);
    for (double v : zy) within += (v - my) * (v - my);
    if (within == 0.0) return between == 0.0 ? 1.0 : 0.0;
    const double d2 = nx + ny - 2.0;
    const double f = between / (within / d2);
    return regularizedIncompleteBeta(d2 / 2.0, 0.5, d2 / (d2 + f));
}

}  // namespace test_support
