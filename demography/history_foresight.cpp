// What the history of a world is expected to take, foreseen before the first
// generation. A cell holds nobody until the expansion front reaches it; the
// front moves at most a cell a generation, and a logistic front of growth
// rate r and migration rate m advances about sqrt(ln(1 + r) m) cells a
// generation (its speed in a lattice of nearest neighbours). Once reached, a
// cell's values span little under the deterministic models (a few units of
// carried-over fractions) and about six standard deviations of their Poisson
// draws under model 3: 6 sqrt(K) for its size, 6 sqrt(mean) for the migrants
// from a neighbour. The chunk of the arrival spans the whole rise from 0.

#include <algorithm>
#include <climits>
#include <cmath>
#include <functional>
#include <queue>
#include <utility>
#include <vector>

#include "app/settings.h"
#include "app/world.h"
#include "demography/cell.h"
#include "history/packed_history.h"
#include "landscape/world_grid.h"

namespace {

unsigned bitsFor(double range) {
    unsigned bits = 0;
    for (double span = std::ceil(range); span >= 1.0 && bits < 32; span = std::floor(span / 2)) {
        ++bits;
    }
    return bits;
}

bool enterable(const cell* c, int layer) {
    if (c == nullptr) return false;
    const State& s = c->states[layer];
    return s.K > 0 && s.F > 0.0f && s.F < 1.0f;
}

int openNeighbours(const cell* c, int layer) {
    int open = 0;
    for (const cell* n : {c->north, c->west, c->south, c->east}) open += enterable(n, layer) ? 1 : 0;
    return open;
}

double readRate(TSettings& settings, const char* key) {
    return settings.parameterExists(key) ? settings.getdoubleParameter(key, true) : 0.0;
}

}  // namespace

HistoryOutlook World::foreseeHistory() {
    HistoryOutlook outlook;
    const std::vector<cell*>& cells = grid.landCells;
    const int endTime = Settings.getIntParameter("EndTime", true);
    if (cells.empty() || endTime < 0) return outlook;
    const int layers = NbDemePerCell > 1 ? NbDemePerCell : 1;
    const bool poissonModel = layers == 1 && Settings.getIntParameter("ChosenDemographicModel", true) == 3;
    const double growth = readRate(Settings, "GrowthRate");
    const double migration = readRate(Settings, "MigrationRate");
    const double betweenLayers = layers > 1 ? readRate(Settings, "MigrRate_P1_to_P2") : 0.0;
    const double speed =
        std::min(1.0, std::max(1e-3, std::sqrt(std::max(0.0, std::log1p(std::max(0.0, growth)) *
                                                                  std::max(0.0, migration)))));

    // The earliest generation each cell can be reached: the front leaves each
    // source at its launch and takes 1/speed generations a cell (the shortest
    // paths, all sources at once, earliest first).
    const size_t n = cells.size();
    std::vector<double> arrival(n, static_cast<double>(INT_MAX));
    using Front = std::pair<double, size_t>;
    std::priority_queue<Front, std::vector<Front>, std::greater<Front>> front;
    for (int i = 0; i < io.populations.count(); ++i) {
        const PopulationSource& source = io.populations.at(i);
        int row = -1;
        int column = -1;
        if (!Settings.worldGridHeader.pointToCell(source.longitude, source.latitude, row, column)) continue;
        const cell* start = grid.atOrNull(row, column);
        if (start != nullptr) front.emplace(std::max(0, source.expansionTime), static_cast<size_t>(start->dbIndex));
    }
    while (!front.empty()) {
        const auto [when, at] = front.top();
        front.pop();
        if (when >= arrival[at]) continue;
        arrival[at] = when;
        const cell* c = cells[at];
        for (const cell* next : {c->north, c->west, c->south, c->east}) {
            bool open = false;
            for (int layer = 0; layer < layers; ++layer) open = open || enterable(next, layer);
            const double later = when + 1.0 / speed;
            if (open && later < arrival[static_cast<size_t>(next->dbIndex)] && later <= endTime) {
                front.emplace(later, static_cast<size_t>(next->dbIndex));
            }
        }
    }

    const int chunks = (endTime + packed_history::kChunkLength) >> packed_history::kChunkShift;
    const bool partialLast = (endTime + 1) % packed_history::kChunkLength != 0;
    outlook.dataWords.assign(static_cast<size_t>(chunks), 0);
    outlook.occupiedRecords.assign(static_cast<size_t>(chunks), 0);
    for (size_t i = 0; i < n; ++i) {
        if (arrival[i] > endTime) continue;
        const cell* c = cells[i];
        const int firstChunk = static_cast<int>(arrival[i]) >> packed_history::kChunkShift;
        for (int layer = 0; layer < layers; ++layer) {
            const double K = c->states[layer].K;
            if (K <= 0) continue;
            // Size, then the migrants from each neighbour that can send here.
            unsigned settled = poissonModel ? bitsFor(6 * std::sqrt(K)) : (K >= 1000 ? 4 : 3);
            unsigned rising = bitsFor(K);
            if (enterable(c, layer)) {
                for (const cell* from : {c->north, c->west, c->south, c->east}) {
                    if (from == nullptr || from->states[layer].K <= 0) continue;
                    const double sent = from->states[layer].K * migration /
                                        std::max(1, openNeighbours(from, layer));
                    settled += poissonModel ? bitsFor(6 * std::sqrt(sent) + 1) : 2;
                    rising += bitsFor(sent + 1);
                }
            }
            if (layers > 1) {  // the migrants from the other layer
                settled += 2;
                rising += bitsFor(K * betweenLayers + 1);
            }
            for (int k = firstChunk; k < chunks; ++k) {
                // The last chunk, when short, holds 0 past EndTime: its
                // values span the whole rise as well.
                const bool wholeRange = k == firstChunk || (k == chunks - 1 && partialLast);
                outlook.dataWords[static_cast<size_t>(k)] += wholeRange ? rising : settled;
                outlook.occupiedRecords[static_cast<size_t>(k)] += 1;
            }
        }
    }
    return outlook;
}
