#include "demography/single_population_kernel.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "demography/cell.h"
#include "demography/model_one_lanes.h"
#include "demography/model_steps.h"
#include "demography/state_db.h"
#include "foundations/exception.h"
#include "random/distributions.h"

bool SinglePopulationKernel::enabled = true;
int SinglePopulationKernel::lanes = SinglePopulationKernel::kEightCellLanes;

namespace {

using model_steps::kEast;
using model_steps::kNorth;
using model_steps::kSouth;
using model_steps::kWest;

[[noreturn]] void internalError(const std::string& what) {
    throw TException(my_string(("internal error, please report: " + what).c_str()));
}

// std::floor for the shares of the emigrants: truncation is the floor of a
// non-negative float below 2^31 (and exact back in float), and needs no call
// where the processor lacks a rounding instruction.
inline float floorOf(float value) {
    if (value >= 0.0f && value < 2147483648.0f) {
        return static_cast<float>(static_cast<int32_t>(value));
    }
    return std::floor(value);
}

// Model 1's split of the emigrants among the open directions d (bit d of
// open): share_d x emigrants, its floor to the direction, its fraction into
// the direction's accumulator, which gives one more migrant when it passes 1.
void splitEmigrantsOneByOne(unsigned open, const float* share, float emigrants,
                            float* accumulator, int* sent) {
    for (int d = 0; d < 4; ++d) {
        if ((open & (1u << d)) == 0) continue;
        const float part = share[d] * emigrants;
        const float whole = floorOf(part);
        int migrants = model_steps::truncateToCount(whole);
        // Without a branch (the accumulators pass 1 at random): subtracting 0
        // leaves every float as it is, -0 included.
        const float accumulated = accumulator[d] + (part - whole);
        const bool another = accumulated > 1.0f;
        migrants += another;
        accumulator[d] = accumulated - static_cast<float>(another);
        sent[d] = migrants;
    }
}

#if defined(__SSE2__)
// The same for the four directions at once: each lane makes the float
// operations of one direction, so the results are those of the loop. When a
// share falls outside 0..2^31 (or is not a number) the loop does the work.
inline void splitEmigrants(unsigned open, const float* share, float emigrants, float* accumulator,
                           int* sent) {
    alignas(16) static const int32_t kOpenLanes[16][4] = {
        {0, 0, 0, 0},   {-1, 0, 0, 0},   {0, -1, 0, 0},   {-1, -1, 0, 0},
        {0, 0, -1, 0},  {-1, 0, -1, 0},  {0, -1, -1, 0},  {-1, -1, -1, 0},
        {0, 0, 0, -1},  {-1, 0, 0, -1},  {0, -1, 0, -1},  {-1, -1, 0, -1},
        {0, 0, -1, -1}, {-1, 0, -1, -1}, {0, -1, -1, -1}, {-1, -1, -1, -1}};
    const __m128 part = _mm_mul_ps(_mm_loadu_ps(share), _mm_set1_ps(emigrants));
    const __m128 inRange = _mm_and_ps(_mm_cmpge_ps(part, _mm_setzero_ps()),
                                      _mm_cmplt_ps(part, _mm_set1_ps(2147483648.0f)));
    if (_mm_movemask_ps(inRange) != 0xF) {
        splitEmigrantsOneByOne(open, share, emigrants, accumulator, sent);
        return;
    }
    const __m128 one = _mm_set1_ps(1.0f);
    const __m128i wholeCount = _mm_cvttps_epi32(part);  // the floor: part >= 0
    const __m128 whole = _mm_cvtepi32_ps(wholeCount);
    const __m128 before = _mm_loadu_ps(accumulator);
    const __m128 accumulated = _mm_add_ps(before, _mm_sub_ps(part, whole));
    const __m128 another = _mm_cmpgt_ps(accumulated, one);  // all bits set where > 1
    const __m128 after = _mm_sub_ps(accumulated, _mm_and_ps(another, one));
    // Closed directions keep their accumulator and send nobody.
    const __m128 openLanes = _mm_load_ps(reinterpret_cast<const float*>(kOpenLanes[open]));
    _mm_storeu_ps(accumulator,
                  _mm_or_ps(_mm_and_ps(openLanes, after), _mm_andnot_ps(openLanes, before)));
    const __m128i migrants = _mm_sub_epi32(wholeCount, _mm_castps_si128(another));  // -(-1)
    _mm_storeu_si128(reinterpret_cast<__m128i*>(sent),
                     _mm_and_si128(_mm_castps_si128(openLanes), migrants));
}
#else
inline void splitEmigrants(unsigned open, const float* share, float emigrants, float* accumulator,
                           int* sent) {
    splitEmigrantsOneByOne(open, share, emigrants, accumulator, sent);
}
#endif

int32_t* stagedRowOf(StateDB& history, int block, int generation) {
    int32_t* row = history.stagedRow(block, generation);
    if (row == nullptr) {
        internalError("generation " + std::to_string(generation) +
                      " of the demographic history is no longer open for writing");
    }
    return row;
}

}  // namespace

