#pragma once
// Logarithm and exponential in plain double arithmetic, for the fast samplers.
// The C library's log, exp and log1p differ in the last bit between its 32-bit
// and 64-bit x86 builds; a sampler that compares or floors their results would
// then give other draws on the two. These use only +, -, *, / on doubles (exact
// IEEE operations with SSE2 and without contraction into fused multiply-adds),
// so they give the same bits everywhere. Accuracy: within one unit in the last
// place (the classic argument reduction and minimax polynomials).
//
// Also the two pieces of an accurate log probability mass for Poisson and
// binomial counts at any size: Stirling's error term and the deviance term.

#include <cstdint>
#include <cstring>
#include <limits>

namespace portable_math {

namespace detail {
inline uint64_t bitsOf(double x) {
    uint64_t bits;
    std::memcpy(&bits, &x, sizeof bits);
    return bits;
}
inline double fromBits(uint64_t bits) {
    double x;
    std::memcpy(&x, &bits, sizeof x);
    return x;
}
constexpr double kLn2High = 6.93147180369123816490e-01;  // ln 2 in 33 bits
constexpr double kLn2Low = 1.90821492927058770002e-10;   // ln 2 - kLn2High
}  // namespace detail

// Natural logarithm; -inf at 0, NaN below 0, +inf at +inf.
inline double log(double x) {
    using namespace detail;
    constexpr double kLg1 = 6.666666666666735130e-01, kLg2 = 3.999999999940941908e-01,
                     kLg3 = 2.857142874366239149e-01, kLg4 = 2.222219843214978396e-01,
                     kLg5 = 1.818357216161805012e-01, kLg6 = 1.531383769920937332e-01,
                     kLg7 = 1.479819860511658591e-01;
    if (!(x > 0.0)) {
        if (x == 0.0) return -std::numeric_limits<double>::infinity();
        return std::numeric_limits<double>::quiet_NaN();
    }
    if (x == std::numeric_limits<double>::infinity()) return x;
    int k = 0;
    uint64_t bits = bitsOf(x);
    if ((bits >> 52) == 0) {       // subnormal: scale into the normal range
        x *= 18014398509481984.0;  // 2^54
        k -= 54;
        bits = bitsOf(x);
    }
    int32_t high = static_cast<int32_t>(bits >> 32);
    k += (high >> 20) - 1023;
    high &= 0x000fffff;
    // Reduce to [sqrt(2)/2, sqrt(2)): x = 2^k (1 + f).
    const int32_t i = (high + 0x95f64) & 0x100000;
    const uint64_t reducedHigh = static_cast<uint32_t>(high | (i ^ 0x3ff00000));
    x = fromBits((reducedHigh << 32) | (bits & 0xffffffffu));
    k += i >> 20;
    const double f = x - 1.0;
    const double dk = static_cast<double>(k);
    if ((0x000fffff & (2 + high)) < 3) {  // |f| < 2^-20
        if (f == 0.0) return dk * kLn2High + dk * kLn2Low;
        const double r = f * f * (0.5 - 0.33333333333333333 * f);
        return dk * kLn2High - ((r - dk * kLn2Low) - f);
    }
    const double s = f / (2.0 + f);
    const double z = s * s;
    const double w = z * z;
    const double t1 = w * (kLg2 + w * (kLg4 + w * kLg6));
    const double t2 = z * (kLg1 + w * (kLg3 + w * (kLg5 + w * kLg7)));
    const double r = t2 + t1;
    if (((high - 0x6147a) | (0x6b851 - high)) > 0) {
        const double halfSquare = 0.5 * f * f;
        return dk * kLn2High - ((halfSquare - (s * (halfSquare + r) + dk * kLn2Low)) - f);
    }
    return dk * kLn2High - ((s * (f - r) - dk * kLn2Low) - f);
}

// ln(1 + x), accurate also for tiny x: the rounding of 1 + x is corrected by
// the ratio x / ((1 + x) - 1).
inline double log1p(double x) {
    const double u = 1.0 + x;
    if (u == 1.0) return x;
    const double logU = log(u);
    if (u == std::numeric_limits<double>::infinity()) return logU;
    return logU * (x / (u - 1.0));
}

// e^x; 0 below -745.2, +inf above 709.8.
inline double exp(double x) {
    using namespace detail;
    constexpr double kP1 = 1.66666666666666019037e-01, kP2 = -2.77777777770155933842e-03,
                     kP3 = 6.61375632143793436117e-05, kP4 = -1.65339022054652515390e-06,
                     kP5 = 4.13813679705723846039e-08;
    constexpr double kInvLn2 = 1.44269504088896338700e+00;
    if (x != x) return x;
    if (x > 7.09782712893383973096e+02) return std::numeric_limits<double>::infinity();
    if (x < -7.45133219101941108420e+02) return 0.0;
    // x = k ln2 + r, |r| <= ln2 / 2, with ln 2 in two parts so r is exact enough.
    double high = x, low = 0.0;
    int k = 0;
    const double magnitude = x < 0 ? -x : x;
    if (magnitude > 0.5 * 0.6931471805599453) {
        k = static_cast<int>(kInvLn2 * x + (x < 0 ? -0.5 : 0.5));
        const double t = static_cast<double>(k);
        high = x - t * kLn2High;
        low = t * kLn2Low;
        x = high - low;
    } else if (magnitude < 3.725290298461914e-09) {  // 2^-28
        return 1.0 + x;
    }
    const double t = x * x;
    const double c = x - t * (kP1 + t * (kP2 + t * (kP3 + t * (kP4 + t * kP5))));
    if (k == 0) return 1.0 - ((x * c) / (c - 2.0) - x);
    const double y = 1.0 - ((low - (x * c) / (2.0 - c)) - high);
    // y 2^k, in two steps where 2^k alone would leave the normal range.
    if (k >= -1021) {
        if (k == 1024) return y * 2.0 * fromBits(uint64_t{1023 + 1023} << 52);
        return y * fromBits(static_cast<uint64_t>(1023 + k) << 52);
    }
    return y * fromBits(static_cast<uint64_t>(1023 + k + 1000) << 52) *
           fromBits(static_cast<uint64_t>(1023 - 1000) << 52);
}

// ln(k!) - ((k + 1/2) ln k - k + ln(2 pi) / 2) for whole k >= 1: exact values
// for small k, Stirling's series (enough terms for double precision) above.
inline double stirlingError(double k) {
    static constexpr double kSmall[16] = {0.0,
                                          0.08106146679532726,
                                          0.0413406959554093,
                                          0.02767792568499834,
                                          0.020790672103765093,
                                          0.016644691189821193,
                                          0.013876128823070748,
                                          0.01189670994589177,
                                          0.010411265261972096,
                                          0.009255462182712733,
                                          0.00833056343336287,
                                          0.007573675487951841,
                                          0.00694284010720953,
                                          0.006408994188004207,
                                          0.0059513701127588475,
                                          0.005554733551962801};
    constexpr double kS0 = 1.0 / 12, kS1 = 1.0 / 360, kS2 = 1.0 / 1260, kS3 = 1.0 / 1680,
                     kS4 = 1.0 / 1188;
    if (k < 16.0) return kSmall[static_cast<int>(k)];
    const double r = 1.0 / k;
    const double r2 = r * r;
    if (k > 500.0) return (kS0 - kS1 * r2) * r;
    if (k > 80.0) return (kS0 - (kS1 - kS2 * r2) * r2) * r;
    if (k > 35.0) return (kS0 - (kS1 - (kS2 - kS3 * r2) * r2) * r2) * r;
    return (kS0 - (kS1 - (kS2 - (kS3 - kS4 * r2) * r2) * r2) * r2) * r;
}

namespace detail {
// 1 / (2j + 1), so that the series below multiplies instead of dividing.
struct OddReciprocals {
    static constexpr int kCount = 64;
    double value[kCount];
    constexpr OddReciprocals() : value() {
        for (int j = 0; j < kCount; ++j) value[j] = 1.0 / (2 * j + 1);
    }
};
constexpr OddReciprocals kOddReciprocals{};
}  // namespace detail

// x ln(x / m) + m - x for x >= 0, m > 0, without the cancellation of the plain
// form when x is near m (a series in v = (x - m) / (x + m): with |v| < 0.1 each
// term is a hundredth of the one before, so it ends within nine terms).
inline double deviance(double x, double m) {
    const double difference = x - m;
    const double sum = x + m;
    if (difference < 0.1 * sum && difference > -0.1 * sum) {
        const double v = difference / sum;
        double total = difference * v;
        double term = 2.0 * x * v;
        const double v2 = v * v;
        for (int j = 1; j < detail::OddReciprocals::kCount; ++j) {
            term *= v2;
            const double next = total + term * detail::kOddReciprocals.value[j];
            if (next == total) return next;
            total = next;
        }
        return total;
    }
    if (x == 0.0) return m;
    return x * log(x / m) + m - x;
}

// ln(2 pi) / 2.
constexpr double kHalfLog2Pi = 0.9189385332046728;

}  // namespace portable_math
