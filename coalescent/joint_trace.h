#pragma once
// The genealogies of several chromosomes traced together through the ordinary
// generations (those at g >= 1) of a one-layer world, under the fast draws.
// Each deme of a generation reads its record once for the lineages of every
// chromosome it holds; each chromosome's lineages there coalesce and migrate by
// the same laws as one chromosome at a time (coalescence.cpp,
// lineage_migration_step.h), so that its genealogy has the same distribution.
//
// A lineage is the chromosome's position in the group and its node (tips 0 ..
// n - 1 in the order of the sampled demes, then the chromosome's coalescences
// in the order they happened), kept in its deme's bucket from one generation
// to the next (joint_buckets.h): the stayers are not moved, the movers join
// their destinations at the end of the generation. The lineages alone of
// their chromosome in a deme are stepped four at a time (joint_lone_lanes.h).
// What the trace leaves of each chromosome (its coalescences, its lineages
// still apart and where the generations stopped) is handed to the
// chromosome's own collection (TDemeCollection::buildTreeFromJointTrace),
// which makes the nodes and completes the genealogy as usual.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

#include "coalescent/joint_buckets.h"
#include "coalescent/joint_lone_lanes.h"
#include "history/history_reads.h"
#include "random/fast_draws.h"

class cell;
class TDemeCollection;

// Two lineages of a chromosome joined at generation s of the genealogy (g =
// EndTime + 1 - s) in the deme of cell historyIndex; the node made is the
// chromosome's next one.
struct JointCoalescence {
    int32_t left;
    int32_t right;
    int32_t s;
    int32_t historyIndex;
};

// A lineage still apart when the joint generations stop.
struct JointSurvivor {
    int32_t node;
    ::cell* cell;
};

struct JointChromosomeTrace {
    std::vector<JointCoalescence> coalescences;
    std::vector<JointSurvivor> survivors;  // empty once a single lineage is left
    int64_t g = 0;  // the genealogy's generation and step after the joint generations
    int64_t s = 0;
    int32_t lineages = 0;
    // Bytes held (for the memory report of the benchmarks).
    uint64_t bytes() const {
        return coalescences.capacity() * sizeof(JointCoalescence) +
               survivors.capacity() * sizeof(JointSurvivor);
    }
};

// Where the joint generations may be used: fast draws, one layer, at most one
// population source, no gathering of the sources at generation 1.
// (A chromosome must also not recombine and hold at least one locus.)
bool jointTraceApplies(const TDemeCollection& demes);

// Traces traces.size() chromosomes together, drawing from the calling
// thread's fast stream, with the samples, the history reads and the
// settings (EndTime, MaxNumGenerations) of demes (whose samples are registered
// and whose tips exist). Log lines go to threadLog().
class JointTracer {
  public:
    explicit JointTracer(TDemeCollection& demes);
    void trace(std::vector<JointChromosomeTrace>& traces);

    // The lone lineages' lanes stepped without vector instructions (the plain
    // twin, for the tests that compare the two).
    void stepWithoutVectors() { stepBlocks_ = joint_lanes::stepBlocksPlain; }

  private:
    using Entry = JointBuckets::Entry;
    // The next uniform of the calling thread's fast stream (held in rng_ during a trace).
    double uniform() { return fast_draws::unitInterval(fast_draws::advance(rng_)); }
    uint64_t rng_[4] = {};

    enum Direction { kNorth, kSouth, kEast, kWest, kDirections };
    static constexpr uint8_t kNeighboursKnown = 0x80;
    // The per-chromosome state of one deme's migration step.
    struct MigrationDraw {
        int from[kDirections];
        int arrivals;
        int remainingSize;
        int range;
    };

