// The collection of demes: sizing from the world, the sampled demes and their
// tips, the reset between trees and the end-of-generation list bookkeeping.

#include "coalescent/deme_collection.h"

#include <algorithm>
#include <cstdint>
#include <new>
#include <sstream>
#include <utility>

#include "app/settings.h"
#include "app/world.h"
#include "demography/cell.h"
#include "foundations/exception.h"
#include "foundations/log.h"
#include "foundations/memory_size.h"
#include "history/backward_history.h"

namespace {
// Marks an unused entry of demeList or newDemeList; every vacated entry is set back to it, so
// entries past the current count stay empty.
constexpr TDemeSlot kEmptySlot{-1, -1};
// How far ahead the passes over demes fetch a deme's cache lines.
constexpr int kPrefetchDistance = 4;

// Example: size 250 gives 0.004; size 0 gives 0, which makes the pairwise coalescence probability
// 0 in an empty deme.
float coalescenceRateOf(int32_t size) {
    return size != 0 ? 1.0f / static_cast<float>(size) : 0.0f;
}
}  // namespace

// Leaves owner null; createDemesFromWorld, createDemesReadingAs and sizeDemes read owner's
// members, so they need a collection built with a world.
TDemeCollection::TDemeCollection() : TDemeCollection(nullptr) {}

// No deme exists and every deme array stays empty until createDemesFromWorld or
// createDemesReadingAs sizes them.
TDemeCollection::TDemeCollection(World* ownerWorld)
    : numIndepLoci(0),
      numLoci(0),
      numBlocks(0),
      tot_recomb(0.0),
      locusRecombRate(10, 10),
      locusMutRate(10, 10),
      locusDataType(10, 10),
      blockMinFrequency(10, 10),
      locusRangeConstraint(10, 10),
      locusGeometricParam(10, 10),
      blockTransitionProportion(10, 10),
      genotypicData(0),
      numGeneticSimulations(0),
      mutationCount(0),
      owner(ownerWorld),
      historyDatabase(nullptr),
      demeCapacity(0),
      numDemes(0),
      numNewDemes(0),
      numSampledDemes(0),
      taxa(0),
      recordMoves(false),
      layersPerCell_(1),
      genealogyStamp_(1) {}

TDemeCollection::~TDemeCollection() {
    deleteDemes();
}

// Pool demes are left to demePool_.clear(); any other grid entry is deleted here. Afterwards every
// slot is null and the sampled and touched lists are empty, so reset has no deme left to visit.
void TDemeCollection::deleteDemes() {
    for (TDeme*& deme : demeGrid) {
        // (Demes a test made itself are its own allocations.)
        if (deme != nullptr && !demePool_.owns(deme)) delete deme;
        deme = nullptr;
    }
    demePool_.clear();
    sampledDemes_.clear();
    numTouchedDemes_ = 0;
}

void TDemeCollection::createDemesFromWorld() {
    deleteDemes();
    // Swapping with an empty vector frees the old grid's memory rather than only its entries.
    std::vector<TDeme*>().swap(demeGrid);
    // At least 1, so that the grid index cellIndex * layersPerCell_ + layer also holds with one
    // deme per cell.
    layersPerCell_ = NbDemePerCell > 1 ? NbDemePerCell : 1;
    historyDatabase = owner->history;
    // The copy of the previous history goes before the new one is built.
    borrowsReads_ = false;
    setsCurrentTime_ = true;
    exchangeHistoryReads(nullptr);
    if (historyDatabase != nullptr) {
        // Reads between layers only when the settings and the database both have more than one
        // layer.
        exchangeHistoryReads(chooseHistoryReads(
            *historyDatabase, NbDemePerCell > 1 && historyDatabase->layers() > 1));
    }
    sizeDemes();
}

