// Where an immigrant ancestor came from (coalescent/immigrant_direction.h): the
// per-cell band table that the chromosomes traced together read instead of the
// direction search gives the search's answer wherever the tracer uses it.

#include "coalescent/immigrant_direction.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace {

using namespace immigrant_direction;

// Every set of neighbours, arrivals from each side between -2 and 3 (a count
// falls below zero once moves were taken from it by a band without a
// neighbour) and every draw x from -3 (draws fall below zero once more
// lineages moved than the deme held) up to the arrivals.
TEST(ImmigrantDirectionTest, TheBandTableGivesTheDirectionSearchWhileTheBoundsRise) {
    int compared = 0;
    int differWhileFalling = 0;
    for (unsigned bits = 0; bits < 16; ++bits) {
        const auto neighbours = static_cast<uint8_t>(bits);
        int first[4];
        firstPresentFrom(neighbours, first);
        int from[4];
        for (from[kNorth] = -2; from[kNorth] <= 3; ++from[kNorth]) {
            for (from[kSouth] = -2; from[kSouth] <= 3; ++from[kSouth]) {
                for (from[kEast] = -2; from[kEast] <= 3; ++from[kEast]) {
                    for (from[kWest] = -2; from[kWest] <= 3; ++from[kWest]) {
                        const int arrivals =
                            from[kNorth] + from[kSouth] + from[kEast] + from[kWest];
                        for (int x = -3; x < arrivals; ++x) {
                            int direction = -1;
                            const bool found = amongNeighbours(x, 0, from, neighbours, direction);
                            const int searched = found ? direction : -1;
                            const int table = first[bandOf(x, from)];
                            if (boundsRise(from)) {
                                ASSERT_EQ(table, searched)
                                    << "neighbours " << bits << ", from " << from[kNorth] << " "
                                    << from[kSouth] << " " << from[kEast] << " " << from[kWest]
                                    << ", x " << x;
                                ++compared;
                            } else if (table != searched) {
                                ++differWhileFalling;
                            }
                        }
                    }
                }
            }
        }
    }
    EXPECT_GT(compared, 10000);
    // Where a bound falls the table is not the search: the tracer searches there.
    EXPECT_GT(differWhileFalling, 0);
}

}  // namespace
