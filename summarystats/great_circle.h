#pragma once
// Great-circle distances between sample positions, from their latitude and
// longitude in degrees, by the haversine formula on a sphere of the Earth's
// mean radius:
//   h = sin²((φ2 − φ1)/2) + cos φ1 cos φ2 sin²((λ2 − λ1)/2),
//   d = 2 R asin(√h),  R = 6371 km (the IUGG mean radius).
// The trigonometric functions are computed here with +, −, ×, ÷ and √ only
// (IEEE operations, no fused multiply-add: the library is built with
// -ffp-contract=off), so a distance has the same bits on every platform; the C
// library's sin, cos and asin may differ in the last bit between its 32-bit
// and 64-bit builds.

struct GeoPosition {
    double latitude;   // degrees, north positive
    double longitude;  // degrees, east positive
};

constexpr double kEarthRadiusKm = 6371.0;

// Kilometres; NaN when a coordinate is not finite.
double greatCircleKm(GeoPosition a, GeoPosition b);

namespace portable_trig {
// Within a few units in the last place of the exact value, for |x| up to a
// few hundred (enough for angles of the globe in radians).
double sin(double x);
double cos(double x);
// x in [-1, 1]; NaN outside.
double asin(double x);
}  // namespace portable_trig
