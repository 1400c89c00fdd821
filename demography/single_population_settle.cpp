// The end of a generation in the kernel of models 1 to 3: what every cell
// sent moves into the balances and the history, and the balances are added
// (see single_population_kernel.h).
#include <algorithm>
#include <cstring>
#include <string>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "demography/cell.h"
#include "demography/model_one_lanes.h"
#include "demography/model_steps.h"
#include "demography/single_population_kernel.h"
#include "history/state_db.h"

using model_steps::kEast;
using model_steps::kNorth;
using model_steps::kSouth;
using model_steps::kWest;

// incoming_[k x cells + j]: where in a layer's sent array lies what cell j
// receives in its arrival series kArrivalSeries[k]; entry `cells` (north's
// last, always 0) when no cell sends there. Gathering needs one sender per
// series; a world whose neighbours are not mutual (hand-made) may have more,
// and is settled in list order instead.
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
    eightSenders_.clear();
    if (gatherable_) {
        eightSenders_ =
            model_one_lanes::findEightSenders(incoming_.data(), count, 4 * (count + 1), nobody);
    }
}

// The emigrants leave the cell's balance and join those of its open
// neighbours, as the cell-by-cell models record them.
void SinglePopulationKernel::moveBalances(int32_t* balance, size_t i,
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

// A value the 16-bit history cannot hold: the cell-by-cell order would have
// moved and stored the emigrants of every cell so far (of the layers before
// this one, of every cell) when the store of this one stops the run.
void SinglePopulationKernel::stopAtArrivalOverflow(int l, int generation, size_t i) {
    for (int before = 0; before < l; ++before) scatterInListOrder(before, generation, cells_.size());
    scatterInListOrder(l, generation, i + 1);
    internalError("a value beyond the 16-bit history was stored at generation " +
                  std::to_string(generation));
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
    int32_t* const row = stagedRowOf(block, generation, true);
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
    for (int d = 0; d < 4; ++d) arrivals[d] = stagedRowOf(arrivalBlock(l, d), generation);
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

int32_t* SinglePopulationKernel::rowToFillOf(int block, int generation) const {
    int32_t* row = history_.rowToFill(block, generation);
    if (row == nullptr) {
        internalError("generation " + std::to_string(generation) +
                      " of the demographic history is no longer open for writing");
    }
    return row;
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
    // Every row is filled whole, the arrivals even when a size the 16-bit
    // history cannot hold stops the run (leavePendingBalances stores the
    // rest); the sizes are then zeroed from that cell on.
    for (int k = 0; k < 4; ++k) {
        arrivals[k] = rowToFillOf(StateDB::seriesBlock(l, kArrivalSeries[k]), generation);
    }
    const int block = StateDB::seriesBlock(l, kSeriesN);
    int32_t* const row = rowToFillOf(block, generation);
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
            std::fill(row + i, row + count, 0);  // the sizes not stored when the run stops
        }
        stage(row, block, generation, static_cast<int>(i), size[i]);
    };
    size_t i = 0;
    if (lanes >= kEightCellLanes && model_one_lanes::avx2Available()) {
        const model_one_lanes::SettleArrays eight{sent, from,  size,   arrivals,
                                                  row,  count, stride, eightSenders_.data()};
        while (i + 8 <= count) {
            i = model_one_lanes::settleEights(eight, i, count, shortMode);
            if (i + 8 > count) break;
            for (size_t c = i; c < i + 8; ++c) settleCell(c);
            i += 8;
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
            arrivals[k] = stagedRowOf(StateDB::seriesBlock(pending, kArrivalSeries[k]),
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
