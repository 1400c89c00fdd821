#include "summarystats/great_circle.h"

#include <cmath>
#include <limits>

namespace {

constexpr double kPi = 3.14159265358979311600e+00;
constexpr double kPiOver2 = 1.57079632679489655800e+00;
// pi/2 split for the reduction x - n pi/2: the first part has 33 bits, so
// n times it is exact for the n met here.
constexpr double kPiOver2High = 1.57079632673412561417e+00;
constexpr double kPiOver2Low = 6.07710050650619224932e-11;
constexpr double kTwoOverPi = 6.36619772367581382433e-01;

// sin and cos on [-pi/4, pi/4] (minimax polynomials of the classic kernels).
double kernelSin(double x) {
    constexpr double s1 = -1.66666666666666324348e-01, s2 = 8.33333333332248946124e-03,
                     s3 = -1.98412698298579493134e-04, s4 = 2.75573137070700676789e-06,
                     s5 = -2.50507602534068634195e-08, s6 = 1.58969099521155010221e-10;
    const double z = x * x;
    const double r = s2 + z * (s3 + z * (s4 + z * (s5 + z * s6)));
    return x + x * z * (s1 + z * r);
}

double kernelCos(double x) {
    constexpr double c1 = 4.16666666666666019037e-02, c2 = -1.38888888888741095749e-03,
                     c3 = 2.48015872894767294178e-05, c4 = -2.75573143513906633035e-07,
                     c5 = 2.08757232129817482790e-09, c6 = -1.13596475577881948265e-11;
    const double z = x * x;
    const double r = z * (c1 + z * (c2 + z * (c3 + z * (c4 + z * (c5 + z * c6)))));
    const double half = 0.5 * z;
    const double w = 1.0 - half;
    return w + (((1.0 - w) - half) + z * r);
}

// x = n pi/2 + r with |r| <= pi/4 (about); returns n mod 4 and r.
int reduce(double x, double& r) {
    const double n = std::floor(x * kTwoOverPi + 0.5);
    r = (x - n * kPiOver2High) - n * kPiOver2Low;
    const double quarter = n - 4.0 * std::floor(n / 4.0);
    return static_cast<int>(quarter);
}

// asin on [0, 0.5] by the rational approximation of the classic kernel.
double asinRational(double z) {
    constexpr double p0 = 1.66666666666666657415e-01, p1 = -3.25565818622400915405e-01,
                     p2 = 2.01212532134862925881e-01, p3 = -4.00555345006794114027e-02,
                     p4 = 7.91534994289814532176e-04, p5 = 3.47933107596021167570e-05,
                     q1 = -2.40339491173441421878e+00, q2 = 2.02094576023350569471e+00,
                     q3 = -6.88283971605453293030e-01, q4 = 7.70381505559019352791e-02;
    // z is x squared; returns asin(x)/x - 1 over x^2 times x^2, i.e. the
    // correction term r(z) with asin(x) = x + x r(z).
    const double p = z * (p0 + z * (p1 + z * (p2 + z * (p3 + z * (p4 + z * p5)))));
    const double q = 1.0 + z * (q1 + z * (q2 + z * (q3 + z * q4)));
    return p / q;
}

}  // namespace

namespace portable_trig {

double sin(double x) {
    if (!std::isfinite(x)) return std::numeric_limits<double>::quiet_NaN();
    double r = 0.0;
    switch (reduce(x, r)) {
        case 0:
            return kernelSin(r);
        case 1:
            return kernelCos(r);
        case 2:
            return -kernelSin(r);
        default:
            return -kernelCos(r);
    }
}

double cos(double x) {
    if (!std::isfinite(x)) return std::numeric_limits<double>::quiet_NaN();
    double r = 0.0;
    switch (reduce(x, r)) {
        case 0:
            return kernelCos(r);
        case 1:
            return -kernelSin(r);
        case 2:
            return -kernelCos(r);
        default:
            return kernelSin(r);
    }
}

double asin(double x) {
    if (!(x >= -1.0 && x <= 1.0)) return std::numeric_limits<double>::quiet_NaN();
    const double a = std::fabs(x);
    double result;
    if (a <= 0.5) {
        result = a + a * asinRational(a * a);
    } else {
        // asin(a) = pi/2 - 2 asin(sqrt((1 - a)/2)).
        const double z = 0.5 * (1.0 - a);
        const double s = std::sqrt(z);
        result = kPiOver2 - 2.0 * (s + s * asinRational(z));
    }
    return x < 0.0 ? -result : result;
}

}  // namespace portable_trig

double greatCircleKm(GeoPosition a, GeoPosition b) {
    constexpr double kRadiansPerDegree = kPi / 180.0;
    const double phi1 = a.latitude * kRadiansPerDegree;
    const double phi2 = b.latitude * kRadiansPerDegree;
    const double halfDeltaPhi = 0.5 * (b.latitude - a.latitude) * kRadiansPerDegree;
    const double halfDeltaLambda = 0.5 * (b.longitude - a.longitude) * kRadiansPerDegree;
    const double sinPhi = portable_trig::sin(halfDeltaPhi);
    const double sinLambda = portable_trig::sin(halfDeltaLambda);
    double h = sinPhi * sinPhi +
               portable_trig::cos(phi1) * portable_trig::cos(phi2) * sinLambda * sinLambda;
    if (std::isnan(h)) return h;
    if (h > 1.0) h = 1.0;  // rounding at antipodes
    if (h < 0.0) h = 0.0;
    return 2.0 * kEarthRadiusKm * portable_trig::asin(std::sqrt(h));
}
