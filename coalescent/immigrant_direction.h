#pragma once
// Where an immigrant ancestor came from, one law for the genealogies traced
// one chromosome at a time and for those traced together: a lineage's draw x
// falls among the arrivals from the north, south, east and west, in that
// order, after `below` arrivals of the bands before them.

#include <cstdint>

namespace immigrant_direction {

constexpr int kNorth = 0;
constexpr int kSouth = 1;
constexpr int kEast = 2;
constexpr int kWest = 3;

// The direction whose band holds x, or the west for x past every band; false
// where that neighbour is missing (its bit in neighbours clear). (x is
// negative only once more lineages moved than the population held.)
inline bool amongNeighbours(int x, int below, const int* from, uint8_t neighbours,
                            int& direction) {
    below += from[kNorth];
    if (x < below && (neighbours & (1u << kNorth)) != 0) {
        direction = kNorth;
        return true;
    }
    below += from[kSouth];
    if (x < below && (neighbours & (1u << kSouth)) != 0) {
        direction = kSouth;
        return true;
    }
    below += from[kEast];
    if (x < below && (neighbours & (1u << kEast)) != 0) {
        direction = kEast;
        return true;
    }
    if ((neighbours & (1u << kWest)) != 0) {
        direction = kWest;
        return true;
    }
    return false;
}

// The first direction from d on (d = north .. west) whose neighbour is
// present, -1 for none: where a draw in the band of d goes.
inline void firstPresentFrom(uint8_t neighbours, int* first) {
    int next = -1;
    for (int d = kWest; d >= kNorth; --d) {
        if ((neighbours & (1u << d)) != 0) next = d;
        first[d] = next;
    }
}

// The band of x among the arrivals: the number of the bands' upper bounds (after
// the north, south and east arrivals) at or below x. While the bounds rise (no
// south or east count below zero: a count falls below zero once a move is
// taken from it by a band without a neighbour), amongNeighbours(x, 0, ...) for
// x below the arrivals gives firstPresentFrom(...)[bandOf(x, from)], and false
// where that is -1: one table per cell then replaces the search.
inline bool boundsRise(const int* from) {
    return from[kSouth] >= 0 && from[kEast] >= 0;
}
inline int bandOf(int x, const int* from) {
    const int north = from[kNorth];
    const int south = north + from[kSouth];
    const int east = south + from[kEast];
    return (x >= north) + (x >= south) + (x >= east);
}

}  // namespace immigrant_direction
