/*
 * Feeds the genealogies their per-deme counts, either straight from the StateDB
 * (PlainHistoryReads) or through a BackwardHistory. prepareBackwardCopy runs before the forward
 * pass and hands it a copy to fill only when the lineages can read every occupied record and the
 * memory limit leaves room above the history's cap. chooseHistoryReads runs once writing is
 * finished: it takes that copy, or else builds a lazy one within what the history leaves of the
 * limit, or else falls back to plain reads with an INFO line saying why.
 */
#include "history/history_reads.h"

#include "history/backward_history.h"
#include "history/packed_history.h"
#include "foundations/log.h"
#include "foundations/memory_size.h"

void readCountsFromDatabase(const StateDB& db, bool betweenLayers, int t, const DemeRead& deme,
                            DemeGenerationCounts& c) {
    const int index = deme.index;
    const int layer = deme.layer;
    // At t = 0 the previous generation is t itself, so previousSize then equals the size at 0.
    const int previous = t > 0 ? t - 1 : 0;
    if (deme.withSize != 0) c.size = db.read(StateDB::seriesBlock(layer, kSeriesN), t, index);
    c.previousSize = db.read(StateDB::seriesBlock(layer, kSeriesN), previous, index);
    c.fromNorth = db.read(StateDB::seriesBlock(layer, kSeriesFromNorth), t, index);
    c.fromSouth = db.read(StateDB::seriesBlock(layer, kSeriesFromSouth), t, index);
    c.fromEast = db.read(StateDB::seriesBlock(layer, kSeriesFromEast), t, index);
    c.fromWest = db.read(StateDB::seriesBlock(layer, kSeriesFromWest), t, index);
    // The between-layers block runs from the other layer (1 − layer) into this one. Without
    // exchange between layers the count is 0.
    c.fromOtherLayer =
        betweenLayers ? db.read(db.betweenLayersBlock(1 - layer, layer), t, index) : 0;
}

void PlainHistoryReads::readGeneration(int t, const DemeRead* demes, size_t count,
                                       DemeGenerationCounts* counts) const {
    for (size_t i = 0; i < count; ++i) {
        readCountsFromDatabase(database_, betweenLayers_, t, demes[i], counts[i]);
    }
}

void prepareBackwardCopy(StateDB& db, bool betweenLayers, uint64_t lineages) {
    const HistoryOutlook& outlook = db.outlook();
    // No copy for a run without lineages, for an unallocated or empty history, or when the outlook
    // is unknown.
    if (lineages == 0 || !db.allocated() || db.numberOfEntries() == 0 || !outlook.known()) return;
    // In a chunk of 64 generations one lineage reads at most 65 records.
    const uint64_t readable = lineages > UINT64_MAX / (packed_history::kChunkLength + 1)
                                  ? UINT64_MAX
                                  : lineages * (packed_history::kChunkLength + 1);
    for (uint64_t occupied : outlook.occupiedRecords) {
        // When any chunk has more occupied records than the lineages can read, the forward pass
        // makes no copy, and chooseHistoryReads builds one lazily later.
        if (occupied > readable) return;
    }
    auto copy = std::make_unique<BackwardHistory>(db, betweenLayers);
    if (db.memoryLimit() != UINT64_MAX) {
        // The history may grow to its cap while the copy is made.
        const uint64_t cap = db.memoryCap();
        if (cap >= db.memoryLimit()) return;
        copy->setMemoryBudget(db.memoryLimit() - cap);
    }
    // A refused build leaves the forward pass without a copy; nothing is logged here.
    if (copy->build() != BackwardHistory::Refusal::kNone) return;
    copy->expectLineages(lineages);
    db.copyWhileWriting(std::move(copy), betweenLayers);
}

std::unique_ptr<HistoryReads> chooseHistoryReads(StateDB& db, bool betweenLayers) {
    // A history still being written (hand-made worlds) is read as it is.
    if (!db.writingFinished() || db.numberOfEntries() == 0) {
        return std::make_unique<PlainHistoryReads>(db, betweenLayers);
    }
    // The copy the forward pass filled, if it made one for these betweenLayers.
    if (std::unique_ptr<BackwardHistory> made = db.takeBackwardCopy(betweenLayers)) return made;
    auto copy = std::make_unique<BackwardHistory>(db, betweenLayers);
    // The copy shares the history's memory limit.
    if (db.memoryLimit() != UINT64_MAX) {
        // The history is finished, so its present use replaces the cap. Use at or above the limit
        // gives a budget of 0, which build refuses as kOverLimit.
        const uint64_t held = db.bytesInUse();
        copy->setMemoryBudget(held < db.memoryLimit() ? db.memoryLimit() - held : 0);
    }
    const BackwardHistory::Refusal refusal = copy->build();
    // Otherwise the history is read plainly, and the line below says why: too large for the
    // allowance, over the limit, or memory that could not be had.
    if (refusal == BackwardHistory::Refusal::kNone) return copy;

    AOS << "INFO: the genealogies read the packed history directly (slower): its backward copy ";
    if (refusal == BackwardHistory::Refusal::kTooLarge) {
        AOS << "would take " << memory_size::describe(copy->wantedBytes()) << ", more than "
            << BackwardHistory::kAllowedBytesPerValue
            << " bytes per land cell, layer and generation";
    } else if (refusal == BackwardHistory::Refusal::kOverLimit) {
        AOS << "(up to " << memory_size::describe(copy->wantedBytes())
            << ") does not fit what the history's memory limit of "
            << memory_size::describe(db.memoryLimit()) << " leaves ("
            << memory_size::describe(db.bytesInUse()) << " are the history's)";
    } else {
        AOS << "(up to " << memory_size::describe(copy->wantedBytes()) << ") cannot be had";
    }
    AOS << "." << std::endl;
    return std::make_unique<PlainHistoryReads>(db, betweenLayers);
}
