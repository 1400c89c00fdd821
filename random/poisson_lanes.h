#pragma once
// Poisson draws for eight cells at once (model 3's populations under the fast
// draws). Cell j of a group of eight draws from lane stream j
// (fast_draws::laneStreams), so that its count depends only on its mean and
// on the earlier draws of its lane: a model drawing one cell at a time
// (poissonOnLane) and one drawing eight at once (poissonLanes) draw the same
// numbers, and the eight draws need not wait for each other.

#include <cstdint>

#include "random/fast_draws.h"

namespace fast_draws {

// Poisson(mean) from the stream of lane `lane` (0 .. kLanes - 1): poisson's
// samplers and law, the lane's numbers. 0 without a draw for a mean that is
// not > 0.
int64_t poissonOnLane(double mean, int lane);

// Where poissonLanes draws in vector lanes: means from kPoissonRejectionFrom
// up to this one (transformed rejection, the candidates' counts within 32 bits).
constexpr double kLargestLaneMean = 1073741824.0;  // 2^30

// counts[j] = poissonOnLane(means[j], j) for every lane j, the same numbers.
// Where the processor has AVX2 (or AVX-512), the transformed rejection of the
// means kPoissonRejectionFrom .. kLargestLaneMean runs in vector lanes, candidate
// after candidate, for as long as the squeeze, the quick rejections and the
// bounds of the acceptance test decide; a lane whose candidate needs the full
// test (about 1 candidate in 2000 at means 129 to 1023) goes on one by one.
void poissonLanes(const double (&means)[kLanes], int64_t (&counts)[kLanes]);

// How the eight lanes are evaluated: one by one (the plain twins), in two AVX2
// vectors of four or in one AVX-512 vector of eight (the same numbers).
enum class LaneVectors { kOneByOne, kAvx2, kAvx512 };
// The widest this processor has (poissonLanes' and poissonParts' choice).
LaneVectors bestLaneVectors();
// poissonLanes in the given way, or the best this processor has where it
// lacks that one (for the tests).
void poissonLanesBy(LaneVectors way, const double (&means)[kLanes], int64_t (&counts)[kLanes]);

// The plain twin of poissonLanes: poissonOnLane lane by lane.
void poissonLanesOneByOne(const double (&means)[kLanes], int64_t (&counts)[kLanes]);

// poissonOnLane for a mean kPoissonRejectionFrom .. 2^52 whose first candidate
// is the lane's uniforms uDrawn and v, already drawn: that candidate judged in
// full (the lanes pass only those their squeeze did not accept; the parts pass
// any), then further candidates from the lane's stream.
int64_t poissonOnLaneFrom(double mean, int lane, double uDrawn, double v);

// ---- The emigrants' parts of eight cells ----
//
// A cell draws up to kParts Poisson counts at once (model 3's emigrants by
// direction and the part that stays), from the lane stream of its list index
// modulo kLanes. Its draws, fixed by its means and its lane's earlier draws:
// first two uniforms u, v for each part whose mean is > 0, in the parts' order;
// then each such part's count from its u and v (poissonPartOnLaneFrom), further
// uniforms from the lane's stream only where these two do not decide. So eight
// cells drawn together in vector lanes (poissonParts) and one at a time
// (poissonPartsOnLane) draw the same numbers.
constexpr int kParts = 5;

// A part's count from its uniforms u and v (each on [0, 1)) and, where they do
// not decide, further uniforms of lane `lane`: for a mean below
// kPoissonRejectionFrom, the whole part of the mean by inversion of u through
// its table (the guide cell of u, then its bounds) plus the fractional part f
// by inversion of v (v e^f against 1, 1 + f, 1 + f + f^2/2, ...); larger
// means by transformed rejection with (u, v) as the first candidate. 0 for a
// mean that is not > 0.
int64_t poissonPartOnLaneFrom(double mean, int lane, double u, double v);

// One cell's parts from lane `lane`.
void poissonPartsOnLane(const double (&means)[kParts], int64_t (&counts)[kParts], int lane);

// counts[c][j] for the means[c][j] of lane j's cell, every lane as
// poissonPartsOnLane: where the processor has AVX2 (or AVX-512), the uniforms,
// the table means' guide cells, bounds and fractional parts of four (eight)
// lanes at once; the parts these leave undecided (a fractional count past 3,
// a guide cell holding two counts' ends, a table's end) and the means from
// kPoissonRejectionFrom one by one after the lanes' uniforms.
void poissonParts(const double (&means)[kParts][kLanes], int64_t (&counts)[kParts][kLanes]);

// poissonParts in the given way (for the tests: any way up to the best).
void poissonPartsBy(LaneVectors way, const double (&means)[kParts][kLanes],
                    int64_t (&counts)[kParts][kLanes]);

// The plain twin of poissonParts: poissonPartsOnLane lane by lane.
void poissonPartsOneByOne(const double (&means)[kParts][kLanes],
                          int64_t (&counts)[kParts][kLanes]);

// The Poisson tables of the integer means 1 .. kPoissonRejectionFrom - 1 as the
// vector lanes read them: mean w's guide (kGuideCells entries, the guide cell
// of an output x being x >> (64 - log2 kGuideCells)) from w x kGuideCells, its
// cumulative probabilities from w x kCumulativeStride; mean 0 has a guide
// whose cells answer 0.
constexpr int kGuideCellsLog2 = 10;
constexpr int kGuideCells = 1 << kGuideCellsLog2;
constexpr int kCumulativeStride = 320;
struct PoissonTableView {
    const uint16_t* guide;  // an entry more after the last, for 32-bit reads
    const double* cumulative;
    const double* expSteps;  // e^(j/256), j = 0 .. 255
};
const PoissonTableView& poissonTableView();

}  // namespace fast_draws
