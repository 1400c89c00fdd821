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
#include "history/state_db.h"
#include "foundations/exception.h"
#include "random/random_draws.h"

bool SinglePopulationKernel::enabled = true;
int SinglePopulationKernel::lanes = SinglePopulationKernel::kEightCellLanes;

namespace {

using model_steps::kEast;
using model_steps::kNorth;
using model_steps::kSouth;
using model_steps::kWest;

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

}  // namespace

void SinglePopulationKernel::internalError(const std::string& what) {
    throw TException(my_string(("internal error, please report: " + what).c_str()));
}

int32_t* SinglePopulationKernel::stagedRowOf(int block, int generation, bool fillsEveryCell) const {
    // Only a row filled whole for certain skips the zeroing: in 16-bit mode a
    // value that does not fit may stop the run halfway.
    int32_t* row = fillsEveryCell && !history_.shortMode() ? history_.rowToFill(block, generation)
                                                           : history_.stagedRow(block, generation);
    if (row == nullptr) {
        internalError("generation " + std::to_string(generation) +
                      " of the demographic history is no longer open for writing");
    }
    return row;
}

SinglePopulationKernel::SinglePopulationKernel(const std::vector<cell*>& landCells,
                                               StateDB& history, int layers)
    : cells_(landCells),
      history_(history),
      layers_(layers < 1 ? 1 : (layers > 2 ? 2 : layers)),
      emigrateByDraws_(randomDrawMethod() == RandomDrawMethod::Fast
                           ? &SinglePopulationKernel::emigrateByDraws<FastDraws>
                           : &SinglePopulationKernel::emigrateByDraws<SpecifiedDraws>) {}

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
        const size_t partStride = count + fast_draws::kLanes;
        layer.partShare.assign(model_ == 3 ? fast_draws::kParts * partStride : 0, 0.0);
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
            if (model_ == 3 && mask != 0) {
                const float conditional[3] = {share[kNorth], share[kWest], share[kSouth]};
                double partShare[fast_draws::kParts];
                model_steps::unconditionalShares(mask, conditional, partShare);
                for (int c = 0; c < fast_draws::kParts; ++c) {
                    layer.partShare[static_cast<size_t>(c) * partStride + i] = partShare[c];
                }
            }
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
    // What the kernel holds depends on the model (model 1 enters adapted
    // neighbours only; model 3 keeps each cell's shares of its emigrants).
    if (holding_ && model != model_) release();
    model_ = model;
    if (!holding_) load();
    const int generation = cell::_Current_time;
    TModelParameters parameters;
    bool parametersRead = false;
    for (int l = 0; l < layers_; ++l) {
        if (model == 1) {
            emigrate(l, generation, settings, parameters, parametersRead);
        } else {
            (this->*emigrateByDraws_)(l, generation, settings, parameters, parametersRead,
                                      model == 3);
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
    int sent[4] = {0, 0, 0, 0};
    int n;
    if (grow(layer_[l], i, settings, parameters, parametersRead, n)) emigrateCell(i, n, sent);
    keepSent(l, i, generation, sent);
}

inline void SinglePopulationKernel::keepSent(int l, size_t i, int generation,
                                             const int (&sent)[4]) {
    Layer& layer = layer_[l];
    for (int d = 0; d < 4; ++d) layer.sent[sentIndex(d, i)] = sent[d];
    if (history_.shortMode() && (sent[0] | sent[1] | sent[2] | sent[3]) > INT16_MAX) {
        stopAtArrivalOverflow(l, generation, i);
    }
}

template <class Draws>
inline void SinglePopulationKernel::drawEmigrantsOf(const Layer& layer, size_t i, int n,
                                                    float migrationRate, bool stochastic,
                                                    int (&sent)[4]) const {
    const unsigned open = layer.openMask[i];
    if (open == 0) return;
    const size_t count = cells_.size();
    const float conditional[3] = {layer.share[i], layer.share[count + i],
                                  layer.share[2 * count + i]};
    model_steps::drawEmigrants<Draws>(n, static_cast<float>(n) * migrationRate, stochastic, open,
                                      conditional, static_cast<int>(i), sent);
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
        // Up to the first occupied group the rates are not read.
        while (!parametersRead && i + 8 <= count && !model_one_lanes::anyOccupiedEight(arrays, i)) {
            model_one_lanes::sendNothing(arrays, i);
            model_one_lanes::sendNothing(arrays, i + 4);
            i += 8;
        }
        if (i + 8 <= count) {
            // The first occupied cell reads the generation's rates, as the
            // one-cell step would (nothing before it can stop the run).
            if (!parametersRead) readRates(settings, parameters, parametersRead);
            while (i + 8 <= count) {
                i = model_one_lanes::stepEights(arrays, i, count, parameters.growthRate,
                                                parameters.migrationRate, shortMode);
                if (i + 8 > count) break;
                stepFourCells(i);
                stepFourCells(i + 4);
                i += 8;
            }
        }
    }
    if (lanes >= kFourCellLanes && model_one_lanes::kAvailable) {
        for (; i + 4 <= count; i += 4) stepFourCells(i);
    }
    for (; i < count; ++i) {
        stepCell(l, i, generation, settings, parameters, parametersRead, emigrateCell);
    }
}