SinglePopulationKernel::SinglePopulationKernel(const std::vector<cell*>& landCells,
                                               StateDB& history, int layers)
    : cells_(landCells),
      history_(history),
      layers_(layers < 1 ? 1 : (layers > 2 ? 2 : layers)) {}

SinglePopulationKernel::~SinglePopulationKernel() { release(); }

void SinglePopulationKernel::load() {
    const size_t count = cells_.size();
    neighbours_.resize(4 * count);
    for (size_t i = 0; i < count; ++i) {
        const cell& c = *cells_[i];
        const cell* const around[4] = {c.north, c.west, c.south, c.east};
        for (int d = 0; d < 4; ++d) {
            neighbours_[4 * i + static_cast<size_t>(d)] =
                around[d] != nullptr ? around[d]->dbIndex : -1;
        }
    }
    findSenders();
    for (int l = 0; l < layers_; ++l) {
        Layer& layer = layer_[l];
        layer.sent.assign(4 * (count + 1), 0);  // each direction's last: what nobody sends
        layer.size.resize(count);
        layer.balance.resize(count);
        layer.capacity.resize(count);
        layer.remainder.resize(count);
        layer.rateOverK.assign(count, 0.0f);
        layer.accumulator.resize(4 * count);
        layer.share.resize(4 * count);
        layer.openMask.resize(count);
        for (size_t i = 0; i < count; ++i) {
            const State& s = cells_[i]->states[l];
            layer.size[i] = s._N_POP;
            layer.balance[i] = s.BilanMigr;
            layer.capacity[i] = s.K;
            layer.remainder[i] = s.growthRemainder;
            float* const accumulator = &layer.accumulator[i];
            accumulator[kNorth * count] = s.remainderN;
            accumulator[kWest * count] = s.remainderW;
            accumulator[kSouth * count] = s.remainderS;
            accumulator[kEast * count] = s.remainderE;
            const model_steps::OpenNeighbours open =
                model_steps::findOpenNeighbours(*cells_[i], l, model_ == 1);
            uint8_t mask = 0;
            float share[4];
            for (int d = 0; d < 4; ++d) {
                share[d] = open.p[d];
                if (open.target[d] != nullptr) mask = static_cast<uint8_t>(mask | (1u << d));
            }
            if (model_ != 1) {
                // Models 2 and 3 draw west, then south, from what north left,
                // with these probabilities (closed directions add their 0).
                const float* p = open.p;
                share[kWest] = p[kWest] / (p[kWest] + p[kSouth] + p[kEast]);
                share[kSouth] = p[kSouth] / (p[kSouth] + p[kEast]);
            }
            for (int d = 0; d < 4; ++d) layer.share[static_cast<size_t>(d) * count + i] = share[d];
            layer.openMask[i] = mask;
        }
    }
    for (int l = 0; l < layers_; ++l) {
        Layer& layer = layer_[l];
        layer.balancesClear = true;
        for (const int32_t b : layer.balance) layer.balancesClear = layer.balancesClear && b == 0;
    }
    rateOverKValid_ = false;
    holding_ = true;
}

// incoming_[k x cells + j]: where in a layer's sent array lies what cell j receives in
// its arrival series kArrivalSeries[k], the last 4 entries (0) when no cell
// sends there. Gathering needs one sender per series; a world whose
// neighbours are not mutual (hand-made) may have more, and is settled in list
// order instead.
void SinglePopulationKernel::findSenders() {
    const size_t count = cells_.size();
    const uint32_t nobody = static_cast<uint32_t>(count);  // north's last entry: 0
    incoming_.assign(4 * count, nobody);
    gatherable_ = 4 * (count + 1) <= INT32_MAX;  // the lanes' gathers take int indices
    for (size_t i = 0; i < count && gatherable_; ++i) {
        for (int d = 0; d < 4; ++d) {
            const int32_t j = neighbours_[4 * i + static_cast<size_t>(d)];
            if (j < 0) continue;
            uint32_t& from = incoming_[arrivalSlot(d) * count + static_cast<size_t>(j)];
            if (from != nobody) gatherable_ = false;
            from = static_cast<uint32_t>(sentIndex(d, i));
        }
    }
}

