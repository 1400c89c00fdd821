#pragma once
// The step of the lineages alone of their chromosome in a deme, for the
// chromosomes traced together (joint_trace.h), four lineages at a time: four
// xoshiro256++ streams (lanes) draw one uniform each, each uniform falls in
// one of the deme's bands (the arrivals from each neighbour, then the
// stayers), the stayers are packed at the front of the deme's lineages and
// the movers appended, with their destinations, to the generation's movers.
// With AVX2 (chosen at run time) the four lanes are one vector; the plain
// version computes the very same lanes, so both give the same genealogies.

#include <cstddef>
#include <cstdint>

#include "coalescent/joint_buckets.h"

namespace joint_lanes {

constexpr int kLanes = 4;

// Four xoshiro256++ states, word by word: s[w][lane].
struct Lanes {
    alignas(32) uint64_t s[4][kLanes];
};
// Seeds the four lanes from one 64-bit value (expanded by splitmix64).
void seed(Lanes& lanes, uint64_t value);

// The uniform of a lane's output: 52 bits, on [0, 1).
inline double unitInterval(uint64_t output) {
    union {
        uint64_t bits;
        double value;
    } u{(output >> 12) | 0x3FF0000000000000ull};
    return u.value - 1.0;
}

// A deme's bands: x = u * range falls in band b, the number of below[] at or
// under x; destination[b] is the cell reached (the deme's own for b = 4),
// negative for a band whose direction needs the full search. (The
// destinations are read as one vector: entries just written one by one would
// have to reach the cache before that read.)
struct Bands {
    double below[4];
    double range;
    const int32_t* destination;  // 8 entries (5 to 7 unused), not just written
};
// The band of x = u * range (a sum of comparisons: no branch on whether the
// lineage moves, which is not predictable).
inline int bandOf(const Bands& bands, double x) {
    return (x >= bands.below[0]) + (x >= bands.below[1]) + (x >= bands.below[2]) +
           (x >= bands.below[3]);
}

// Where the step stands in a deme's lineages: the next lineage to draw for,
// the stayers packed so far and the movers written.
struct Step {
    uint32_t next;
    uint32_t kept;
    size_t moved;
};

// Steps lineages[step.next ..count) four at a time (the last block the
// count % 4 left, the other lanes' draws unused), while every lane's band has
// its destination. Returns true with the four uniforms of the next block in u
// (the lanes advanced), for the caller to step that block one lineage at a
// time, when one of its lanes needs the full search; false once every
// lineage is stepped. Reads whole blocks (JointBuckets::kReadPast) and
// writes whole blocks of movers: moverEntries and moverCells need room for
// three more movers than can be written.
using StepBlocks = bool (*)(Lanes& lanes, const Bands& bands, JointBuckets::Entry* lineages,
                            uint32_t count, Step& step, JointBuckets::Entry* moverEntries,
                            int32_t* moverCells, double* u);
bool stepBlocksPlain(Lanes& lanes, const Bands& bands, JointBuckets::Entry* lineages,
                     uint32_t count, Step& step, JointBuckets::Entry* moverEntries,
                     int32_t* moverCells, double* u);
// The AVX2 version when the processor has it, else the plain one.
StepBlocks fastestStepBlocks();

}  // namespace joint_lanes