// Shares other's reads without owning them: readsInUse_ points at them and borrowsReads_ makes
// historyReads return them, so other must keep its reads for as long as this collection reads.
void TDemeCollection::createDemesReadingAs(const TDemeCollection& other) {
    deleteDemes();
    std::vector<TDeme*>().swap(demeGrid);
    layersPerCell_ = NbDemePerCell > 1 ? NbDemePerCell : 1;
    historyDatabase = owner->history;
    exchangeHistoryReads(nullptr);
    readsInUse_ = other.readsInUse_;
    borrowsReads_ = true;
    viewsInUse_ = readsInUse_ != nullptr && readsInUse_->givesViews();
    setsCurrentTime_ = false;
    sizeDemes();
}

// Null when no reads are owned, as with borrowed reads, or when the owned reads are not a
// BackwardHistory.
BackwardHistory* TDemeCollection::historyCopy() const {
    return dynamic_cast<BackwardHistory*>(historyReads_.get());
}

void TDemeCollection::sizeDemes() {
    const int64_t cells = static_cast<int64_t>(owner->grid.nrows) * owner->grid.ncols;
    const int64_t capacity = cells * layersPerCell_;
    // Three pointer arrays (demeGrid, newDemes_, touchedDemes_) and two slot arrays (demeList,
    // newDemeList) per deme; example: a 100 x 100 grid with 2 layers gives 20000 demes.
    const uint64_t bytes = memory_size::product(static_cast<uint64_t>(capacity),
                                                3 * sizeof(TDeme*) + 2 * sizeof(TDemeSlot));
    numDemes = 0;
    numNewDemes = 0;
    numTouchedDemes_ = 0;
    listedDemes_.clear();
    try {
        // Too many demes or bytes are thrown as bad_alloc so they end on the same path as a failed
        // assign.
        if (capacity > INT32_MAX || !memory_size::fitsThisMachine(bytes)) throw std::bad_alloc();
        demeCapacity = static_cast<int32_t>(capacity);
        demeGrid.assign(static_cast<size_t>(capacity), nullptr);
        demeList.assign(static_cast<size_t>(capacity), kEmptySlot);
        newDemeList.assign(static_cast<size_t>(capacity), kEmptySlot);
        newDemes_.assign(static_cast<size_t>(capacity), nullptr);
        touchedDemes_.assign(static_cast<size_t>(capacity), nullptr);
    } catch (const std::bad_alloc&) {
        // On failure every array is freed and the capacity set to 0, so no array is left partly
        // sized.
        std::vector<TDeme*>().swap(demeGrid);
        std::vector<TDemeSlot>().swap(demeList);
        std::vector<TDemeSlot>().swap(newDemeList);
        std::vector<TDeme*>().swap(newDemes_);
        std::vector<TDeme*>().swap(touchedDemes_);
        demeCapacity = 0;
        threadLog() << "TDemeCollection::createDemesFromWorld(): not enough memory" << std::endl;
        std::ostringstream text;
        text << "TDemeCollection::createDemesFromWorld(): not enough memory for the " << capacity
             << " demes of " << cells << " cells x " << layersPerCell_ << " layers ("
             << memory_size::describe(bytes) << ")";
        throw TOutOfMemory(text.str().c_str());
    }
}

// Borrowed reads are returned as they are; owned reads are rebuilt as plain reads when missing,
// built on another database, or built with a different choice about reading between layers.
const HistoryReads& TDemeCollection::historyReads() {
    if (borrowsReads_) {
        if (readsInUse_ == nullptr) {
            throw TException(
                "internal error, please report: the genealogies start without a history");
        }
        return *readsInUse_;
    }
    const bool betweenLayers =
        historyDatabase != nullptr && NbDemePerCell > 1 && historyDatabase->layers() > 1;
    if (historyReads_ == nullptr || &historyReads_->database() != historyDatabase ||
        historyReads_->betweenLayers() != betweenLayers) {
        if (historyDatabase == nullptr) {
            throw TException(
                "internal error, please report: the genealogies start without a history");
        }
        exchangeHistoryReads(std::make_unique<PlainHistoryReads>(*historyDatabase, betweenLayers));
    }
    return *historyReads_;
}