void SinglePopulationKernel::release() {
    if (!holding_) return;
    const size_t count = cells_.size();
    for (int l = 0; l < layers_; ++l) {
        const Layer& layer = layer_[l];
        for (size_t i = 0; i < count; ++i) {
            State& s = cells_[i]->states[l];
            s._N_POP = layer.size[i];
            s.BilanMigr = layer.balance[i];
            s.growthRemainder = layer.remainder[i];
            const float* const accumulator = &layer.accumulator[i];
            s.remainderN = accumulator[kNorth * count];
            s.remainderW = accumulator[kWest * count];
            s.remainderS = accumulator[kSouth * count];
            s.remainderE = accumulator[kEast * count];
        }
    }
    holding_ = false;
}

bool SinglePopulationKernel::runs(int model) { return model >= 1 && model <= 3; }

void SinglePopulationKernel::iterate(TSettings& settings, int model) {
    if (cells_.empty()) return;  // nothing to grow, store or read rates for
    if (!runs(model)) internalError("the kernel runs models 1 to 3, not " + std::to_string(model));
    // Model 1 enters adapted neighbours only: its open neighbours differ.
    if (holding_ && (model == 1) != (model_ == 1)) release();
    model_ = model;
    if (!holding_) load();
    const int generation = cell::_Current_time;
    TModelParameters parameters;
    bool parametersRead = false;
    for (int l = 0; l < layers_; ++l) {
        if (model == 1) {
            emigrate(l, generation, settings, parameters, parametersRead);
        } else {
            emigrateByDraws(l, generation, settings, parameters, parametersRead, model == 3);
        }
    }
    for (int l = 0; l < layers_; ++l) settle(l, generation);
}

void SinglePopulationKernel::readRates(TSettings& settings, TModelParameters& parameters,
                                       bool& parametersRead) {
    parameters = readModelParameters(settings);
    parametersRead = true;
    useGrowthRate(parameters.growthRate);
}

void SinglePopulationKernel::useGrowthRate(float growthRate) {
    if (rateOverKValid_ && std::memcmp(&rateOverKOf_, &growthRate, sizeof growthRate) == 0) return;
    for (int l = 0; l < layers_; ++l) {
        Layer& layer = layer_[l];
        for (size_t i = 0; i < layer.capacity.size(); ++i) {
            // r / K as the models divide: the int K converted to float.
            layer.rateOverK[i] = layer.capacity[i] >= 1 ? growthRate / layer.capacity[i] : 0.0f;
        }
    }
    rateOverKOf_ = growthRate;
    rateOverKValid_ = true;
}

// The logistic growth of cell i's layer into n when the cell is occupied and
// has room. An occupied cell makes the generation read its rates, even one
// that cannot grow.
inline bool SinglePopulationKernel::grow(Layer& layer, size_t i, TSettings& settings,
                                         TModelParameters& parameters, bool& parametersRead,
                                         int& n) {
    const int32_t size = layer.size[i];
    if (size <= 0) return false;
    if (!parametersRead) readRates(settings, parameters, parametersRead);
    if (layer.capacity[i] < 1) return false;
    n = model_steps::logisticGrowth(size, layer.remainder[i], layer.rateOverK[i],
                                    parameters.growthRate);
    return true;
}

// The emigrants leave the cell's balance and join those of its open
// neighbours, as the cell-by-cell models record them.
inline void SinglePopulationKernel::moveBalances(int32_t* balance, size_t i,
                                                 const int32_t* around, unsigned open,
                                                 const int (&sent)[4]) {
    const int64_t total =
        static_cast<int64_t>(sent[kNorth]) + sent[kWest] + sent[kSouth] + sent[kEast];
    balance[i] = model_steps::saturateToInt(balance[i] - total);
    for (int d = 0; d < 4; ++d) {
        if ((open & (1u << d)) == 0) continue;
        int32_t& into = balance[around[d]];
        into = model_steps::saturateToInt(static_cast<int64_t>(into) + sent[d]);
    }
}

