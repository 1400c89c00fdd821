// Great-circle distances (against the C library's trigonometry and distances
// known in closed form) and the isolation-by-distance regression on
// hand-worked pairs.

#include "summarystats/isolation_by_distance.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "summarystats/great_circle.h"

namespace {

const double NA = std::numeric_limits<double>::quiet_NaN();
const double kPi = std::acos(-1.0);

TEST(GreatCircle, PortableTrigonometryAgreesWithTheLibrary) {
    // Every angle the distances meet (|x| <= pi for sin and cos), and asin's
    // whole domain, on a fine grid plus both ends.
    for (int i = -20000; i <= 20000; ++i) {
        const double x = kPi * i / 20000.0;
        EXPECT_NEAR(std::sin(x), portable_trig::sin(x), 4e-16) << x;
        EXPECT_NEAR(std::cos(x), portable_trig::cos(x), 4e-16) << x;
        const double u = i / 20000.0;
        EXPECT_NEAR(std::asin(u), portable_trig::asin(u), 4e-16 * (1.0 + std::fabs(std::asin(u))))
            << u;
    }
    EXPECT_TRUE(std::isnan(portable_trig::asin(1.0 + 1e-15)));
    EXPECT_TRUE(std::isnan(portable_trig::sin(std::numeric_limits<double>::infinity())));
}

TEST(GreatCircle, DistancesOnTheSphere) {
    const double quarter = kPi / 2 * kEarthRadiusKm;
    const struct {
        GeoPosition a, b;
        double km;
    } cases[] = {
        {{0, 0}, {0, 90}, quarter},
        {{0, 0}, {90, 0}, quarter},
        {{0, 0}, {0, 180}, 2 * quarter},
        {{90, 0}, {-90, 45}, 2 * quarter},
        {{45, 10}, {45, 10}, 0.0},
        {{0, -179.5}, {0, 179.5}, kPi / 180 * kEarthRadiusKm},  // across the date line
    };
    for (const auto& c : cases) {
        EXPECT_NEAR(c.km, greatCircleKm(c.a, c.b), 1e-9) << c.a.latitude << "," << c.a.longitude;
        EXPECT_NEAR(c.km, greatCircleKm(c.b, c.a), 1e-9);
    }
    // Haversine with the library's functions, for places of the bundled example.
    const GeoPosition madrid{40.42, -3.71}, cairo{30.04, 31.24};
    const double rad = kPi / 180;
    const double h = std::pow(std::sin((cairo.latitude - madrid.latitude) * rad / 2), 2) +
                     std::cos(madrid.latitude * rad) * std::cos(cairo.latitude * rad) *
                         std::pow(std::sin((cairo.longitude - madrid.longitude) * rad / 2), 2);
    EXPECT_NEAR(2 * kEarthRadiusKm * std::asin(std::sqrt(h)), greatCircleKm(madrid, cairo), 1e-9);
    EXPECT_TRUE(std::isnan(greatCircleKm({NA, 0}, {0, 0})));
}

TEST(IsolationByDistance, RegressionOnLogDistance) {
    // x = ln d = 1, 2, 3 and y = F/(1 - F) = 0.1, 0.3, 0.2: slope 0.1/2,
    // r = 0.1/sqrt(2 x 0.02) = 0.5. Pairs with F undefined or 1, or d = 0,
    // are left out.
    auto fstOf = [](double y) { return y / (1 + y); };
    const std::vector<double> fst = {fstOf(0.1), fstOf(0.3), NA, fstOf(0.2), 1.0, 0.5};
    const std::vector<double> km = {std::exp(1.0), std::exp(2.0), 10.0, std::exp(3.0), 20.0, 0.0};
    const IsolationByDistance fit = isolationByDistance(fst, km);
    EXPECT_EQ(3, fit.pairs);
    EXPECT_NEAR(0.05, fit.slope, 1e-12);
    EXPECT_NEAR(0.5, fit.correlation, 1e-12);
    // The unit of distance changes neither.
    std::vector<double> metres = km;
    for (double& d : metres) d *= 1000;
    const IsolationByDistance inMetres = isolationByDistance(fst, metres);
    EXPECT_NEAR(fit.slope, inMetres.slope, 1e-12);
    EXPECT_NEAR(fit.correlation, inMetres.correlation, 1e-12);
}

TEST(IsolationByDistance, UndefinedWithoutSpread) {
    const struct {
        std::vector<double> fst, km;
        double slope, r;
    } cases[] = {
        {{0.1}, {5.0}, NA, NA},                       // one pair
        {{0.1, 0.2, 0.3}, {7.0, 7.0, 7.0}, NA, NA},   // one distance
        {{0.2, 0.2, 0.2}, {1.0, 2.0, 3.0}, 0.0, NA},  // one F_ST: slope 0, no r
        {{}, {}, NA, NA},
    };
    for (const auto& c : cases) {
        const IsolationByDistance fit = isolationByDistance(c.fst, c.km);
        EXPECT_EQ(std::isnan(c.slope), std::isnan(fit.slope));
        if (!std::isnan(c.slope)) {
            EXPECT_EQ(c.slope, fit.slope);
        }
        EXPECT_EQ(std::isnan(c.r), std::isnan(fit.correlation));
    }
}

}  // namespace
