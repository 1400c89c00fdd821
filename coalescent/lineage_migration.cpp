// Backward migration of lineages: each generation a lineage either stays or
// moves to where its ancestor lived, drawn from the arrivals the forward
// simulation stored for its cell. Moved lineages wait in the destination's
// incoming list until the generation ends.

#include <algorithm>
#include <cstdint>

#include "app/settings.h"
#include "coalescent/deme.h"
#include "coalescent/deme_collection.h"
#include "coalescent/immigrant_direction.h"
#include "coalescent/lineage_migration_step.h"
#include "demography/cell.h"
#include "history/state_db.h"
#include "foundations/log.h"
#include "random/random_draws.h"

namespace {

// The x values trunc(u * range) can take for u in [0, 1): [lowest, highest].
void drawRange(int range, int& lowest, int& highest) {
    // The x values for a few ranges: range 5 gives [0, 4]. Range -3 truncates u * -3 to 0, -1 or
    // -2, giving [-2, 0]. Range 0 gives only 0.
    highest = range >= 1 ? range - 1 : 0;
    lowest = range >= 0 ? 0 : range + 1;
}

}  // namespace

// The move is stored on the node only when the collection records moves. Otherwise this does
// nothing, and callers may call it unconditionally.
void TDeme::recordMove(TNode* node, const int& historyIndex, const int& generation,
                       const int& destinationLayer) {
    if (_Demes->recordMoves) node->Store_Node_Migration(historyIndex, generation, destinationLayer);
}

// Looks up the deme for the cell and layer, creating it if needed, then moves the lineage into it
// at once.
TNode* TDeme::moveLineage(const int& index, ::cell* destinationCell, const int& destinationLayer) {
    return moveLineageTo(index, *_Demes->demeOrNew(destinationCell, destinationLayer));
}

// Detaches the lineage, lowers both this deme's count and the global active count, and lets the
// destination take it immediately. Callers re-test the same index afterwards, since numLineages
// has dropped by one.
TNode* TDeme::moveLineageTo(const int& index, TDeme& destination) {
    TNode* node = lineages.detachAt(index);
    --numLineages;
    --totNumActiveLineages;
    destination.receiveLineage(node);
    return node;
}

// Does the same bookkeeping as moveLineageTo, but passes the lineage to the collection's deferred
// arrivals instead of the destination. Move_Genes_If_NextSize_Equal_Zero receives these before
// making its own immediate moves.
TNode* TDeme::moveLineageDeferred(const int& index, TDeme& destination) {
    TNode* node = lineages.detachAt(index);
    --numLineages;
    --totNumActiveLineages;
    // Its arrival reads the destination's first cache line and that of its
    // lineages. (Prefetches change no value read.)
    __builtin_prefetch(&destination.numLineages, 1);
    __builtin_prefetch(&destination.lineages, 1);
    _Demes->deferArrival(destination, node);
    return node;
}

::cell* TDeme::neighbourCell(Neighbour direction) const {
    // Any direction other than the four compass ones resolves to this deme's own cell, where the
    // other layer lives. A compass neighbour may be null where the grid ends.
    switch (direction) {
        case kNorth:
            return cell->north;
        case kSouth:
            return cell->south;
        case kEast:
            return cell->east;
        case kWest:
            return cell->west;
        default:
            return cell;
    }
}

// Caches the deme reached in each direction. The cache is keyed by direction only, so
// destinationLayer counts only on the first lookup.
TDeme& TDeme::reachedDeme(Neighbour direction, int destinationLayer) {
    // This is a reference into the cache, so the assignment below fills the slot for later calls.
    TDeme*& reached = reachedDemes_[direction];
    if (reached == nullptr) reached = _Demes->demeOrNew(neighbourCell(direction), destinationLayer);
    return *reached;
}

// Computes, once, a mask with bit d set for each existing compass neighbour, plus
// kNeighboursKnown. For example, a cell with only north and east gives kNeighboursKnown | 1 <<
// kNorth | 1 << kEast. No other-layer bit is ever set.
uint8_t TDeme::neighbourBits() {
    if ((neighbours_ & kNeighboursKnown) != 0) return neighbours_;
    neighbours_ = kNeighboursKnown;
    for (Neighbour d : {kNorth, kSouth, kEast, kWest}) {
        if (neighbourCell(d) != nullptr) neighbours_ |= static_cast<uint8_t>(1u << d);
    }
    return neighbours_;
}

void TDeme::migrate(const int& index, ::cell* destinationCell, const int& destinationLayer) {
    moveLineage(index, destinationCell, destinationLayer);
}

// Returns the arrivals stored for this cell and layer at generation t, split by direction, with
// the previous size.
TDeme::StoredCounts TDeme::readStoredCounts(const int& t, const int& ownLayer) const {
    return _Demes->historyReads().read(t, cellIndex, ownLayer);
}