// Growth and emigration of one layer of every cell, in list order: a cell
// that grows gets its new size n, and emigrateCell(i, n, sent) keeps it and
// fills what the cell sends each way (0 to a closed direction). What every
// cell sends is kept in the layer's sent array for settle(), which moves it
// into the balances and the history. In 16-bit mode a value the history
// cannot hold stops the run here, at the cell and series a store would.
template <class EmigrateCell>
inline void SinglePopulationKernel::stepCell(int l, size_t i, int generation,
                                             TSettings& settings, TModelParameters& parameters,
                                             bool& parametersRead, EmigrateCell& emigrateCell) {
    Layer& layer = layer_[l];
    int sent[4] = {0, 0, 0, 0};
    int n;
    if (grow(layer, i, settings, parameters, parametersRead, n)) emigrateCell(i, n, sent);
    for (int d = 0; d < 4; ++d) layer.sent[sentIndex(d, i)] = sent[d];
    if (history_.shortMode() && (sent[0] | sent[1] | sent[2] | sent[3]) > INT16_MAX) {
        stopAtArrivalOverflow(l, generation, i);
    }
}

template <class EmigrateCell>
inline void SinglePopulationKernel::forEachCell(int l, int generation, TSettings& settings,
                                                TModelParameters& parameters,
                                                bool& parametersRead, EmigrateCell emigrateCell) {
    const size_t count = cells_.size();
    for (size_t i = 0; i < count; ++i) {
        stepCell(l, i, generation, settings, parameters, parametersRead, emigrateCell);
    }
}

// A value the 16-bit history cannot hold: the cell-by-cell order would have
// moved and stored the emigrants of every cell so far (of the layers before
// this one, of every cell) when the store of this one stops the run.
void SinglePopulationKernel::stopAtArrivalOverflow(int l, int generation, size_t i) {
    for (int before = 0; before < l; ++before) scatterInListOrder(before, generation, cells_.size());
    scatterInListOrder(l, generation, i + 1);
    internalError("a value beyond the 16-bit history was stored at generation " +
                  std::to_string(generation));
}

// Model 1: the emigrants n x m split among the open directions by their
// shares, the fractions carried in each direction's accumulator. Four cells
// that all grow take the step in lanes (model_one_lanes.h), which gives the
// same results; the others, and any four whose values leave its range, the
// one-cell step.
void SinglePopulationKernel::emigrate(int l, int generation, TSettings& settings,
                                      TModelParameters& parameters, bool& parametersRead) {
    Layer& layer = layer_[l];
    int32_t* const size = layer.size.data();
    auto emigrateCell = [&](size_t i, int n, int(&sent)[4]) {
        size[i] = n;
        const unsigned open = layer.openMask[i];
        const float emigrants = static_cast<float>(n) * parameters.migrationRate;
        if (open == 0 || !(emigrants >= 1.0f)) return;
        const size_t count = cells_.size();
        float share[4];
        float accumulator[4];
        for (size_t d = 0; d < 4; ++d) {
            share[d] = layer.share[d * count + i];
            accumulator[d] = layer.accumulator[d * count + i];
        }
        splitEmigrants(open, share, emigrants, accumulator, sent);
        for (size_t d = 0; d < 4; ++d) layer.accumulator[d * count + i] = accumulator[d];
    };
    const model_one_lanes::LayerArrays arrays{
        size,          layer.capacity.data(), layer.remainder.data(),   layer.rateOverK.data(),
        layer.openMask.data(), layer.share.data(), layer.accumulator.data(), layer.sent.data(),
        cells_.size(), cells_.size() + 1};
    const bool shortMode = history_.shortMode();
    const size_t count = cells_.size();
    auto stepFourCells = [&](size_t first) {
        if (model_one_lanes::allEmpty(arrays, first)) {
            model_one_lanes::sendNothing(arrays, first);
            return;
        }
        // The first occupied cell reads the generation's rates, as the one-cell
        // step would (nothing before it can stop the run).
        if (!parametersRead) readRates(settings, parameters, parametersRead);
        if (model_one_lanes::stepFour(arrays, first, parameters.growthRate,
                                      parameters.migrationRate, shortMode)) {
            return;
        }
        for (size_t j = first; j < first + 4; ++j) {
            stepCell(l, j, generation, settings, parameters, parametersRead, emigrateCell);
        }
    };
    size_t i = 0;
    if (lanes >= kEightCellLanes && model_one_lanes::avx2Available()) {
        for (; i + 8 <= count; i += 8) {
            if (!model_one_lanes::anyOccupiedEight(arrays, i)) {
                model_one_lanes::sendNothingEight(arrays, i);
                continue;
            }
            if (!parametersRead) readRates(settings, parameters, parametersRead);
            if (model_one_lanes::stepEight(arrays, i, parameters.growthRate,
                                           parameters.migrationRate, shortMode)) {
                continue;
            }
            stepFourCells(i);
            stepFourCells(i + 4);
        }
    }
    if (lanes >= kFourCellLanes && model_one_lanes::kAvailable) {
        for (; i + 4 <= count; i += 4) stepFourCells(i);
    }
    for (; i < count; ++i) {
        stepCell(l, i, generation, settings, parameters, parametersRead, emigrateCell);
    }
}