// Models 2 (stochastic false) and 3, with the draws of the cell-by-cell model:
// the size (model 3), then the emigrants and their split (drawEmigrants).
template <class Draws>
void SinglePopulationKernel::emigrateByDraws(int l, int generation, TSettings& settings,
                                             TModelParameters& parameters, bool& parametersRead,
                                             bool stochastic) {
    if constexpr (Draws::kMethod == RandomDrawMethod::Fast) {
        if (stochastic) {
            emigrateByLanes(l, generation, settings, parameters, parametersRead);
            return;
        }
    }
    Layer& layer = layer_[l];
    int32_t* const size = layer.size.data();
    forEachCell(l, generation, settings, parameters, parametersRead,
                [&](size_t i, int n, int(&sent)[4]) {
                    if (stochastic) n = model_steps::drawPopulation<Draws>(n, static_cast<int>(i));
                    size[i] = n;
                    drawEmigrantsOf<Draws>(layer, i, n, parameters.migrationRate, stochastic,
                                           sent);
                });
}

// Model 3 under the fast draws, eight cells at a time: their growth, then their
// populations' draws together (cell i from lane i mod 8, as drawPopulation
// draws it cell by cell), then their emigrants' parts together (the same lanes,
// as drawEmigrants draws them), then each cell's emigrants in list order.
void SinglePopulationKernel::emigrateByLanes(int l, int generation, TSettings& settings,
                                             TModelParameters& parameters, bool& parametersRead) {
    constexpr size_t kLanes = fast_draws::kLanes;
    constexpr int kParts = fast_draws::kParts;
    Layer& layer = layer_[l];
    int32_t* const size = layer.size.data();
    const size_t count = cells_.size();
    const size_t partStride = count + kLanes;
    for (size_t first = 0; first < count; first += kLanes) {
        const size_t end = std::min(first + kLanes, count);
        double means[kLanes] = {};  // 0: no draw
        unsigned grew = 0;
        for (size_t i = first; i < end; ++i) {
            int n;
            if (!grow(layer, i, settings, parameters, parametersRead, n)) continue;
            grew |= 1u << (i - first);
            means[i - first] = static_cast<float>(n);
        }
        if (grew == 0) {  // nothing sent, nothing drawn
            for (size_t d = 0; d < 4; ++d) {
                int32_t* const sent = &layer.sent[sentIndex(static_cast<int>(d), first)];
                if (end - first == kLanes) {
                    for (size_t j = 0; j < kLanes; ++j) sent[j] = 0;  // stores, no call
                } else {
                    for (size_t j = 0; j < end - first; ++j) sent[j] = 0;
                }
            }
            continue;
        }
        int64_t drawn[kLanes];
        fast_draws::poissonLanes(means, drawn);
        // The parts' means: the expected emigrants n x m of each cell that grew
        // to n >= 1 (0 for the others) times its shares, as
        // model_steps::emigrantPartMeans gives them (a share of 0 gives 0, or
        // a mean that is not a number, which draws nothing either).
        float expected[kLanes] = {};
        for (size_t i = first; i < end; ++i) {
            const size_t j = i - first;
            if ((grew >> j & 1) == 0) continue;
            const int n = model_steps::truncateToCount(static_cast<double>(drawn[j]));
            size[i] = n;
            if (n >= 1) expected[j] = static_cast<float>(n) * parameters.migrationRate;
        }
        double partMeans[kParts][kLanes];
        for (int c = 0; c < kParts; ++c) {
            const double* const share = &layer.partShare[static_cast<size_t>(c) * partStride + first];
            for (size_t j = 0; j < kLanes; ++j) {
                partMeans[c][j] = static_cast<double>(expected[j]) * share[j];
            }
        }
        int64_t parts[kParts][kLanes];
        fast_draws::poissonParts(partMeans, parts);
        // Cells whose parts add up to more than n (their emigrants then drawn
        // from the binomials), the parts counted up to 2^32 each (n is less).
        unsigned capped = 0;
        for (size_t j = 0; j < kLanes; ++j) {
            int64_t total = 0;
            for (int c = 0; c < kParts; ++c) {
                total += std::min<int64_t>(parts[c][j], int64_t{1} << 32);
            }
            if ((grew >> j & 1) != 0 && total > size[first + j]) capped |= 1u << j;
        }
        if (capped == 0 && !history_.shortMode()) {
            // Every cell sends its parts (0 where nothing was drawn), each at
            // most n; no 16-bit history to overflow.
            for (int d = 0; d < 4; ++d) {
                int32_t* const sent = &layer.sent[sentIndex(d, first)];
                for (size_t j = 0; j < end - first; ++j) {
                    sent[j] = static_cast<int32_t>(parts[d][j]);
                }
            }
            continue;
        }
        for (size_t i = first; i < end; ++i) {
            const size_t j = i - first;
            int sent[4] = {0, 0, 0, 0};
            const unsigned open = layer.openMask[i];
            if ((grew >> j & 1) != 0 && open != 0 && size[i] >= 1) {
                int64_t cellParts[kParts];
                for (int c = 0; c < kParts; ++c) cellParts[c] = parts[c][j];
                const float conditional[3] = {layer.share[i], layer.share[count + i],
                                              layer.share[2 * count + i]};
                model_steps::sendParts<FastDraws>(size[i], cellParts, open, conditional, sent);
            }
            keepSent(l, i, generation, sent);
        }
    }
}
