/*
 * Coordinates a simulation's joint traces among threads under one mutex. startSimulation lays out
 * the groups and resets each one to kWaiting, so it must come first in each simulation. traceOf
 * and traceAheadOf claim a waiting group by setting it to kTracing and trace it with the lock
 * released; traceGroup then stores the result and wakes the waiting threads. release frees a
 * group's traces after its last chromosome, and takeLog hands the captured log to the group's
 * first joint chromosome.
 */
#include "geneticoutput/joint_groups.h"

#include <algorithm>
#include <sstream>

#include "foundations/log.h"
#include "random/fast_draws.h"

void JointGroups::startSimulation(int sim, const std::vector<bool>& jointly, int lookAhead) {
    std::lock_guard<std::mutex> lock(mutex_);
    sim_ = sim;
    lookAhead_ = std::max(lookAhead, 0);
    const size_t chromosomes = jointly.size();
    // This is ceiling division: 1000 chromosomes make 2 groups.
    const size_t groups = (chromosomes + kGroupSize - 1) / kGroupSize;
    groups_.assign(groups, Group{});
    positionOf_.assign(chromosomes, -1);
    for (size_t c = 0; c < chromosomes; ++c) {
        if (!jointly[c]) continue;
        Group& group = groups_[c / kGroupSize];
        // Positions count only a group's joint chromosomes, so they index traces densely, and
        // unreleased ends as the group's joint count.
        positionOf_[c] = group.unreleased++;
    }
    for (Group& group : groups_) group.traces.resize(static_cast<size_t>(group.unreleased));
    bytes_ = 0;
}

void JointGroups::traceGroup(size_t k, JointTracer& tracer) {
    Group& group = groups_[k];
    std::exception_ptr error;
    uint64_t bytes = 0;
    std::ostringstream log;
    try {
        ThreadLogCapture capture(log);
        // The stream depends only on the simulation and the group; the top bit keeps it apart from
        // the chromosome streams.
        fast_draws::seedPart(static_cast<uint64_t>(sim_), kGroupStream | k);
        tracer.trace(group.traces);
        for (const JointChromosomeTrace& trace : group.traces) bytes += trace.bytes();
    } catch (...) {
        error = std::current_exception();
    }
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // The group is marked kDone even on failure, so waiting threads wake and rethrow its
        // error.
        group.state = State::kDone;
        group.error = error;
        group.log = log.str();
        bytes_ += bytes;
        peakBytes_ = std::max(peakBytes_, bytes_);
    }
    traced_.notify_all();
}

const JointChromosomeTrace* JointGroups::traceOf(int chromosome, JointTracer& tracer) {
    const size_t c = static_cast<size_t>(chromosome) - 1;
    // Returns null for a chromosome that is not traced jointly or is out of range; chromosome 0
    // wraps to a huge c.
    if (c >= positionOf_.size() || positionOf_[c] < 0) return nullptr;
    const size_t k = c / kGroupSize;
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        Group& group = groups_[k];
        if (group.state == State::kDone) {
            if (group.error) std::rethrow_exception(group.error);
            return &group.traces[static_cast<size_t>(positionOf_[c])];
        }
        if (group.state == State::kWaiting) {
            group.state = State::kTracing;
            // Tracing happens unlocked so that other threads can use other groups; the loop then
            // finds kDone.
            lock.unlock();
            traceGroup(k, tracer);
            lock.lock();
            continue;
        }
        // Holding the chromosome, the thread traces nothing else: the threads
        // holding the chromosomes after it would wait for their turns.
        traced_.wait(lock);
    }
}

void JointGroups::traceAheadOf(int chromosome, JointTracer& tracer) {
    const size_t c = static_cast<size_t>(chromosome) - 1;
    if (chromosome < 1 || c >= positionOf_.size() || positionOf_[c] < 0) return;
    const size_t k = c / kGroupSize;
    std::unique_lock<std::mutex> lock(mutex_);
    // The thread traces only while another thread traces the group it needs. It tries the next
    // waiting groups within lookAhead: with k = 3 and lookAhead 2, it tries groups 4 and 5.
    while (groups_[k].state == State::kTracing) {
        size_t next = k + 1;
        const size_t last = std::min(groups_.size(), k + 1 + static_cast<size_t>(lookAhead_));
        while (next < last && groups_[next].state != State::kWaiting) ++next;
        if (next >= last) return;
        groups_[next].state = State::kTracing;
        lock.unlock();
        traceGroup(next, tracer);
        lock.lock();
    }
}

void JointGroups::release(int chromosome) {
    const size_t c = static_cast<size_t>(chromosome) - 1;
    if (c >= positionOf_.size() || positionOf_[c] < 0) return;
    std::lock_guard<std::mutex> lock(mutex_);
    Group& group = groups_[c / kGroupSize];
    // Only the group's last release frees the traces, and swapping with an empty vector gives back
    // their memory.
    if (--group.unreleased > 0) return;
    for (const JointChromosomeTrace& trace : group.traces)
        bytes_ -= std::min(bytes_, trace.bytes());
    std::vector<JointChromosomeTrace>().swap(group.traces);
}

std::string JointGroups::takeLog(int chromosome) {
    const size_t c = static_cast<size_t>(chromosome) - 1;
    // Only position 0 gets the log, so each group's log is written once.
    if (c >= positionOf_.size() || positionOf_[c] != 0) return std::string();
    std::lock_guard<std::mutex> lock(mutex_);
    std::string log;
    log.swap(groups_[c / kGroupSize].log);
    return log;
}
