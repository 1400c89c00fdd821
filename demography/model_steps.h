#pragma once
// Steps shared by the demographic models of one and of two layers: the
// defined conversion of float results to counts, the open neighbours and the
// share of the emigrants each gets, and the recording of the emigrants in the
// balances and the history. Internal to the model files.

#include <cstdint>
#include <limits>

#include "demography/cell.h"
#include "demography/state.h"
#include "history/state_db.h"
#include "random/poisson_lanes.h"
#include "random/random_draws.h"

namespace model_steps {

// Counts come from truncating floats. Values beyond the int range (absurd rates
// or capacities) saturate, a NaN counts as 0; the limit leaves room for the one
// extra migrant a fractional accumulator may add.
constexpr int kCountLimit = std::numeric_limits<int>::max() - 1;

inline int truncateToCount(double value) {
    if (value > -kCountLimit && value < kCountLimit) return static_cast<int>(value);
    if (value >= kCountLimit) return kCountLimit;
    if (value <= -kCountLimit) return -kCountLimit;
    return 0;  // NaN
}

inline int saturateToInt(int64_t value) {
    if (value > std::numeric_limits<int>::max()) return std::numeric_limits<int>::max();
    if (value < std::numeric_limits<int>::min()) return std::numeric_limits<int>::min();
    return static_cast<int>(value);
}

// Logistic growth of x = N + remainder toward K (K >= 1):
// B = ((1 + r) x) / ((r / K) x + 1), with the products and r / K in float and
// the "+ 1" and the division in double, B rounded to float. Returns B truncated
// and keeps its fractional part as the next remainder (0 when B saturates).
// rateOverCapacity is r / K computed in float (r / static_cast<float>(K)).
inline int logisticGrowth(int size, float& remainder, float rateOverCapacity, float growthRate) {
    const float x = static_cast<float>(size) + remainder;
    const float numerator = (1 + growthRate) * x;
    const double denominator = rateOverCapacity * x + 1.0;
    if (denominator == 0.0) {  // (r / K) x = -1 (a negative rate): no finite size to keep
        remainder = 0.0f;
        return numerator > 0.0f ? kCountLimit : numerator < 0.0f ? -kCountLimit : 0;
    }
    const float grown = static_cast<float>(numerator / denominator);
    if (static_cast<double>(grown) > -kCountLimit && static_cast<double>(grown) < kCountLimit) {
        const int n = static_cast<int>(grown);
        remainder = grown - static_cast<float>(n);
        return n;
    }
    remainder = 0.0f;
    return truncateToCount(grown);
}

// Directions in the order every per-direction step follows.
enum Direction { kNorth = 0, kWest = 1, kSouth = 2, kEast = 3 };

// Emigrants of models 2 and 3 from a grown population n with expected
// emigrants n x m: model 3 draws them (Poisson, from cell::_lidum under the
// specified draws) and keeps at most n; model 2 truncates.
template <class Draws>
inline int emigrantsOf(int n, float expected, bool stochastic) {
    if (!stochastic) return truncateToCount(expected);
    const int drawn = truncateToCount(Draws::poisson(expected, &cell::_lidum));
    return drawn < n ? drawn : n;
}

// Model 3's draw of a grown population n (mean n). Under the fast draws the
// cell draws from the lane stream of its list index (dbIndex) modulo
// fast_draws::kLanes, as the kernel does when it draws eight cells at once.
template <class Draws>
inline int drawPopulation(int n, int listIndex) {
    if constexpr (Draws::kMethod == RandomDrawMethod::Fast) {
        const int lane = static_cast<int>(static_cast<unsigned>(listIndex) % fast_draws::kLanes);
        return truncateToCount(
            static_cast<double>(fast_draws::poissonOnLane(static_cast<float>(n), lane)));
    }
    return truncateToCount(Draws::poisson(static_cast<float>(n), &cell::_lidum));
}

// Splits the emigrants of models 2 and 3 by successive binomial draws over the
// open directions (bits of openMask, by Direction): north with conditional[0],
// west with conditional[1] and south with conditional[2] of what is left; east
// takes the rest, which stays in the cell when east is closed. sent holds 0s.
template <class Draws>
inline void splitByBinomials(int emigrants, unsigned openMask, const float (&conditional)[3],
                             int (&sent)[4]) {
    int left = emigrants;
    for (int d : {kNorth, kWest, kSouth}) {
        if ((openMask & (1u << d)) == 0) continue;
        sent[d] = truncateToCount(Draws::binomial(conditional[d], left));
        left -= sent[d];
    }
    if ((openMask & (1u << kEast)) != 0) sent[kEast] = left;
}

// What the successive binomials give each category, unconditionally: the four
// directions and, last, the remainder that stays (east closed, or shares whose
// float rounding leaves some). A conditional probability is used as the
// binomial draw takes it (clamped to 0..1, NaN as 0); a closed direction gets 0.
inline void unconditionalShares(unsigned openMask, const float (&conditional)[3],
                                double (&share)[5]) {
    double left = 1.0;
    for (int d : {kNorth, kWest, kSouth}) {
        double p = 0.0;
        if ((openMask & (1u << d)) != 0) {
            const double c = conditional[d];
            p = c >= 1.0 ? 1.0 : c > 0.0 ? c : 0.0;
        }
        share[d] = left * p;
        left *= 1.0 - p;
    }
    const bool eastOpen = (openMask & (1u << kEast)) != 0;
    share[kEast] = eastOpen ? left : 0.0;
    share[4] = eastOpen ? 0.0 : left;
}

// Model 3 under the fast draws draws each category's count X_d ~ Poisson(n m q_d)
// independently (q_d from unconditionalShares) and keeps them when their total is
// at most n; otherwise it draws as the specified order does, n emigrants split by
// the binomials. Exact: a Poisson(n m) total split multinomially with q is the
// same law as independent Poisson(n m q_d) parts, so parts totalling T <= n are
// min(T, n) = T emigrants split as the binomials would; T > n means n emigrants.
//
// The parts' means of a grown population n with expected emigrants n x m (all
// 0, no draw, when n < 1): the four directions, then the part that stays.
inline void emigrantPartMeans(int n, float expected, unsigned openMask,
                              const float (&conditional)[3],
                              double (&means)[fast_draws::kParts]) {
    static_assert(fast_draws::kParts == 5, "four directions and the part that stays");
    if (n < 1) {
        for (double& mean : means) mean = 0.0;
        return;
    }
    double share[5];
    unconditionalShares(openMask, conditional, share);
    for (int d = 0; d < 5; ++d) {
        // A category without share draws nothing (a mean of 0 gives 0).
        means[d] = share[d] > 0.0 ? static_cast<double>(expected) * share[d] : 0.0;
    }
}

// The drawn parts into sent, or n emigrants split by the binomials (from the
// main stream) when they add up to more than n.
template <class Draws>
inline void sendParts(int n, const int64_t (&parts)[fast_draws::kParts], unsigned openMask,
                      const float (&conditional)[3], int (&sent)[4]) {
    int64_t total = 0;
    for (int d = 0; d < 5; ++d) {
        total += parts[d];  // each part is at most 2^62: no overflow
        if (total > n) {
            splitByBinomials<Draws>(n, openMask, conditional, sent);
            return;
        }
    }
    for (int d = 0; d < 4; ++d) sent[d] = static_cast<int>(parts[d]);
}

// The emigrants of a grown population n (expected n x m) and their split, into
// sent (which holds 0s); nothing moves when no direction is open. Model 3 under
// the fast draws draws its parts (above) from the lane stream of the cell's
// list index modulo fast_draws::kLanes, as the kernel does for eight cells at
// once (fast_draws::poissonParts).
template <class Draws>
inline void drawEmigrants(int n, float expected, bool stochastic, unsigned openMask,
                          const float (&conditional)[3], int listIndex, int (&sent)[4]) {
    if constexpr (Draws::kMethod == RandomDrawMethod::Fast) {
        if (stochastic) {
            if (n < 1) return;
            double means[fast_draws::kParts];
            emigrantPartMeans(n, expected, openMask, conditional, means);
            int64_t parts[fast_draws::kParts];
            const int lane = static_cast<int>(static_cast<unsigned>(listIndex) % fast_draws::kLanes);
            fast_draws::poissonPartsOnLane(means, parts, lane);
            sendParts<Draws>(n, parts, openMask, conditional, sent);
            return;
        }
    }
    const int emigrants = emigrantsOf<Draws>(n, expected, stochastic);
    if (emigrants < 1) return;
    splitByBinomials<Draws>(emigrants, openMask, conditional, sent);
}

struct OpenNeighbours {
    cell* target[4];  // null when the direction cannot be entered
    float p[4];       // share of the emigrants, 0 when closed
    int count;
};

// A neighbour can be entered when it has room (K > 0) and a friction strictly
// between 0 and 1; model 1 also requires it to be adapted.
inline bool canEnter(const cell* neighbour, int layer, bool requireAdapted) {
    if (neighbour == nullptr) return false;
    const State& s = neighbour->states[layer];
    return s.K > 0 && s.F > 0.0f && s.F < 1.0f && (!requireAdapted || neighbour->adapted);
}

// p_d = 1 / (F_d * S) with S the float sum of 1 / F_d, summed north, west, south, east.
inline OpenNeighbours findOpenNeighbours(const cell& c, int layer, bool requireAdapted) {
    cell* const around[4] = {c.north, c.west, c.south, c.east};
    OpenNeighbours open;
    open.count = 0;
    float sumOfWeights = 0.0f;
    for (int d = 0; d < 4; ++d) {
        if (canEnter(around[d], layer, requireAdapted)) {
            open.target[d] = around[d];
            sumOfWeights += 1.0f / around[d]->states[layer].F;
            ++open.count;
        } else {
            open.target[d] = nullptr;
        }
    }
    for (int d = 0; d < 4; ++d) {
        open.p[d] = open.target[d] != nullptr
                        ? 1.0f / (open.target[d]->states[layer].F * sumOfWeights)
                        : 0.0f;
    }
    return open;
}

// The direction's fractional accumulator of s (State::updateFractionalMigr_N,
// _W, _S or _E) takes the fraction and may add one migrant to count.
inline void accumulateTowards(State& s, int direction, int& count, float fraction) {
    switch (direction) {
        case kNorth:
            s.updateFractionalMigr_N(count, fraction);
            break;
        case kWest:
            s.updateFractionalMigr_W(count, fraction);
            break;
        case kSouth:
            s.updateFractionalMigr_S(count, fraction);
            break;
        default:
            s.updateFractionalMigr_E(count, fraction);
            break;
    }
}

// StateDB::setMigrationRArrive, inline: called for every land cell, layer and
// generation.
inline void storeArrivals(StateDB& history, int t, const cell& c, int layer, int toNorth,
                          int toSouth, int toEast, int toWest) {
    if (c.north != nullptr) {
        history.store(StateDB::seriesBlock(layer, kSeriesFromSouth), t, c.north->dbIndex, toNorth);
    }
    if (c.south != nullptr) {
        history.store(StateDB::seriesBlock(layer, kSeriesFromNorth), t, c.south->dbIndex, toSouth);
    }
    if (c.east != nullptr) {
        history.store(StateDB::seriesBlock(layer, kSeriesFromWest), t, c.east->dbIndex, toEast);
    }
    if (c.west != nullptr) {
        history.store(StateDB::seriesBlock(layer, kSeriesFromEast), t, c.west->dbIndex, toWest);
    }
}

// Moves the counts (indexed by Direction) into the balances and writes them to
// the history.
inline void recordMigrants(cell& c, int layer, const OpenNeighbours& open,
                           const int (&counts)[4]) {
    const int64_t total =
        static_cast<int64_t>(counts[kNorth]) + counts[kWest] + counts[kSouth] + counts[kEast];
    State& s = c.states[layer];
    s.BilanMigr = saturateToInt(s.BilanMigr - total);
    for (int d = 0; d < 4; ++d) {
        if (open.target[d] == nullptr) continue;
        int& balance = open.target[d]->states[layer].BilanMigr;
        balance = saturateToInt(static_cast<int64_t>(balance) + counts[d]);
    }
    storeArrivals(*cell::_States, cell::_Current_time, c, layer, counts[kNorth], counts[kSouth],
                  counts[kEast], counts[kWest]);
}

inline void recordNoMigrants(cell& c, int layer) {
    storeArrivals(*cell::_States, cell::_Current_time, c, layer, 0, 0, 0, 0);
}

}  // namespace model_steps
