#pragma once
// The chromosomes of a genetic simulation traced together in groups
// (coalescent/joint_trace.h): group k holds the chromosomes k * size + 1 ..
// (k + 1) * size that may be traced jointly (no recombination, at least one
// locus). A group is traced by the first thread that needs one of its
// chromosomes, from a stream of its own (the seed, the simulation and the group
// number), so its genealogies never depend on the number of threads; a thread
// about to take a chromosome of a group being traced elsewhere traces one of
// the next groups meanwhile. A group's traces are dropped once its chromosomes
// are done.

#include <condition_variable>
#include <cstdint>
#include <exception>
#include <mutex>
#include <string>
#include <vector>

#include "coalescent/joint_trace.h"

class JointGroups {
  public:
    // Chromosomes per group: fixed, so the outputs do not depend on Threads.
    static constexpr int kGroupSize = 512;
    // The stream numbers of the groups lie above every chromosome number.
    static constexpr uint64_t kGroupStream = uint64_t{1} << 63;

    // The simulation's groups; jointly[c] tells whether chromosome c + 1 is
    // traced jointly. lookAhead: groups a thread may trace ahead of the one it waits for.
    void startSimulation(int sim, const std::vector<bool>& jointly, int lookAhead);
    // The trace of chromosome (1-based), traced with tracer when its group is
    // not yet, awaited when another thread traces it; null when the
    // chromosome is not traced jointly.
    const JointChromosomeTrace* traceOf(int chromosome, JointTracer& tracer);
    // Before a thread takes chromosome: while its group is traced by another
    // thread, traces the next groups not yet traced (within the look-ahead).
    // A thread does this holding no chromosome, so the others' turns to write
    // never wait for a trace they do not need.
    void traceAheadOf(int chromosome, JointTracer& tracer);
    // The log lines of the tracing of chromosome's group, for the first
    // chromosome of the group traced jointly (empty for the others): they are
    // written with that chromosome's, whichever thread traced the group.
    std::string takeLog(int chromosome);
    // The chromosome is built: its trace is no longer needed.
    void release(int chromosome);
    // Bytes held by the traces at most during the simulation.
    uint64_t peakBytes() const { return peakBytes_; }

  private:
    enum class State { kWaiting, kTracing, kDone };
    struct Group {
        State state = State::kWaiting;
        std::vector<JointChromosomeTrace> traces;
        int unreleased = 0;
        std::exception_ptr error;
        std::string log;
    };
    // Traces group k (its state set to kTracing by the caller), lock released.
    void traceGroup(size_t k, JointTracer& tracer);

    std::mutex mutex_;
    std::condition_variable traced_;
    int sim_ = 0;
    int lookAhead_ = 0;
    std::vector<Group> groups_;
    std::vector<int32_t>
        positionOf_;  // by chromosome - 1: position in its group, -1 when not joint
    uint64_t bytes_ = 0;
    uint64_t peakBytes_ = 0;
};