template <class Draws>
void TDeme::implementMigration(const int& ownLayer) {
    // Reads the counts of the current generation and runs the inline per-lineage step with them.
    implementMigration<Draws>(ownLayer, readStoredCounts(_frictionTime, ownLayer));
}

void TDeme::implementMigration(const int& ownLayer) {
    // The type of the generic lambda's argument picks which draw instantiation runs.
    withRandomDraws([&](auto draws) { implementMigration<decltype(draws)>(ownLayer); });
}

void TDeme::reportMigrationFromEmptyDeme() const {
    threadLog() << "migration from an empty deme (no " << cellIndex << " at time " << _frictionTime
        << ")\n";
}

// Maps x to where the immigrant ancestor came from. In two-layer worlds, values below
// from[kOtherLayer] mean the other layer: with 2 arrivals from it, x = 0 or 1. Larger values go to
// amongNeighbours with the neighbour mask. On false, direction is left untouched.
bool TDeme::immigrantDirection(int x, const MigrationDraw& draw, Neighbour& direction) {
    static_assert(kNorth == immigrant_direction::kNorth && kSouth == immigrant_direction::kSouth &&
                      kEast == immigrant_direction::kEast && kWest == immigrant_direction::kWest,
                  "one numbering of the directions");
    // (The other layer exists only in two-layer worlds.)
    const int* from = draw.from;
    if (NbDemePerCell > 1 && x < from[kOtherLayer]) {
        direction = kOtherLayer;
        return true;
    }
    int found = 0;
    // found is read only when amongNeighbours succeeds.
    if (!immigrant_direction::amongNeighbours(x, from[kOtherLayer], from, neighbourBits(), found)) {
        return false;
    }
    direction = static_cast<Neighbour>(found);
    return true;
}

// Out of line, as a draw on a missing neighbour is rare: inlined, it would
// burden every move.
template <class Draws>
__attribute__((noinline)) bool TDeme::redrawImmigrantDirection(int x, const MigrationDraw& draw, Neighbour& direction) {
    const bool twoLayers = NbDemePerCell > 1;
    const uint8_t neighbours = neighbourBits();
    const bool hasNorth = (neighbours & (1u << kNorth)) != 0;
    const bool hasSouth = (neighbours & (1u << kSouth)) != 0;
    const bool hasEast = (neighbours & (1u << kEast)) != 0;
    const int fromOtherLayer = draw.from[kOtherLayer];
    const int fromNorth = draw.from[kNorth];
    const int fromSouth = draw.from[kSouth];
    const int fromEast = draw.from[kEast];
    for (;;) {
        // x fell where no neighbour exists (only with arrivals recorded from a
        // missing neighbour): draw again, unless no draw can ever end the
        // search, in which case the lineage stays.
        int resolvedBelow = twoLayers ? fromOtherLayer : INT32_MIN;
        if (hasNorth) resolvedBelow = std::max(resolvedBelow, fromOtherLayer + fromNorth);
        if (hasSouth) {
            resolvedBelow = std::max(resolvedBelow, fromOtherLayer + fromNorth + fromSouth);
        }
        if (hasEast) {
            resolvedBelow =
                std::max(resolvedBelow, fromOtherLayer + fromNorth + fromSouth + fromEast);
        }
        int lowest = 0;
        int highest = 0;
        drawRange(draw.range, lowest, highest);
        // The loop gives up, leaving the lineage in place, when every possible draw lies from
        // resolvedBelow up to below arrivals. Example: one layer and no north, south or east:
        // resolvedBelow stays INT32_MIN, and range 4 with 4 arrivals gives [0, 3], so this returns
        // false at once.
        if (lowest >= resolvedBelow && highest < draw.arrivals) return false;
        x = static_cast<int>(Draws::uniform(&idum) * draw.range);
        // A fresh value at or beyond arrivals means the ancestor was not an immigrant, so the
        // lineage stays.
        if (x >= draw.arrivals) return false;
        if (immigrantDirection(x, draw, direction)) return true;
    }
}