// Models 2 (stochastic false) and 3, with the draws in the order the
// cell-by-cell model makes them: the size (model 3), the emigrants (model 3),
// then the binomial split north, west, south; east takes what is left.
void SinglePopulationKernel::emigrateByDraws(int l, int generation, TSettings& settings,
                                             TModelParameters& parameters, bool& parametersRead,
                                             bool stochastic) {
    using model_steps::truncateToCount;
    Layer& layer = layer_[l];
    int32_t* const size = layer.size.data();
    forEachCell(l, generation, settings, parameters, parametersRead,
                [&](size_t i, int n, int(&sent)[4]) {
                    if (stochastic) {
                        n = truncateToCount(poidev(static_cast<float>(n), &cell::_lidum));
                    }
                    size[i] = n;
                    const unsigned open = layer.openMask[i];
                    if (open == 0) return;
                    const int emigrants = model_steps::emigrantsOf(
                        n, static_cast<float>(n) * parameters.migrationRate, stochastic);
                    if (emigrants < 1) return;
                    const size_t count = cells_.size();
                    const float split[3] = {layer.share[i], layer.share[count + i],
                                            layer.share[2 * count + i]};
                    int left = emigrants;
                    for (int d : {kNorth, kWest, kSouth}) {
                        if ((open & (1u << d)) == 0) continue;
                        sent[d] = truncateToCount(bnldev(split[d], left));
                        left -= sent[d];
                    }
                    if ((open & (1u << kEast)) != 0) sent[kEast] = left;
                });
}

// The end of the generation for one layer: what every cell sent moves into the
// balances and the history, the balances are added and the sizes stored.
void SinglePopulationKernel::settle(int l, int generation) {
    if (gatherable_ && layer_[l].balancesClear) {
        settleByGathering(l, generation);
    } else {
        settleInListOrder(l, generation);
    }
}

// The cell-by-cell order: each cell in turn takes its emigrants off its
// balance, adds them to its open neighbours' and stores them in their
// arrivals; then every balance is added.
void SinglePopulationKernel::settleInListOrder(int l, int generation) {
    Layer& layer = layer_[l];
    const size_t count = cells_.size();
    scatterInListOrder(l, generation, count);
    const int block = StateDB::seriesBlock(l, kSeriesN);
    int32_t* const row = stagedRowOf(history_, block, generation);
    for (size_t i = 0; i < count; ++i) {
        addBalance(l, i, layer.balance[i]);
        stage(row, block, generation, static_cast<int>(i), layer.size[i]);
    }
    layer.balancesClear = true;  // every balance is added, and left 0
}

// Cells 0 to end - 1 in turn take their emigrants off their balances, add them
// to their open neighbours' and store them in the neighbours' arrivals.
void SinglePopulationKernel::scatterInListOrder(int l, int generation, size_t end) {
    Layer& layer = layer_[l];
    int32_t* arrivals[4];
    for (int d = 0; d < 4; ++d) arrivals[d] = stagedRowOf(history_, arrivalBlock(l, d), generation);
    int32_t* const balance = layer.balance.data();
    for (size_t i = 0; i < end; ++i) {
        const int32_t* around = &neighbours_[4 * i];
        int sent[4];
        for (int d = 0; d < 4; ++d) sent[d] = layer.sent[sentIndex(d, i)];
        if ((sent[0] | sent[1] | sent[2] | sent[3]) != 0) {
            moveBalances(balance, i, around, layer.openMask[i], sent);
        }
        for (int d : {kNorth, kSouth, kEast, kWest}) {
            if (around[d] >= 0) stage(arrivals[d], arrivalBlock(l, d), generation, around[d], sent[d]);
        }
    }
}

