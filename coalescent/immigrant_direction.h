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

}  // namespace immigrant_direction
