#pragma once
// The genealogies of several chromosomes traced together through the ordinary
// generations (those at g >= 1) of a one-layer world, under the fast draws.
// Each deme of a generation reads its record once for the lineages of every
// chromosome it holds; each chromosome's lineages there coalesce and migrate by
// the same laws as one chromosome at a time (coalescence.cpp,
// lineage_migration_step.h), so that its genealogy has the same distribution.
//
// A lineage is 12 bytes: its deme's cell, the chromosome's position in the
// group and its node (tips 0 .. n - 1 in the order of the sampled demes, then
// the chromosome's coalescences in the order they happened). The lineages of
// a generation lie in one array gathered by deme (a counting sort by cell, the
// demes in the order first reached), so each deme's are together and the
// reads are sequential. What the trace leaves of each chromosome (its
// coalescences, its lineages still apart and where the generations stopped)
// is handed to the chromosome's own collection
// (TDemeCollection::buildTreeFromJointTrace), which makes the nodes and
// completes the genealogy as usual.

#include <cstdint>
#include <utility>
#include <vector>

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

  private:
    struct Lineage {
        int32_t cell;         // history index of the deme's cell
        uint32_t chromosome;  // position in the group
        int32_t node;
    };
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
    uint8_t neighbourBits(int32_t index);
    int32_t neighbourIndex(int32_t index, Direction direction);
    // The counts of the generation's demes (runs of current_).
    void readCounts(int t);
    // Sends a lineage on to the deme of its cell, for the next generation.
    void emit(const Lineage& l) {
        next_[written_++] = l;
        if (arrivingAt_[static_cast<size_t>(l.cell)]++ == 0) reached_.push_back(l.cell);
    }
    void processDeme(size_t run, int64_t s, int t);
    // A deme's thresholds for its lone lineages: the uniform's x (of range)
    // falls in band b = the number of below[] at or under x; destination[b]
    // is the history index reached (the deme's own for b = 4, the arrivals
    // being below[3]), negative for a band that needs the full search.
    struct LoneBands {
        int below[4];
        int32_t destination[5];
        int range;
    };
    // The lineages alone of their chromosome in a deme (the others, when
    // kSomeGrouped, set aside in grouped_), one draw each.
    template <bool kSomeGrouped>
    void moveLoneLineages(int32_t cell, const DemeGenerationCounts& counts, const LoneBands& bands,
                          const Lineage* lineages, size_t count);
    // One chromosome's lineages of a deme: coalescence, then migration.
    void coalesceRun(int32_t cell, Lineage* run, int& k, int32_t size, int64_t s);
    void migrateRun(int32_t cell, const DemeGenerationCounts& counts, Lineage* run, int k, int t);
    // A lone lineage whose draw x (of range) fell among the arrivals on a band
    // that needs the full direction search.
    void moveLone(int32_t cell, const DemeGenerationCounts& counts, const Lineage& lineage, int x,
                  int range);
    bool immigrantDirection(int x, const MigrationDraw& draw, uint8_t neighbours,
                            Direction& direction) const;
    bool redrawImmigrantDirection(int x, const MigrationDraw& draw, uint8_t neighbours,
                                  Direction& direction);
    // Sends the k stayers of a chromosome (at stayPositions_ in next_) out
    // of a deme whose previous generation was empty; false when no populated
    // cell is near (they stay).
    bool redistribute(int32_t cell, int k, int t);
    int32_t join(uint32_t chromosome, int32_t left, int32_t right, int64_t s, int32_t historyIndex);
    // current_ := next_ gathered by deme.
    void endGeneration();

    TDemeCollection& demes_;
    const HistoryReads* reads_ = nullptr;
    const HistoryReads* viewsOf_ = nullptr;  // the reads views_ were taken from
    std::vector<JointChromosomeTrace>* traces_ = nullptr;
    // By history index: the cell, its chunk view and its neighbours.
    std::vector<::cell*> cells_;
    std::vector<DemeChunkView> views_;
    std::vector<uint8_t> neighbours_;
    std::vector<int32_t> neighbourIndices_;  // 4 per index
    // The lineages of the generation gathered by deme, and those sent on to
    // the next (written_ of them), with their count by cell and the cells
    // reached in the order first reached.
    std::vector<Lineage> current_;
    std::vector<size_t> runStarts_;  // deme runs of current_, one past the last at the end
    std::vector<Lineage> next_;
    size_t written_ = 0;
    std::vector<int32_t> arrivingAt_;  // by history index
    std::vector<size_t> cursor_;       // by history index
    std::vector<int32_t> reached_;
    std::vector<size_t> stayPositions_;
    std::vector<DemeGenerationCounts> counts_;
    std::vector<DemeRead> readList_;
    std::vector<int32_t> openedRuns_;
    std::vector<DemeChunkView*> openedViews_;
    std::vector<DemeGenerationCounts> openedCounts_;
    // Per chromosome: lineages left, next node number, the stamp of the last
    // deme that met it.
    std::vector<int32_t> lineagesLeft_;
    std::vector<int32_t> nextNode_;
    std::vector<uint32_t> seenStamp_;
    std::vector<int32_t> seenCount_;   // lineages of the chromosome in that deme
    std::vector<Lineage> grouped_;     // a deme's lineages of chromosomes met several times
    std::vector<uint64_t> groupKeys_;  // theirs: chromosome, then node (nodes are >= 0)
    static uint64_t groupKey(uint32_t chromosome, int32_t node) {
        return uint64_t{chromosome} << 32 | static_cast<uint32_t>(node);
    }
    uint32_t stamp_ = 0;
    std::vector<Lineage> runScratch_;
    std::vector<std::pair<int64_t, int32_t>> parents_;
    size_t finishedThisGeneration_ = 0;
};