// Every deme's chunk view is put back to no view before the reads change, as the header's rule
// asks. The previous reads go back to the caller, so passing null releases them once the returned
// pointer is discarded.
std::unique_ptr<HistoryReads> TDemeCollection::exchangeHistoryReads(
    std::unique_ptr<HistoryReads> reads) {
    forgetChunkViews();
    historyReads_.swap(reads);
    readsInUse_ = historyReads_.get();
    borrowsReads_ = false;
    viewsInUse_ = historyReads_ != nullptr && historyReads_->givesViews();
    return reads;
}

void TDemeCollection::forgetChunkViews() {
    for (TDeme* deme : demeGrid) {
        if (deme != nullptr) deme->chunkView_ = DemeChunkView{};
    }
}

// Example of the grid index: dbIndex 7 with 2 layers per cell and layer 1 gives slot 15. A later
// sample in the same cell and layer merges into the existing deme; a first one creates a pool deme
// listed at position numDemes, which is also its listIndex.
void TDemeCollection::addDeme(::cell* sampleCell, const my_string& name, const int& sampleSize,
                              const int& layer, const int& sampleIndex) {
    TDeme*& slot =
        demeGrid[static_cast<size_t>(sampleCell->dbIndex) * static_cast<size_t>(layersPerCell_) +
                 static_cast<size_t>(layer)];
    if (slot != nullptr) {
        // Summed in 64 bits so the check itself cannot overflow; the merge leaves numLineages as
        // it was, and createLineages and reset set it from sampleSize.
        const int64_t merged = static_cast<int64_t>(slot->sampleSize) + sampleSize;
        if (merged > INT32_MAX) {
            std::ostringstream text;
            text << "The samples of the cell at row " << sampleCell->row << ", column "
                 << sampleCell->column << ", layer " << layer << " add up to " << merged
                 << " genes; a genealogy cannot hold more than " << INT32_MAX << ".";
            throw TOutOfMemory(text.str().c_str());
        }
        slot->sampleSize = static_cast<int>(merged);
        ++slot->numMergedSamples;
    } else {
        TDeme* deme = demePool_.create();
        deme->sampleSize = sampleSize;
        deme->numLineages = sampleSize;
        deme->cellIndex = sampleCell->dbIndex;
        deme->layer = layer;
        deme->listIndex = numDemes;
        deme->cell = sampleCell;
        deme->history = sampleCell->history;
        // Entry 0, the creation name; the same name is pushed again below as entry 1, the name of
        // this first sample.
        deme->sampleNames.push_back(name);
        deme->touchedSinceReset_ = true;
        sampledDemes_.push_back(deme);
        slot = deme;
        demeList[static_cast<size_t>(numDemes++)] = TDemeSlot{sampleCell->dbIndex, layer};
        listedDemes_.push_back(deme);
    }
    slot->samples.push_back(TDemeSample{sampleSize, sampleIndex});
    // sampleList records, in call order, the deme's list position and the sample's position within
    // that deme.
    sampleList.push_back(
        TSamplePosition{slot->listIndex, static_cast<int32_t>(slot->samples.size()) - 1});
    slot->sampleNames.push_back(name);
}

// Replays other's samples through addDeme in the order of its sampleList, so merging, list
// positions and names repeat as they were built there; sampleNames[k + 1] is the name of sample k.
void TDemeCollection::copySamplesOf(const TDemeCollection& other) {
    sampleList.clear();
    for (const TSamplePosition& position : other.sampleList) {
        const TDeme* deme = other.sampledDeme(position.demePosition);
        const auto k = static_cast<size_t>(position.positionInDeme);
        addDeme(deme->cell, deme->sampleNames[k + 1], deme->samples[k].size, deme->layer,
                deme->samples[k].sampleIndex);
    }
    sampleFileNames = other.sampleFileNames;
    sampleFileCoordinates = other.sampleFileCoordinates;
    samplesInFile = other.samplesInFile;
    samplesLeftOut = other.samplesLeftOut;
    genesLeftOut = other.genesLeftOut;
}

