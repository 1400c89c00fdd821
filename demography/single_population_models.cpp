// Demographic models 1, 2 and 3: logistic growth of one layer of a cell, then
// emigration to the open orthogonal neighbours.
//
// Emigrants are not moved here: they go into the BilanMigr balances of the cell
// and of its neighbours, which the generation loop adds to the populations once
// every cell has been processed. The models never read a neighbour's N.
//
// The float/double mix of the growth step, the order north, west, south, east
// of every per-direction step and the order of the random draws are part of the
// results: a rewritten formula that changes the last bit changes the runs.

#include <cmath>
#include <cstdint>

#include "demography/cell.h"
#include "demography/model_parameters.h"
#include "demography/model_steps.h"
#include "random/random_draws.h"

namespace {

using model_steps::findOpenNeighbours;
using model_steps::kCountLimit;
using model_steps::kEast;
using model_steps::kNorth;
using model_steps::kSouth;
using model_steps::kWest;
using model_steps::OpenNeighbours;
using model_steps::recordMigrants;
using model_steps::recordNoMigrants;
using model_steps::truncateToCount;

// Logistic growth of a layer (K >= 1), the rate over K taken as the models compute it.
inline int growthStep(State& s, float growthRate) {
    return model_steps::logisticGrowth(s._N_POP, s.growthRemainder, growthRate / s.K, growthRate);
}

}  // namespace

int cell::iterateDensity_BaseModel_MigrMax_fast(int layer, const TModelParameters& parameters) {
    State& s = states[layer];
    if (s.K < 1) {
        recordNoMigrants(*this, layer);
        return 0;
    }
    const int n = growthStep(s, parameters.growthRate);
    s._N_POP = n;

    const OpenNeighbours open = findOpenNeighbours(*this, layer, true);
    if (open.count == 0) {
        recordNoMigrants(*this, layer);
        return 0;
    }
    const float emigrants = static_cast<float>(n) * parameters.migrationRate;
    if (!(emigrants >= 1.0f)) {  // truncated below 1 (or NaN): the accumulators wait
        recordNoMigrants(*this, layer);
        return 1;
    }

    int counts[4] = {0, 0, 0, 0};
    for (int d = 0; d < 4; ++d) {
        if (open.target[d] == nullptr) continue;
        const float share = open.p[d] * emigrants;
        const float whole = std::floor(share);
        counts[d] = truncateToCount(whole);
        const float fraction = share - whole;  // share - count, also when the count saturates
        model_steps::accumulateTowards(s, d, counts[d], fraction);
    }
    recordMigrants(*this, layer, open, counts);
    return 1;
}

template <class Draws>
bool cell::iterateDensity_BaseModel_x6_MigrMax_simple_pdir_strong(
    int layer, const bool& stochastic, const bool& /*binomialSplit*/,
    const TModelParameters& parameters) {
    State& s = states[layer];
    if (s.K < 1) {
        recordNoMigrants(*this, layer);
        return false;
    }
    int n = growthStep(s, parameters.growthRate);
    if (stochastic) n = model_steps::drawPopulation<Draws>(n, dbIndex);
    s._N_POP = n;

    const OpenNeighbours open = findOpenNeighbours(*this, layer, false);
    if (open.count == 0) {
        recordNoMigrants(*this, layer);
        return false;
    }
    // Closed directions take no draw; the conditional probabilities of west and
    // south count the p (0) of closed directions out of their sums.
    const float* p = open.p;
    unsigned openMask = 0;
    for (int d = 0; d < 4; ++d) {
        if (open.target[d] != nullptr) openMask |= 1u << d;
    }
    const float conditional[3] = {p[kNorth], p[kWest] / (p[kWest] + p[kSouth] + p[kEast]),
                                  p[kSouth] / (p[kSouth] + p[kEast])};
    int counts[4] = {0, 0, 0, 0};
    model_steps::drawEmigrants<Draws>(n, static_cast<float>(n) * parameters.migrationRate,
                                      stochastic, openMask, conditional, dbIndex, counts);
    recordMigrants(*this, layer, open, counts);
    return true;
}

template bool cell::iterateDensity_BaseModel_x6_MigrMax_simple_pdir_strong<SpecifiedDraws>(
    int, const bool&, const bool&, const TModelParameters&);
template bool cell::iterateDensity_BaseModel_x6_MigrMax_simple_pdir_strong<FastDraws>(
    int, const bool&, const bool&, const TModelParameters&);
