#pragma once
// A deme is one layer of one cell as the coalescent sees it: the lineages
// (gene-tree nodes) currently located there, the samples taken there, and the
// population size of the generation being simulated.
//
// Lineages only move between lists (lineages, incoming and sampleNodes hold
// the tree's nodes without owning them); the tree owns every node.

#include <cstdint>
#include <iosfwd>
#include <vector>

#include "coalescent/lineage_list.h"
#include "coalescent/locus.h"
#include "foundations/containers.h"
#include "foundations/my_string.h"
#include "genetree/mut_type.h"
#include "genetree/tree.h"
#include "history/history_reads.h"

class cell;
class StateOfDemes;
class TDemeCollection;
class TNode;
class TTree;

// One sample of the sample file merged into a deme.
struct TDemeSample {
    int32_t size;         // genes of this sample
    int32_t sampleIndex;  // its position in the sample file (0-based)
};

class alignas(64) TDeme {
  public:
    TDeme();
    TDeme(const TDeme&) = delete;
    TDeme& operator=(const TDeme&) = delete;
    ~TDeme();

    // --- Lineage migration (coalescent/lineage_migration.cpp) ---------------
    // Moves the index-th lineage (0-based) into the incoming list of the deme
    // of destinationCell's layer destinationLayer, creating that deme when
    // needed; it joins the destination's lineages at the end of the generation.
    void migrate(const int& index, ::cell* destinationCell, const int& destinationLayer);
    // One generation of backward migration of every lineage, with the arrival
    // counts stored for this cell and layer at TDeme::_frictionTime.
    // Every drawing member is a template on the method of drawing
    // (random/random_draws.h), instantiated for both; the untemplated
    // overload draws with the run's method.
    template <class Draws>
    void implementMigration(const int& ownLayer);
    void implementMigration(const int& ownLayer);
    // What one generation of this deme reads from the stored history at
    // generation t: the size, the size of the generation before (t - 1, or 0
    // at t = 0) and the arrivals. The tree builders read the counts of every
    // listed deme before processing any, so that the memory reads overlap.
    using StoredCounts = DemeGenerationCounts;
    StoredCounts readStoredCounts(const int& t, const int& ownLayer) const;
    // implementMigration with the counts already read (inline, in
    // coalescent/lineage_migration_step.h).
    template <class Draws>
    inline void implementMigration(const int& ownLayer, const StoredCounts& counts);
    // Sends the lineages left in a deme whose previous generation was empty to
    // populated neighbours (one step, then two steps away, then the other layer).
    template <class Draws>
    void Move_Genes_If_NextSize_Equal_Zero(const int& ownLayer);
    // Moves every lineage to destinationCell's layer destinationLayer.
    void implementOverflowMigration(::cell* destinationCell, const int& generation,
                                    const int& destinationLayer);
    // Migration among the source demes before the expansion.
    template <class Draws>
    void implementMultiOriginMigration(const int& generation, const float& rate,
                                       const int& ownPosition);
    void implementMultiOriginMigration(const int& generation, const float& rate,
                                       const int& ownPosition);
    // Appends the incoming lineages to lineages (in arrival order) and empties
    // incoming; TDeme::totNumActiveLineages grows by their number.
    // (Inline: every move ends in it.)
    void takeIncomingLineages() {
        lineages.appendAndEmpty(incoming);
        numLineages += numIncoming;
        totNumActiveLineages += numIncoming;
        numIncoming = 0;
    }

    // --- Coalescence (coalescent/coalescence.cpp) ---------------------------
    // At most one coalescence among the lineages; 1 when one happened.
    template <class Draws>
    int singleCoalescentEvent(const int64_t& s, const int64_t& g, TTree& tree);
    int singleCoalescentEvent(const int64_t& s, const int64_t& g, TTree& tree);
    // Every lineage draws its parent among the size individuals; returns the
    // number of coalescences.
    template <class Draws>
    int multipleCoalescentEvents(const int64_t& s, const int64_t& g, TTree& tree);
    int multipleCoalescentEvents(const int64_t& s, const int64_t& g, TTree& tree);
    // The method for this generation: single event while the expected number of
    // coalescences k(k-1)/2 / size stays below 1. Returns the coalescences.
    template <class Draws>
    int coalesce(const int64_t& s, const int64_t& g, TTree& tree);
    int coalesce(const int64_t& s, const int64_t& g, TTree& tree);