// Pairs sampled demes by position up to the smaller count and skips any pair with a null deme.
// Each TLocus is moved into a default one appended to the target, then the source's loci are
// flushed.
void TDemeCollection::moveLocusDataTo(TDemeCollection& other) {
    for (int32_t p = 0; p < numSampledDemes && p < other.numSampledDemes; ++p) {
        TDeme* from = sampledDeme(p);
        TDeme* to = other.sampledDeme(p);
        if (from == nullptr || to == nullptr) continue;
        for (int i = 0; i < from->locusData.count(); ++i) {
            to->locusData.Add(TLocus());
            to->locusData[to->locusData.count() - 1] = std::move(from->locusData[i]);
        }
        from->locusData.Flush();
    }
}

TDeme* TDemeCollection::demeOrNew(::cell* demeCell, const int& layer) {
    TDeme* deme = demeAt(demeCell->dbIndex, layer);
    return deme != nullptr ? deme : createDeme(demeCell->dbIndex, demeCell, layer);
}

// Places the deme in the grid only, with its size read at the current generation
// TDeme::_frictionTime; demeList and the other lists are not changed here, and listIndex is the
// history index.
TDeme* TDemeCollection::createDeme(const int& historyIndex, ::cell* demeCell, const int& layer) {
    TDeme* deme = demePool_.create();
    deme->cellIndex = historyIndex;
    deme->layer = layer;
    deme->listIndex = historyIndex;
    deme->cell = demeCell;
    deme->history = demeCell->history;
    deme->size = demeCell->getN(TDeme::_frictionTime, layer);
    // Kept with the size it goes with, as everywhere else.
    deme->coalRate = coalescenceRateOf(deme->size);
    demeGrid[static_cast<size_t>(historyIndex) * static_cast<size_t>(layersPerCell_) +
             static_cast<size_t>(layer)] = deme;
    return deme;
}

// Snapshot of the listed demes once the samples are added; reset copies it back into demeList for
// each new genealogy, and numSampledDemes keeps its length.
void TDemeCollection::createInitialDemeList() {
    try {
        initialDemeList.assign(demeList.begin(), demeList.begin() + numDemes);
    } catch (const std::bad_alloc&) {
        threadLog() << "TDemeCollection::createInitialDemeList(): not enough memory" << std::endl;
        throw TOutOfMemory("TDemeCollection::createInitialDemeList(): not enough memory");
    }
    numSampledDemes = numDemes;
}

int TDemeCollection::createLineages() {
    // Summed in 64 bits: the samples of many demes may exceed what an int counts.
    int64_t tips = 0;
    for (int p = 0; p < numDemes; ++p) tips += activeDeme(p)->sampleSize;
    if (tips == 0) {
        taxa = 0;
        threadLog() << "TDemeCollection::createlineages() : Tree is empty "
                    << "\n";
        return 0;
    }
    // A genealogy of n tips holds 2n - 1 nodes.
    const uint64_t nodeBytes =
        memory_size::product(2 * static_cast<uint64_t>(tips) - 1, sizeof(TNode));
    // The count must fit an int and the bytes must fit the machine before the tree is allocated;
    // otherwise taxa is 0 and TOutOfMemory is thrown.
    const bool countable = tips <= INT32_MAX && memory_size::fitsThisMachine(nodeBytes);
    taxa = countable ? static_cast<int>(tips) : 0;
    if (!countable || !tree.allocate_tree(taxa)) {
        threadLog() << "TDemeCollection::createlineages() : unable to allocate the " << tips
                    << " tips of the tree" << std::endl;
        std::ostringstream text;
        text << "The genealogy of the " << tips << " sampled genes needs at least "
             << memory_size::describe(nodeBytes) << " (" << 2 * tips - 1 << " nodes of "
             << sizeof(TNode) << " bytes); that memory cannot be had. Sample fewer genes.";
        throw TOutOfMemory(text.str().c_str());
    }
    // Leaves are handed out in the tree's node order, deme after deme: the first deme's sampleSize
    // leaves, then the next deme's.
    TNode* leaf = tree.nodes.first();
    for (int p = 0; p < numDemes; ++p) {
        TDeme* deme = activeDeme(p);
        // Both chains are emptied first, so that a repeated call does not append the leaves twice.
        deme->lineages.deleteChain();
        deme->sampleNodes.deleteChain();
        for (int k = 0; k < deme->sampleSize; ++k) {
            leaf->create_LocationAndTime_Vectors();
            leaf->demeNumber = deme->listIndex;
            leaf->sampleCell = deme->cellIndex;
            leaf->sampleLayer = deme->layer;
            leaf->layer = deme->layer;
            deme->lineages.append(leaf);
            deme->sampleNodes.append(leaf);
            leaf = tree.nodes.next();
        }
        // Also corrects demes merged by addDeme, whose numLineages kept only the first sample's
        // size.
        deme->numLineages = deme->sampleSize;
    }
    return 1;
}