// Returns false when the lineage stays, which tells the caller to advance its index. On a move it
// consumes one immigrant of that direction and shrinks the draw's range. Later lineages of the
// same pass therefore draw without replacement among the immigrants left.
template <class Draws>
bool TDeme::moveToImmigrantOrigin(int index, int x, int ownLayer, MigrationDraw& draw) {
    // The per-direction arrivals are copied only on the first move of the pass. Passes where every
    // lineage stays never read them.
    if (!draw.fromKnown) {
        draw.from[kNorth] = draw.counts->fromNorth;
        draw.from[kSouth] = draw.counts->fromSouth;
        draw.from[kEast] = draw.counts->fromEast;
        draw.from[kWest] = draw.counts->fromWest;
        draw.from[kOtherLayer] = draw.counts->fromOtherLayer;
        draw.fromKnown = true;
    }
    // This initial value matters only if no lookup succeeds, and then it is never used.
    Neighbour direction = kNorth;
    if (!immigrantDirection(x, draw, direction) &&
        !redrawImmigrantDirection<Draws>(x, draw, direction)) {
        return false;
    }
    // A move to the other layer flips 0 and 1. Any other direction keeps the layer.
    const int destinationLayer = direction == kOtherLayer ? 1 - ownLayer : ownLayer;
    // The remembered neighbours are this deme's own: another layer's
    // migration looks its destination up.
    TDeme& reached = ownLayer == layer
                         ? reachedDeme(direction, destinationLayer)
                         : *_Demes->demeOrNew(neighbourCell(direction), destinationLayer);
    TNode* node = _Demes->defersArrivals() ? moveLineageDeferred(index, reached)
                                           : moveLineageTo(index, reached);
    // Example: with 3 arrivals from north and 10 left in remainingSize, one move leaves 2 and 9
    // for the next lineage's draw.
    --draw.from[direction];
    --draw.arrivals;
    --draw.remainingSize;
    ++numMigrEvents;
    // The node's layer changes only on a move between layers.
    if (destinationLayer != ownLayer) node->layer = destinationLayer;
    // The move is dated one generation before the current time.
    recordMove(node, reached.cellIndex, _frictionTime - 1, destinationLayer);
    return true;
}

namespace {

// Pairs a candidate destination with the log line written for each lineage sent there.
struct Direction {
    ::cell* target;
    const char* message;
};

// A missing cell counts as unpopulated, so the grid's edge needs no separate test.
bool populatedAt(const ::cell* c, int t, int layer) {
    return c != nullptr && c->getN(t, layer) > 0;
}

::cell* twoStepsNorth(const ::cell* c) {
    // Null when the first step is missing. Otherwise it is whatever the second step holds, which
    // may itself be null.
    return c->north != nullptr ? c->north->north : nullptr;
}
::cell* twoStepsSouth(const ::cell* c) {
    return c->south != nullptr ? c->south->south : nullptr;
}
::cell* twoStepsWest(const ::cell* c) {
    return c->west != nullptr ? c->west->west : nullptr;
}
::cell* twoStepsEast(const ::cell* c) {
    return c->east != nullptr ? c->east->east : nullptr;
}

}  // namespace

// Runs when the previous generation was empty but lineages remain. Each lineage goes to a
// uniformly drawn populated neighbour of the same layer, else one two steps away, else to this
// cell's other layer. Failing all those, every lineage goes to the first populated neighbour of
// the other layer in the order north, south, west, east. If none exists, the lineages stay and an
// error is logged.
template <class Draws>
void TDeme::Move_Genes_If_NextSize_Equal_Zero(const int& ownLayer) {
    const int t = _frictionTime;
    // The previous generation; at generation 0 there is none before it, and the
    // populations of generation 0 stand for it (as for the arrivals).
    const int previous = t > 0 ? t - 1 : 0;
    // The moves below arrive at once: those of the pass so far arrive first.
    _Demes->receiveDeferredArrivals();
    threadLog() << "WARNING[TDeme::Move_Genes_If_NextSize_Equal_Zero]: Cell " << cellIndex << ", Deme "
        << ownLayer << ", Generation " << (t - 1) << " -> Redistribution of " << numLineages
        << " lineages in neighbouring cells!" << std::endl;

    const Direction oneStep[4] = {{cell->north, "extra gene move to north"},
                                  {cell->south, "extra gene move to south"},
                                  {cell->west, "extra gene move to west"},
                                  {cell->east, "extra gene move to east"}};
    const Direction twoSteps[4] = {{twoStepsNorth(cell), "extra gene move two times north"},
                                   {twoStepsSouth(cell), "extra gene move two times south"},
                                   {twoStepsWest(cell), "extra gene move two times west"},
                                   {twoStepsEast(cell), "extra gene move two times east"}};
    // populated holds up to four candidates; k counts them.
    const Direction* populated[4];
    int k = 0;
    for (const Direction& d : oneStep) {
        if (populatedAt(d.target, previous, ownLayer)) populated[k++] = &d;
    }
    // Cells two steps away are tried only when no direct neighbour is populated.
    if (k == 0) {
        for (const Direction& d : twoSteps) {
            if (populatedAt(d.target, previous, ownLayer)) populated[k++] = &d;
        }
    }
    if (k > 0) {
        while (numLineages > 0) {
            // Example: with k = 3 and a draw of 0.7, j = 2.
            const int j = static_cast<int>(Draws::uniform(&idum) * k);
            const Direction& chosen = *populated[j];
            threadLog() << chosen.message << std::endl;
            // Index 0 is reused: each move lowers numLineages, which ends the loop.
            TNode* node = moveLineage(0, chosen.target, ownLayer);
            ++numMigrEvents;
            recordMove(node, chosen.target->dbIndex, t - 1, ownLayer);
        }
        return;
    }
    if (NbDemePerCell > 1) {
        const int otherLayer = 1 - ownLayer;
        if (populatedAt(cell, previous, otherLayer)) {
            while (numLineages > 0) {
                threadLog() << "extra gene move to the other population" << std::endl;
                TNode* node = moveLineage(0, cell, otherLayer);
                ++numMigrEvents;
                recordMove(node, cell->dbIndex, t - 1, otherLayer);
            }
            return;
        }
        const Direction otherPopulation[4] = {
            {cell->north, "extra gene move to north of the other population"},
            {cell->south, "extra gene move to south of the other population"},
            {cell->west, "extra gene move to west of the other population"},
            {cell->east, "extra gene move to east of the other population"}};
        for (const Direction& d : otherPopulation) {
            // Only the first populated direction in this order receives lineages, and all of them
            // go there.
            if (!populatedAt(d.target, previous, otherLayer)) continue;
            while (numLineages > 0) {
                threadLog() << d.message << std::endl;
                moveLineage(0, d.target, otherLayer);
                ++numMigrEvents;
            }
            return;
        }
    }
    // This is reached only when no option applied; the lineages stay in this deme.
    threadLog() << "ERROR[TDeme::implementMigration]: Lineages are prisonner in Cell " << cellIndex
        << ", Deme " << ownLayer << ", at generation " << t << std::endl;
}

