#pragma once
// One generation of backward migration of a deme's lineages, inline: the
// generation loop runs it for every listed deme, and a lineage that stays
// (most of them) costs only its draw and a test. The direction of a move and
// the move itself are out of line (coalescent/lineage_migration.cpp).

#include "coalescent/deme.h"
#include "random/random_draws.h"

template <class Draws>
inline void TDeme::implementMigration(const int& ownLayer, const StoredCounts& counts) {
    if (size == 0) reportMigrationFromEmptyDeme();
    MigrationDraw draw;
    draw.arrivals = counts.fromNorth + counts.fromSouth + counts.fromEast + counts.fromWest +
                    counts.fromOtherLayer;
    if (draw.arrivals == 0) return;
    // The arrivals by direction are taken from counts on the first move.
    draw.counts = &counts;
    draw.fromKnown = false;

    const int previousSize = counts.previousSize;
    draw.remainingSize = size;
    int i = 0;
    while (i < numLineages) {
        // While the previous generation can hold every lineage, the ancestor is an
        // immigrant with probability arrivals/size; otherwise every lineage must
        // find an immigrant ancestor while immigrants remain.
        draw.range =
            previousSize != 0 && previousSize >= numLineages ? draw.remainingSize : draw.arrivals;
        const int x = static_cast<int>(Draws::uniform(&idum) * draw.range);
        // Most lineages stay: that path is this test and the draw.
        if (x >= draw.arrivals || !moveToImmigrantOrigin<Draws>(i, x, ownLayer, draw)) ++i;
    }
    if (previousSize == 0 && numLineages > 0) Move_Genes_If_NextSize_Equal_Zero<Draws>(ownLayer);
}