    // The cell of a history index reached by a lineage (known from then on).
    ::cell* cellAt(int32_t index) const { return cells_[static_cast<size_t>(index)]; }
    void noteCell(::cell* c);
    // Bit d: the cell of index has a neighbour in direction d.
    uint8_t neighbourBits(int32_t index) {
        const uint8_t bits = neighbours_[static_cast<size_t>(index)];
        return (bits & kNeighboursKnown) != 0 ? bits : learnNeighbours(index);
    }
    uint8_t learnNeighbours(int32_t index);
    // The neighbour in a direction that has one (the band's destination).
    int32_t neighbourIndex(int32_t index, Direction direction) {
        neighbourBits(index);
        return bandDestinations_[static_cast<size_t>(index)].to[direction];
    }
    // The counts of the generation's demes (the occupied buckets, in order).
    void readCounts(int t);
    void send(int32_t cell, uint32_t chromosome, int32_t node) {
        moverEntries_[moved_] = Entry{chromosome, node};
        moverCells_[moved_++] = cell;
    }
    void processDeme(size_t run, int64_t s, int t);
    // One chromosome's lineages of a deme: coalescence, then migration (the
    // stayers appended to stayers_).
    void coalesceRun(int32_t cell, Entry* run, int& k, int32_t size, int64_t s);
    void migrateRun(int32_t cell, const DemeGenerationCounts& counts, const Entry* run, int k,
                    int t);
    // Where a lone lineage goes whose draw x (of range) fell among the
    // arrivals on a band that needs the full direction search (cell: it stays).
    int32_t loneDestination(int32_t cell, const DemeGenerationCounts& counts, int x, int range);
    bool immigrantDirection(int x, const MigrationDraw& draw, uint8_t neighbours,
                            Direction& direction) const;
    bool redrawImmigrantDirection(int x, const MigrationDraw& draw, uint8_t neighbours,
                                  Direction& direction);
    // Sends the stayers of a chromosome (stayers_ from first on) out of a
    // deme whose previous generation was empty; false when no populated cell
    // is near (they stay).
    bool redistribute(int32_t cell, size_t first, int t);
    int32_t join(uint32_t chromosome, int32_t left, int32_t right, int64_t s, int32_t historyIndex);
    // The movers join their demes' buckets.
    void endGeneration();

    TDemeCollection& demes_;
    const HistoryReads* reads_ = nullptr;
    const HistoryReads* viewsOf_ = nullptr;  // the reads views_ were taken from
    std::vector<JointChromosomeTrace>* traces_ = nullptr;
    // By history index: the cell, its chunk view and its neighbours (bits).
    std::vector<::cell*> cells_;
    std::vector<DemeChunkView> views_;
    std::vector<uint8_t> neighbours_;
    // By index: where a lone lineage goes by the band of its draw (the cell
    // itself for band 4), a vector's load (joint_lanes::Bands).
    // (One cache line's half each, so that a deme's table is one line.) Entry
    // kBandDirections holds, byte b, the direction of band b's destination
    // (the one whose arrivals a move takes; 0 where it has none).
    static constexpr size_t kBandEntries = 8;
    static constexpr size_t kBandDirections = 5;
    struct alignas(32) BandTable {
        int32_t to[kBandEntries];
    };
    std::vector<BandTable> bandDestinations_;
    // The lineages by deme, and those sent on this generation (moved_ of
    // them, with the cells they go to).
    JointBuckets buckets_;
    std::vector<Entry> moverEntries_;
    std::vector<int32_t> moverCells_;
    size_t moved_ = 0;
    // The lone lineages' draws, in four lanes seeded from the stream.
    joint_lanes::Lanes lanes_;
    joint_lanes::StepBlocks stepBlocks_ = joint_lanes::fastestStepBlocks();
    std::vector<Entry> stayers_;  // of the chromosomes met several times in a deme
    std::vector<DemeGenerationCounts> counts_;
    std::vector<DemeRead> readList_;
    std::vector<int32_t> openedRuns_;
    std::vector<DemeChunkView*> openedViews_;
    std::vector<DemeGenerationCounts> openedCounts_;
    // Per chromosome: lineages left, next node number, the stamp of the last
    // deme that met it and its lineages there.
    std::vector<int32_t> lineagesLeft_;
    std::vector<int32_t> nextNode_;
    // (As stamp << 32 | the chromosome's lineages in that deme: one load and
    // one store a lineage.)
    std::vector<uint64_t> seen_;
    static uint32_t metHere(uint64_t seen) { return static_cast<uint32_t>(seen); }
    // A stamp no deme of this trace had (never 0, the stamp of none).
    uint64_t nextStamp() {
        if (++stamp_ == 0) {
            std::fill(seen_.begin(), seen_.end(), uint64_t{0});
            stamp_ = 1;
        }
        return stamp_;
    }
    // A deme's lineages of chromosomes met several times, as found and then
    // gathered by chromosome (at gatherAt_, by chromosome).
    std::vector<Entry> setAside_;
    std::vector<Entry> grouped_;
    std::vector<uint32_t> gatherAt_;
    uint32_t stamp_ = 0;
    std::vector<Entry> runScratch_;
    std::vector<std::pair<int64_t, int32_t>> parents_;
    size_t finishedThisGeneration_ = 0;
};