// The balance added to the size, as the cell adds it: a size outside 0..2^31 - 1
// goes through the cell, which reports (and clears) a negative one.
inline void SinglePopulationKernel::addBalance(int l, size_t i, int32_t balance) {
    Layer& layer = layer_[l];
    const int64_t settled = static_cast<int64_t>(layer.size[i]) + balance;
    if (settled >= 0 && settled <= INT32_MAX) {
        layer.size[i] = static_cast<int32_t>(settled);
        layer.balance[i] = 0;
        return;
    }
    State& s = cells_[i]->states[l];
    s._N_POP = layer.size[i];
    s.BilanMigr = balance;
    s.add_BilanMigr_to_N(cells_[i]);
    layer.size[i] = s._N_POP;
    layer.balance[i] = s.BilanMigr;
}

// The same, each cell gathering what its neighbours sent it, with every
// balance 0 at the start: a cell's arrivals are stored in its own entries
// (sequential stores instead of four scattered ones per cell), and its
// balance is its arrivals less its emigrants. The cell-by-cell order adds
// these to the balance one by one, each sum saturated; the result is the
// same whenever they all add up to at most 2^31 - 1, otherwise the cell's
// sums are made in that order.
void SinglePopulationKernel::settleByGathering(int l, int generation) {
    Layer& layer = layer_[l];
    int32_t* arrivals[4];
    for (int k = 0; k < 4; ++k) {
        arrivals[k] = stagedRowOf(history_, StateDB::seriesBlock(l, kArrivalSeries[k]), generation);
    }
    const int block = StateDB::seriesBlock(l, kSeriesN);
    int32_t* const row = stagedRowOf(history_, block, generation);
    const size_t count = cells_.size();
    const int32_t* const sent = layer.sent.data();
    const size_t stride = count + 1;
    const uint32_t* const from = incoming_.data();
    int32_t* const size = layer.size.data();
    const bool shortMode = history_.shortMode();
    auto settleCell = [&](size_t i) {
        const int32_t fromNorth = sent[from[i]];
        const int32_t fromSouth = sent[from[count + i]];
        const int32_t fromEast = sent[from[2 * count + i]];
        const int32_t fromWest = sent[from[3 * count + i]];
        arrivals[0][i] = fromNorth;
        arrivals[1][i] = fromSouth;
        arrivals[2][i] = fromEast;
        arrivals[3][i] = fromWest;
        const int64_t in = static_cast<int64_t>(fromNorth) + fromSouth + fromEast + fromWest;
        const int64_t out = static_cast<int64_t>(sent[i]) + sent[stride + i] +
                            sent[2 * stride + i] + sent[3 * stride + i];
        const int64_t settled = size[i] + in - out;
        if (in + out <= INT32_MAX && settled >= 0 && settled <= INT32_MAX) {
            size[i] = static_cast<int32_t>(settled);
        } else {
            addBalance(l, i, balanceInListOrder(l, i));
        }
        if (shortMode && (size[i] < INT16_MIN || size[i] > INT16_MAX)) {
            leavePendingBalances(l, generation, i + 1);
        }
        stage(row, block, generation, static_cast<int>(i), size[i]);
    };
    size_t i = 0;
    if (lanes >= kEightCellLanes && model_one_lanes::avx2Available()) {
        const model_one_lanes::SettleArrays eight{sent, from, size, arrivals, row, count, stride};
        for (; i + 8 <= count; i += 8) {
            if (model_one_lanes::settleEight(eight, i, shortMode)) continue;
            for (size_t c = i; c < i + 8; ++c) settleCell(c);
        }
    }
#if defined(__SSE2__)
    // Four cells at a time when every sum stays far from the int range (each
    // value below 2^28, the sizes within 0..2^30): the int sums are then the
    // exact ones. Otherwise, or for a size the history cannot hold, cell by cell.
    const __m128i valueLimit = _mm_set1_epi32((1 << 28) - 1);
    const __m128i sizeLimit = _mm_set1_epi32((1 << 30) - 1);
    const __m128i shortLimit = _mm_set1_epi32(shortMode ? INT16_MAX : INT32_MAX);
    for (; lanes >= kFourCellLanes && i + 4 <= count; i += 4) {
        __m128i received[4];  // from the north, south, east, west
        for (size_t k = 0; k < 4; ++k) {
            const uint32_t* f = from + k * count + i;
            received[k] = _mm_set_epi32(sent[f[3]], sent[f[2]], sent[f[1]], sent[f[0]]);
        }
        __m128i in = _mm_setzero_si128();
        __m128i out = _mm_setzero_si128();
        __m128i any = _mm_setzero_si128();
        for (size_t k = 0; k < 4; ++k) {
            const __m128i own =
                _mm_loadu_si128(reinterpret_cast<const __m128i*>(sent + k * stride + i));
            in = _mm_add_epi32(in, received[k]);
            out = _mm_add_epi32(out, own);
            any = _mm_or_si128(any, _mm_or_si128(received[k], own));
        }
        const __m128i before = _mm_loadu_si128(reinterpret_cast<const __m128i*>(size + i));
        const __m128i settled = _mm_sub_epi32(_mm_add_epi32(before, in), out);
        const __m128i outside = _mm_or_si128(
            _mm_or_si128(_mm_cmpgt_epi32(any, valueLimit), _mm_cmpgt_epi32(before, sizeLimit)),
            _mm_or_si128(_mm_or_si128(_mm_cmplt_epi32(before, _mm_setzero_si128()),
                                      _mm_cmplt_epi32(settled, _mm_setzero_si128())),
                         _mm_cmpgt_epi32(settled, shortLimit)));
        if (_mm_movemask_epi8(outside) != 0) {
            for (size_t c = i; c < i + 4; ++c) settleCell(c);
            continue;
        }
        for (int k = 0; k < 4; ++k) {
            _mm_storeu_si128(reinterpret_cast<__m128i*>(arrivals[k] + i), received[k]);
        }
        _mm_storeu_si128(reinterpret_cast<__m128i*>(size + i), settled);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(row + i), settled);
    }
