/*
 * Keeps the usable pairs, turns each into x = ln distance and y = F/(1 − F), then fits a
 * least-squares line in two passes: means first, then centred sums of squares and products.
 */
#include "summarystats/isolation_by_distance.h"

#include <cmath>
#include <limits>

#include "random/portable_math.h"

IsolationByDistance isolationByDistance(const std::vector<double>& fst,
                                        const std::vector<double>& kilometres) {
    const double kNotAvailable = std::numeric_limits<double>::quiet_NaN();
    std::vector<double> x;
    std::vector<double> y;
    for (size_t i = 0; i < fst.size() && i < kilometres.size(); ++i) {
        const double f = fst[i];
        const double d = kilometres[i];
        // Pairs past the end of the shorter vector are ignored; NaN or at-least-one F_ST, and
        // distances that are zero, negative, infinite or NaN, are skipped, so 1 − f never reaches
        // 0 and the log stays finite.
        if (std::isnan(f) || !(f < 1.0) || !(d > 0.0) || !std::isfinite(d)) continue;
        // The same bits on every platform (the C library's log may differ).
        x.push_back(portable_math::log(d));
        y.push_back(f / (1.0 - f));
    }
    IsolationByDistance fit{kNotAvailable, kNotAvailable, static_cast<int>(x.size())};
    // Identical values must give no spread, whatever the rounding of a mean.
    auto allSame = [](const std::vector<double>& v) {
        for (double value : v)
            if (value != v.front()) return false;
        return true;
    };
    // Slope and correlation stay NaN here, while pairs still reports how many survived the filter.
    if (x.size() < 2 || allSame(x)) return fit;
    if (allSame(y)) {
        fit.slope = 0.0;
        return fit;
    }
    double meanX = 0.0;
    double meanY = 0.0;
    for (size_t i = 0; i < x.size(); ++i) {
        meanX += x[i];
        meanY += y[i];
    }
    meanX /= static_cast<double>(x.size());
    meanY /= static_cast<double>(y.size());
    double sxx = 0.0;
    double syy = 0.0;
    double sxy = 0.0;
    for (size_t i = 0; i < x.size(); ++i) {
        const double dx = x[i] - meanX;
        const double dy = y[i] - meanY;
        sxx += dx * dx;
        syy += dy * dy;
        sxy += dx * dy;
    }
    fit.slope = sxy / sxx;
    const double r = sxy / std::sqrt(sxx * syy);
    // Rounding can push r just past ±1, so it is clamped.
    fit.correlation = r > 1.0 ? 1.0 : r < -1.0 ? -1.0 : r;
    return fit;
}
