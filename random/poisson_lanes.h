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
// Where the processor has AVX2, the transformed rejection of the means
// kPoissonRejectionFrom .. kLargestLaneMean runs in vector lanes, candidate
// after candidate, for as long as the squeeze, the quick rejections and the
// bounds of the acceptance test decide; a lane whose candidate needs the full
// test (about 1 candidate in 2000 at means 129 to 1023) goes on one by one.
void poissonLanes(const double (&means)[kLanes], int64_t (&counts)[kLanes]);

// The plain twin of poissonLanes: poissonOnLane lane by lane.
void poissonLanesOneByOne(const double (&means)[kLanes], int64_t (&counts)[kLanes]);

// Whether poissonLanes uses vector lanes on this processor.
bool poissonLanesVectorised();

// poissonOnLane for a mean kPoissonRejectionFrom .. 2^52 whose first candidate,
// the lane's uniforms uDrawn and v, the squeeze did not accept: that candidate
// judged in full, then further candidates from the lane's stream.
int64_t poissonOnLaneFrom(double mean, int lane, double uDrawn, double v);

}  // namespace fast_draws