    // Makes node the coalescence of left and right at step s (generation g)
    // in the deme of cellIndex's layer: its descendants, time, migration step
    // and carried loci; a locus that finds its root there records it, with
    // rootDemeNumber as the root's deme number.
    static void joinUnder(TNode* node, TNode* left, TNode* right, int64_t s, int64_t g,
                          int32_t cellIndex, int32_t layer, int32_t rootDemeNumber, TTree& tree);

    // --- Recombination (coalescent/recombination.cpp) -----------------------
    // One generation of recombination on the deme's lineages; returns the number
    // of recombinations (= lineages added).
    template <class Draws>
    int recombination_per_lineage(const int64_t& s, TTree& tree);
    int recombination_per_lineage(const int64_t& s, TTree& tree);

    // --- Defined with the haplotype lines (genetree/haplotype_lines.cpp) -----
    // Appends one TLocus with the haplotype line of every sampled gene;
    // separateEveryLocus: a blank after every locus (project files whose loci
    // are of several types declare whitespace between loci).
    void print_haplotypes_to_locus(const MY_TArrayAsVector<int>* dataTypes,
                                   bool separateEveryLocus = false);

    // --- Defined by the project-file writer (geneticoutput/quorlan_writer.cpp)
    // The data lines of one sample of this deme.
    void print_loci_for_Quorlan(std::ostream& out, const int& sampleIndex, const Mut_Type& dataType,
                                const int& genotypic, const int& positionInDeme,
                                const int& sampleSize);

    // --- Fields -------------------------------------------------------------
    // A lineage's move reads and writes only the first cache line of its
    // destination (the counts, the incoming list, the identity, the queued
    // flag); its own generation step works mostly on the next two.
    int32_t numLineages;    // entries of lineages
    int32_t numIncoming;    // entries of incoming
    TLineageList incoming;  // lineages arrived this generation
    int32_t cellIndex;      // the cell's dbIndex (its history index)
    int32_t layer;

  private:
    friend class TDemeCollection;
    // The demes a lineage reaches in one step: the four neighbours in this
    // layer and this cell's other layer.
    enum Neighbour { kNorth, kSouth, kEast, kWest, kOtherLayer, kNeighbours };
    // Listed in the collection's newDemeList and not yet handled by AddNewDeme.
    bool queuedAsNew_;
    // Sampled, or reached by a lineage since the collection's last reset: the
    // demes that reset has to put back.
    bool touchedSinceReset_;
    // Bit d set when the cell has the neighbour d (kNorth .. kWest), kept once
    // kNeighboursKnown is set: the step reads it without the cell itself.
    static constexpr uint8_t kNeighboursKnown = 0x80;
    uint8_t neighbours_;
    // Left without lineages by its own step in the current pass over the
    // listed demes, at position passPosition_ of that pass
    // (TDemeCollection::settleGeneration).
    bool emptiedInPass_;
    int32_t passPosition_;
    // The demes of reachedDeme by direction; null until first needed. Demes
    // live as long as their collection and a cell's neighbours never change,
    // so an entry stays right.
    TDeme* reachedDemes_[kNeighbours];
    // The size at generation sizeAheadGeneration_, read as the previous size of
    // the generation after it in the genealogy of stamp sizeAheadStamp_: a deme
    // that keeps its lineages need not read it again.
    int32_t sizeAhead_;
    int32_t sizeAheadGeneration_;
    uint32_t sizeAheadStamp_;
    // The decoded chunk of the backward copy this deme last read (reads that
    // give views only); put back to no view whenever the collection's reads change.
    DemeChunkView chunkView_;

  public:
    int32_t size;           // population size at the generation being simulated
    float coalRate;         // 1/size, 0 when size is 0
    int64_t idum;           // the specified draws' stream argument, 1
    TLineageList lineages;  // current lineages, in order
    ::cell* cell;
    // Sampled deme: its position in demeList when registered; otherwise (created
    // by migration, or re-added by AddNewDeme) its history index. The deme
    // number of its tips and of the roots formed here.
    int32_t listIndex;
    int32_t sampleSize;                // genes sampled here (sum over merged samples)
    TISimpleChain<TNode> sampleNodes;  // the sampled leaves, for every new tree
    // One TLocus per chromosome of the current simulation (initial size 0,
    // growth step 10); emptied by TDemeCollection::resetloci.
    MY_TArrayAsVector<TLocus> locusData;
    StateOfDemes* history;             // the cell's history entry
    int32_t numMergedSamples;          // samples merged here after the first
    std::vector<TDemeSample> samples;  // every sample merged here, in file order
    // Entry 0: the name the deme was created with; entry k + 1: the name of
    // samples[k].
    std::vector<my_string> sampleNames;

