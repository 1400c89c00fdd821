#pragma once
// Isolation by distance between samples (Rousset 1997): the least-squares
// regression of y = F_ST/(1 − F_ST) on x = ln(d), d the great-circle distance
// between the two samples of a pair, over the pairs whose F_ST is defined and
// below 1 and whose distance is above 0:
//   slope = Σ(x − x̄)(y − ȳ) / Σ(x − x̄)²,
//   r     = Σ(x − x̄)(y − ȳ) / √(Σ(x − x̄)² Σ(y − ȳ)²)  (Pearson).
// Both are NaN with fewer than two such pairs or when every x is the same;
// when every y is the same the slope is 0 and r NaN. Neither depends on the
// unit of d.

#include <vector>

struct IsolationByDistance {
    double slope;
    double correlation;
    int pairs;  // pairs used
};

// fst[i] and kilometres[i] of the same pair i.
IsolationByDistance isolationByDistance(const std::vector<double>& fst,
                                        const std::vector<double>& kilometres);