// Returns the collection to the start of a genealogy: the sampled demes listed as in
// initialDemeList, no deme queued, every sampled or touched deme holding only its tips, and no
// active lineage counted.
void TDemeCollection::reset() {
    // (Only a pass left by an exception keeps arrivals.)
    numDeferredArrivals_ = 0;
    defersArrivals_ = false;
    arrivalsReceivedEarly_ = false;
    forgetEmptiedDemes();
    // The whole list is emptied before the snapshot goes back, so no deme from the last genealogy
    // stays past position numSampledDemes.
    std::fill(demeList.begin(), demeList.end(), kEmptySlot);
    std::copy(initialDemeList.begin(), initialDemeList.end(), demeList.begin());
    numDemes = numSampledDemes;
    listedDemes_.clear();
    for (const TDemeSlot& slot : initialDemeList) listedDemes_.push_back(demeAt(slot));
    clearNewDemeList();
    for (TDeme* deme : sampledDemes_) resetDeme(*deme);
    for (int i = 0; i < numTouchedDemes_; ++i) {
        TDeme* deme = touchedDemes_[static_cast<size_t>(i)];
        // Clearing the flag lets the deme be recorded as touched again in the next genealogy.
        deme->touchedSinceReset_ = false;
        resetDeme(*deme);
    }
    numTouchedDemes_ = 0;
    TDeme::totNumActiveLineages = 0;
}

// Rebuilds the lineages from the sampled leaves in sample order, each with its ancestry cleared; a
// deme with no sample ends with no lineage. size is kept, and coalRate is recomputed from it.
void TDemeCollection::resetDeme(TDeme& deme) {
    deme.numLineages = deme.sampleSize;
    deme.lineages.deleteChain();
    deme.incoming.deleteChain();
    deme.numIncoming = 0;
    for (TNode* leaf = deme.sampleNodes.first(); leaf != nullptr; leaf = deme.sampleNodes.next()) {
        leaf->resetAncestry();
        // A tip starts every genealogy in the layer it was sampled in.
        leaf->layer = leaf->sampleLayer;
        deme.lineages.append(leaf);
    }
    deme.coalRate = coalescenceRateOf(deme.size);
}

void TDemeCollection::resetloci() {
    for (TDeme* deme : demeGrid) {
        if (deme != nullptr) deme->locusData.Flush();
    }
}

// Clearing queuedAsNew_ lets each deme be queued again.
void TDemeCollection::clearNewDemeList() {
    for (int i = 0; i < numNewDemes; ++i) {
        newDemes_[static_cast<size_t>(i)]->queuedAsNew_ = false;
        newDemeList[static_cast<size_t>(i)] = kEmptySlot;
    }
    numNewDemes = 0;
}

void TDemeCollection::forgetEmptiedDemes() {
    for (TDeme* deme : emptiedDemes_) deme->emptiedInPass_ = false;
    emptiedDemes_.clear();
}