    // --- Class-wide state of the one genealogy being built ------------------
    // One per thread: the genetic run's threads each build their own genealogy.
    // (__thread rather than thread_local: plain values that need no
    // construction, read from other files without a call per read.)
    // Defined and reset in coalescent/genealogy_state.cpp.
    static __thread TDemeCollection* _Demes;  // the collection being simulated
    static __thread int32_t _frictionTime;    // history index of the generation, never negative
    static __thread int64_t numMigrEvents;    // lineage moves in the current tree
    static __thread int32_t numActiveDemes;   // demes holding lineages
    static __thread int32_t totNumActiveLineages;  // lineages in all demes
    // Back to the state before any genealogy (a new run, or a test).
    static void resetGenealogyStatics();

  private:
    // migrate, returning the node that moved.
    TNode* moveLineage(const int& index, ::cell* destinationCell, const int& destinationLayer);
    // The same into a deme already looked up.
    TNode* moveLineageTo(const int& index, TDeme& destination);
    // moveLineageTo with the arrival left to the collection, which completes
    // it with the others of the pass over the listed demes
    // (TDemeCollection::receiveDeferredArrivals): the destination, mostly a
    // deme no lineage visited for long, is fetched meanwhile instead of
    // stalling the move.
    TNode* moveLineageDeferred(const int& index, TDeme& destination);
    // The arrival half of a move: node joins the incoming list, and a deme
    // that held no lineage is queued as new.
    void receiveLineage(TNode* node);
    // The deme one step away in direction, looked up (or created) on the
    // first move there.
    TDeme& reachedDeme(Neighbour direction, int destinationLayer);
    // The cell of a direction (the deme's own cell for kOtherLayer); null
    // where the grid has no neighbour.
    ::cell* neighbourCell(Neighbour direction) const;
    // The log line of a migration step from a deme of size 0.
    void reportMigrationFromEmptyDeme() const;
    // neighbours_, filled from the cell on the first call.
    uint8_t neighbourBits();
    // What one generation's migration draws from: the arrivals of each
    // direction left, their sum, the size left and the range of the draw.
    struct MigrationDraw {
        int from[kNeighbours];  // filled from counts on the first move
        const StoredCounts* counts;
        bool fromKnown;
        int arrivals;
        int remainingSize;
        int range;
    };
    // The direction of an immigrant ancestor drawn as x among the arrivals:
    // false where x falls on a missing neighbour.
    bool immigrantDirection(int x, const MigrationDraw& draw, Neighbour& direction);
    // After such a miss: draws again until a direction is found (true) or the
    // lineage stays (false: a draw beyond the arrivals, or no draw can end
    // the search).
    template <class Draws>
    bool redrawImmigrantDirection(int x, const MigrationDraw& draw, Neighbour& direction);
    // For the lineage at index whose draw x fell among the arrivals: finds the
    // direction (drawing again where x fell on a missing neighbour) and moves
    // the lineage there. false when it stays.
    template <class Draws>
    bool moveToImmigrantOrigin(int index, int x, int ownLayer, MigrationDraw& draw);
    // Node steps recorded when two layers and PropFile apply.
    static void recordMove(TNode* node, const int& historyIndex, const int& generation,
                           const int& destinationLayer);
    // Replaces the two lineages at positions i < j by a new coalescence node;
    // left/right are the descendants. Returns the node.
    TNode* coalesceLineages(TNode* left, TNode* right, const int& lowerPosition,
                            const int& higherPosition, const int64_t& s, const int64_t& g,
                            TTree& tree);
    // Scratch space of multipleCoalescentEvents, kept to avoid reallocation.
    struct ParentDraw {
        int64_t parent;
        int32_t order;  // position of the lineage in the list when drawn
        TNode* node;
    };
    std::vector<ParentDraw> parentDraws_;
};