// Sends every lineage to one destination, recording each one first.
void TDeme::implementOverflowMigration(::cell* destinationCell, const int& generation,
                                       const int& destinationLayer) {
    while (numLineages > 0) {
        // Recording must come before the move: afterwards, first() is the next lineage.
        recordMove(lineages.first(), destinationCell->dbIndex, generation, destinationLayer);
        moveLineage(0, destinationCell, destinationLayer);
    }
}

// Each lineage moves with probability rate to a deme drawn uniformly from the whole list, other
// than ownPosition. Example: with rate 0.1, a draw of 0.05 moves the lineage and 0.5 keeps it. The
// negated test means a NaN rate moves nothing.
template <class Draws>
void TDeme::implementMultiOriginMigration(const int& generation, const float& rate,
                                          const int& ownPosition) {
    constexpr int kSecurityDraws = 1000;
    int i = 0;
    while (i < numLineages) {
        if (!(rate > static_cast<float>(Draws::uniform(&idum)))) {
            ++i;
            continue;
        }
        int target = 0;
        // With one deme in the list, every draw hits ownPosition. The 1000th such draw ends the
        // whole call, leaving the remaining lineages unmoved.
        for (int draws = 1;; ++draws) {
            target = static_cast<int>(Draws::uniform(&idum) * _Demes->numDemes);
            if (target != ownPosition) break;
            if (draws == kSecurityDraws) {
                threadLog() << "WARNING:{TDeme::implementMultiOriginMigration}:[Impossible to find 2 "
                       "different demes!, security number reached]"
                    << std::endl;
                return;
            }
        }
        const TDemeSlot slot = _Demes->demeList[static_cast<size_t>(target)];
        TDeme* destination = _Demes->demeAt(slot);
        recordMove(lineages.elementAt(i), slot.historyIndex, generation, slot.layer);
        // i is not advanced, because a moved lineage no longer occupies slot i.
        moveLineage(i, destination->cell, slot.layer);
        ++numMigrEvents;
    }
}

void TDeme::implementMultiOriginMigration(const int& generation, const float& rate,
                                          const int& ownPosition) {
    withRandomDraws([&](auto draws) {
        implementMultiOriginMigration<decltype(draws)>(generation, rate, ownPosition);
    });
}

// Definitions are emitted for both draw kinds, since the inline step and other units call these
// templates.
template void TDeme::implementMigration<SpecifiedDraws>(const int&);
template void TDeme::implementMigration<FastDraws>(const int&);
template bool TDeme::moveToImmigrantOrigin<SpecifiedDraws>(int, int, int, MigrationDraw&);
template bool TDeme::moveToImmigrantOrigin<FastDraws>(int, int, int, MigrationDraw&);
template void TDeme::Move_Genes_If_NextSize_Equal_Zero<SpecifiedDraws>(const int&);
template void TDeme::Move_Genes_If_NextSize_Equal_Zero<FastDraws>(const int&);
template void TDeme::implementMultiOriginMigration<SpecifiedDraws>(const int&, const float&,
                                                                   const int&);
template void TDeme::implementMultiOriginMigration<FastDraws>(const int&, const float&, const int&);