#endif
    for (; i < count; ++i) settleCell(i);
}

// Before a size the 16-bit history cannot hold stops the run: the
// cell-by-cell order would have moved and stored the emigrants of every cell
// of every layer, and added the balances of the cells before this one only.
void SinglePopulationKernel::leavePendingBalances(int l, int generation, size_t from) {
    for (int pending = l; pending < layers_; ++pending) {
        Layer& layer = layer_[pending];
        int32_t* arrivals[4];
        for (int k = 0; k < 4; ++k) {
            arrivals[k] = stagedRowOf(history_, StateDB::seriesBlock(pending, kArrivalSeries[k]),
                                      generation);
        }
        const int32_t* const sent = layer.sent.data();
        for (size_t i = pending == l ? from : 0; i < cells_.size(); ++i) {
            int64_t in = 0;
            for (int k = 0; k < 4; ++k) {
                arrivals[k][i] = sent[incoming_[static_cast<size_t>(k) * cells_.size() + i]];
                in += arrivals[k][i];
            }
            int64_t out = 0;
            for (int d = 0; d < 4; ++d) out += sent[sentIndex(d, i)];
            layer.balance[i] = in + out <= INT32_MAX ? static_cast<int32_t>(in - out)
                                                     : balanceInListOrder(pending, i);
        }
        layer.balancesClear = false;
    }
}

// Cell i's balance as the cell-by-cell order makes it from 0: its own
// emigrants taken off and each sender's added, in list order, each sum
// saturated.
int32_t SinglePopulationKernel::balanceInListOrder(int l, size_t i) const {
    const Layer& layer = layer_[l];
    struct Move {
        size_t position;
        int64_t amount;
    };
    Move moves[5];
    int count = 0;
    int64_t own = 0;
    for (int d = 0; d < 4; ++d) own += layer.sent[sentIndex(d, i)];
    moves[count++] = {i, -own};
    for (int k = 0; k < 4; ++k) {
        const uint32_t from = incoming_[static_cast<size_t>(k) * cells_.size() + i];
        if (from != cells_.size()) moves[count++] = {from % (cells_.size() + 1), layer.sent[from]};
    }
    std::stable_sort(moves, moves + count,
              [](const Move& a, const Move& b) { return a.position < b.position; });
    int32_t balance = 0;
    for (int m = 0; m < count; ++m) {
        balance = model_steps::saturateToInt(static_cast<int64_t>(balance) + moves[m].amount);
    }
    return balance;
}
