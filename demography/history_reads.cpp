/*
 * Answers the backward pass's reads of one generation per deme straight from the StateDB, and
 * picks at start between that plain reading and the backward copy. chooseHistoryReads tries to
 * build the copy only for a finished, non-empty history; any refusal from build is logged with its
 * reason, and the plain reads are returned instead.
 */
#include "demography/history_reads.h"

#include "demography/backward_history.h"
#include "foundations/log.h"
#include "foundations/memory_size.h"

void PlainHistoryReads::readGeneration(int t, const DemeRead* demes, size_t count,
                                       DemeGenerationCounts* counts) const {
    const StateDB& db = database_;
    // At t = 0 there is no earlier generation, so previousSize reads generation 0 again.
    const int previous = t > 0 ? t - 1 : 0;
    for (size_t i = 0; i < count; ++i) {
        const int index = demes[i].index;
        const int layer = demes[i].layer;
        DemeGenerationCounts& c = counts[i];
        // withSize 0 keeps the size the caller carried over from the previous generation's read,
        // saving one read per deme.
        if (demes[i].withSize != 0) c.size = db.read(StateDB::seriesBlock(layer, kSeriesN), t, index);
        c.previousSize = db.read(StateDB::seriesBlock(layer, kSeriesN), previous, index);
        c.fromNorth = db.read(StateDB::seriesBlock(layer, kSeriesFromNorth), t, index);
        c.fromSouth = db.read(StateDB::seriesBlock(layer, kSeriesFromSouth), t, index);
        c.fromEast = db.read(StateDB::seriesBlock(layer, kSeriesFromEast), t, index);
        c.fromWest = db.read(StateDB::seriesBlock(layer, kSeriesFromWest), t, index);
        // With layers 0 and 1, 1 - layer names the cell's other layer; without between-layer reads
        // the count is 0.
        c.fromOtherLayer =
            betweenLayers_ ? db.read(db.betweenLayersBlock(1 - layer, layer), t, index) : 0;
    }
}

std::unique_ptr<HistoryReads> chooseHistoryReads(const StateDB& db, bool betweenLayers) {
    // A history still being written (hand-made worlds) is read as it is.
    if (!db.writingFinished() || db.numberOfEntries() == 0) {
        return std::make_unique<PlainHistoryReads>(db, betweenLayers);
    }
    auto copy = std::make_unique<BackwardHistory>(db, betweenLayers);
    const BackwardHistory::Refusal refusal = copy->build();
    // kNone: the copy was built and answers the reads itself.
    if (refusal == BackwardHistory::Refusal::kNone) return copy;

    AOS << "INFO: the genealogies read the packed history directly (slower): its backward copy ";
    switch (refusal) {
        case BackwardHistory::Refusal::kTooLarge:
            AOS << "would take " << memory_size::describe(copy->wantedBytes()) << ", more than "
                << BackwardHistory::kAllowedBytesPerValue
                << " bytes per land cell, layer and generation";
            break;
        case BackwardHistory::Refusal::kWideRange:
            AOS << "cannot hold a value range of 2^31 or more within 64 generations";
            break;
        case BackwardHistory::Refusal::kNoMemory:
        default:
            AOS << "(" << memory_size::describe(copy->wantedBytes()) << ") cannot be had";
            break;
    }
    AOS << "." << std::endl;
    return std::make_unique<PlainHistoryReads>(db, betweenLayers);
}