// Ends a generation's moves. When the arrivals were already received during the pass, the plain
// UpdateDemeList and AddNewDeme bookkeeping runs; otherwise the steps below give the same list
// while touching only the arrivals, the queued demes and the emptied positions.
void TDemeCollection::settleGeneration() {
    if (arrivalsReceivedEarly_) {
        arrivalsReceivedEarly_ = false;
        receiveDeferredArrivals();
        UpdateDemeList();
        AddNewDeme();
        forgetEmptiedDemes();
        return;
    }
    // The arrivals in the order of the moves (a deme that held no lineage is
    // queued as new on its first), then each destination takes its lineages,
    // as the lists' bookkeeping would, in the same order.
    receiveKeptArrivals();
    // A destination with several arrivals takes all of them at its first entry; its later entries
    // find numIncoming 0.
    const size_t count = numDeferredArrivals_;
    const DeferredArrival* arrivals = deferredArrivals_.data();
    for (size_t k = 0; k < count; ++k) {
        TDeme& deme = *arrivals[k].destination;
        if (deme.numIncoming > 0) deme.takeIncomingLineages();
    }
    numDeferredArrivals_ = 0;
    // A queued deme that the pass emptied got lineages back: it stays listed
    // and is not listed twice (UpdateDemeList keeps it, AddNewDeme passes it over).
    const int queued = numNewDemes;
    TDeme* const* queuedDemes = newDemes_.data();
    uint8_t* empty = emptyAtPosition_.data();
    // emptyAtPosition_ is indexed by pass position; clearing the mark keeps the deme in its place.
    for (int i = 0; i < queued; ++i) {
        const TDeme& deme = *queuedDemes[i];
        if (deme.emptiedInPass_) empty[deme.passPosition_] = 0;
    }
    // UpdateDemeList's removals: going up the list, the last listed deme
    // takes an empty one's place (and is looked at there in turn). Only the
    // positions the pass emptied are visited, in rising order: a move fills
    // a position below the one it comes from, so every position above the
    // one visited still holds the deme it held in the pass.
    TDeme** listed = listedDemes_.data();
    TDemeSlot* slots = demeList.data();
    int listedCount = numDemes;
    // Example: A B C D E listed with B and D emptied: at 1, E takes B's place and the count
    // becomes 4; at 3, D is the last entry and is dropped, leaving A E C, as UpdateDemeList would.
    for (const TDeme* emptied : emptiedDemes_) {
        const int p = emptied->passPosition_;
        // emptiedDemes_ is visited in rising position order, so once a position lies past the
        // shrunken list every later one does too.
        if (p >= listedCount) break;
        while (empty[p] != 0) {
            const int last = listedCount - 1;
            slots[p] = slots[last];
            slots[last] = kEmptySlot;
            listed[p] = listed[last];
            empty[p] = empty[last];
            --listedCount;
            // The empty position was the last one: dropping it leaves nothing to move in.
            if (p == last) break;
        }
    }
    listedDemes_.resize(static_cast<size_t>(listedCount));
    // AddNewDeme's additions, in the order of the queue.
    TDemeSlot* queuedSlots = newDemeList.data();
    for (int i = 0; i < queued; ++i) {
        TDeme* deme = queuedDemes[i];
        deme->queuedAsNew_ = false;
        // An emptied queued deme is still listed at its own position, so it is not added again.
        if (!deme->emptiedInPass_) {
            const TDemeSlot slot = queuedSlots[i];
            slots[listedCount++] = slot;
            listedDemes_.push_back(deme);
            deme->listIndex = slot.historyIndex;
        }
        queuedSlots[i] = kEmptySlot;
    }
    numDemes = listedCount;
    numNewDemes = 0;
    // The thread's count of demes holding lineages follows the list's length.
    TDeme::numActiveDemes = listedCount;
    forgetEmptiedDemes();
}

// Called during a deferring pass, it marks the arrivals as received so that settleGeneration runs
// the plain bookkeeping.
void TDemeCollection::receiveDeferredArrivals() {
    if (defersArrivals_) arrivalsReceivedEarly_ = true;
    receiveKeptArrivals();
    numDeferredArrivals_ = 0;
}

void TDemeCollection::receiveKeptArrivals() {
    const size_t count = numDeferredArrivals_;
    const DeferredArrival* arrivals = deferredArrivals_.data();
    for (size_t k = 0; k < count; ++k) {
        // Fetches the destination kPrefetchDistance arrivals ahead: receiving arrival 0 fetches
        // arrival 4's deme.
        if (k + kPrefetchDistance < count) {
            const TDeme& ahead = *arrivals[k + kPrefetchDistance].destination;
            __builtin_prefetch(&ahead.numLineages, 1);
            __builtin_prefetch(&ahead.lineages, 1);
        }
        arrivals[k].destination->receiveLineage(arrivals[k].node);
    }
}

void TDemeCollection::growDeferredArrivals() {
    // Doubles the buffer, with 64 entries at least: 0, 64, 128, 256.
    deferredArrivals_.resize(std::max<size_t>(64, 2 * deferredArrivals_.size()));
}

// Takes each listed deme's arrivals and drops the demes left without lineages, the last listed
// deme filling each gap; list order is not kept.
void TDemeCollection::UpdateDemeList() {
    // Kept in locals: the stores into the demes cannot then make the compiler
    // load the list again for every deme.
    TDeme** listed = listedDemes_.data();
    TDemeSlot* slots = demeList.data();
    int count = numDemes;
    int p = 0;
    while (p < count) {
        // (The prefetches change no value read.)
        if (p + kPrefetchDistance < count) {
            const TDeme& ahead = *listed[p + kPrefetchDistance];
            __builtin_prefetch(&ahead.numLineages, 1);
            __builtin_prefetch(&ahead.lineages, 1);
        }
        TDeme* deme = listed[p];
        if (deme->numIncoming > 0) deme->takeIncomingLineages();
        if (deme->numLineages != 0) {
            ++p;
            continue;
        }
        // p is not advanced: the deme moved into position p is looked at next.
        const int last = count - 1;
        slots[p] = slots[last];
        slots[last] = kEmptySlot;
        listed[p] = listed[last];
        --count;
    }
    listedDemes_.resize(static_cast<size_t>(count));
    numDemes = count;
}

// Lists each queued deme that has arrivals, in queue order, with its history index as listIndex. A
// queued deme that was still listed had its arrivals taken by UpdateDemeList, so its numIncoming
// of 0 keeps it from being listed twice.
void TDemeCollection::AddNewDeme() {
    // Locals again, as in UpdateDemeList.
    const int queued = numNewDemes;
    TDemeSlot* queuedSlots = newDemeList.data();
    TDeme* const* queuedDemes = newDemes_.data();
    TDemeSlot* listedSlots = demeList.data();
    int listed = numDemes;
    for (int i = 0; i < queued; ++i) {
        if (i + kPrefetchDistance < queued) {
            const TDeme& ahead = *queuedDemes[i + kPrefetchDistance];
            __builtin_prefetch(&ahead.numLineages, 1);
            __builtin_prefetch(&ahead.lineages, 1);
        }
        TDeme* deme = queuedDemes[i];
        deme->queuedAsNew_ = false;
        if (deme->numIncoming > 0) {
            const TDemeSlot slot = queuedSlots[i];
            deme->takeIncomingLineages();
            listedSlots[listed++] = slot;
            listedDemes_.push_back(deme);
            deme->listIndex = slot.historyIndex;
        }
        queuedSlots[i] = kEmptySlot;
    }
    numDemes = listed;
    numNewDemes = 0;
    TDeme::numActiveDemes = listed;
}

void TDemeCollection::createMRCALocations(const int& n) {
    createMRCALocations(static_cast<int64_t>(n));
}

// A negative n gives no entries; more than INT32_MAX entries, or more bytes than the machine
// holds, empties MRCALocations and throws TOutOfMemory. Otherwise every entry starts at 0.
void TDemeCollection::createMRCALocations(int64_t n) {
    const uint64_t count = n > 0 ? static_cast<uint64_t>(n) : 0;
    const uint64_t bytes = memory_size::product(count, sizeof(int32_t));
    try {
        if (count > INT32_MAX || !memory_size::fitsThisMachine(bytes)) throw std::bad_alloc();
        MRCALocations.assign(static_cast<size_t>(count), 0);
    } catch (const std::bad_alloc&) {
        std::vector<int32_t>().swap(MRCALocations);
        threadLog()
            << "TDemeCollection::createMRCALocations() : Memory allocation problem. Exiting "
               "program"
            << std::endl;
        std::ostringstream text;
        text << "TDemeCollection::createMRCALocations() : Memory allocation problem: " << count
             << " chromosome locations (" << memory_size::describe(bytes) << ").";
        throw TOutOfMemory(text.str().c_str());
    }
}
