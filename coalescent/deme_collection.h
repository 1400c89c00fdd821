#pragma once
// The coalescent's collection of demes: the genetic parameters of the
// chromosomes (sample file and genetic parameter file), every deme of the world
// by history index and layer, the lists of demes taking part in the current
// generation, and the gene tree built through them.

#include <cstdint>
#include <ios>
#include <iosfwd>
#include <memory>
#include <string>
#include <vector>

#include "coalescent/deme.h"
#include "coalescent/deme_pool.h"
#include "foundations/containers.h"
#include "foundations/my_string.h"
#include "genetree/mut_type.h"
#include "genetree/tree.h"

class cell;
struct JointChromosomeTrace;
class PopulationSource;
class BackwardHistory;
class StateDB;
class World;

// A deme by its cell's history index and its layer; (-1, -1) is an empty slot.
struct TDemeSlot {
    int32_t historyIndex;
    int32_t layer;
};

// Where an accepted sample lives: its deme's position in initialDemeList and
// the sample's position among the deme's samples.
// Where a sample of the sample file lies, as the file gives it (degrees).
struct TSampleCoordinates {
    float latitude;
    float longitude;
};

struct TSamplePosition {
    int32_t demePosition;
    int32_t positionInDeme;
};

class TDemeCollection {
  public:
    TDemeCollection();
    explicit TDemeCollection(World* ownerWorld);
    TDemeCollection(const TDemeCollection&) = delete;
    TDemeCollection& operator=(const TDemeCollection&) = delete;
    virtual ~TDemeCollection();

    // --- Genetic parameters and samples (coalescent/sample_reader.cpp,
    //     coalescent/genetic_parameters.cpp) --------------------------------
    // Reads the sample file: 1 when read to its end (or stopped at a wrong
    // layer), 0 when it cannot be opened or a sample is odd in genotypic mode.
    // With checkOnly the file is only validated before the run: no deme is
    // made, densities are not looked at (there is no history yet), and the
    // samples left out (outside the world, on water, wrong layer) are counted
    // without their warnings unless reportLeftOut.
    int readCoalSimParams(bool checkOnly = false, bool reportLeftOut = true);
    // What the last read of the sample file did with its samples: the samples it
    // announces, those left out and their genes (a wrong layer leaves out the
    // rest of the file, whose genes are not counted).
    int samplesInFile = 0;
    int samplesLeftOut = 0;
    int64_t genesLeftOut = 0;
    int64_t genesInFile = 0;  // every sample's size, left out or not
    // Reads the blocks of one chromosome (0-based); returns its summed
    // recombination rate tot_recomb, -1 when the file cannot be read.
    float readRecombParams(int chromosome);
    // Loci of all chromosomes of the genetic parameter file (1 when unreadable).
    int ComputeTotalLociLength();
    void set_numLoci();       // numLoci := setting NumLinkedLoci
    void set_numIndepLoci();  // numIndepLoci := setting NumIndeLoci
    // NumIndeLoci zeros (absent with 0).
    void set_num_linkage_blocks_perchrom();
    void set_tot_recomb_perchrom();
    // count empty block-length lists, one per chromosome.
    void initializeNumLinkedLociPerBlock(const int& count);
    // Empties the per-locus and per-block arrays before the next chromosome.
    void Initialize_Recomb_Genetic_Param();

    // --- Demes (coalescent/deme_collection.cpp) -----------------------------
    // Sizes the collection for the owner's grid; drops every previous deme.
    void createDemesFromWorld();
    // The same for a collection that builds genealogies on a thread of its
    // own beside other's: it reads the history through other's reads (which
    // must allow concurrent reads and outlive its genealogies) and leaves the
    // world's cell::_Current_time alone.
    void createDemesReadingAs(const TDemeCollection& other);
    // Registers one accepted sample: a new deme, or merged into the existing one.
    void addDeme(::cell* sampleCell, const my_string& name, const int& sampleSize, const int& layer,
                 const int& sampleIndex);
    // The samples other accepted, registered here as its reading of the
    // sample file did (same demes, same order, same names), without reading
    // the file again: its warnings and side outputs are other's. Sized first.
    void copySamplesOf(const TDemeCollection& other);
    // Moves every sampled deme's locusData to the end of other's deme at the
    // same position (a collection with copySamplesOf's samples).
    void moveLocusDataTo(TDemeCollection& other);
    // A deme for a cell reached by migration (stored in demeGrid, in no list).
    TDeme* createDeme(const int& historyIndex, ::cell* demeCell, const int& layer);
    // The deme of a cell's layer, created when none exists yet.
    TDeme* demeOrNew(::cell* demeCell, const int& layer);
    void createInitialDemeList();
    // The tips of the tree, handed to the sampled demes; 0 for an empty tree.
    int createLineages();
    // Before every further tree: the sampled demes and their leaves as at the start.
    void reset();
    // Empties every deme's locusData.
    void resetloci();
    // End-of-generation bookkeeping, in this order.
    void UpdateDemeList();
    void AddNewDeme();
    // The deme of a history index and layer; null when none exists yet.
    TDeme* demeAt(const int& historyIndex, const int& layer) const {
        return demeGrid[static_cast<size_t>(historyIndex) * static_cast<size_t>(layersPerCell_) +
                        static_cast<size_t>(layer)];
    }
    TDeme* demeAt(const TDemeSlot& slot) const { return demeAt(slot.historyIndex, slot.layer); }
    // The deme at a position of demeList / initialDemeList.
    TDeme* activeDeme(const int& position) const {
        return demeAt(demeList[static_cast<size_t>(position)]);
    }
    TDeme* sampledDeme(const int& position) const {
        return demeAt(initialDemeList[static_cast<size_t>(position)]);
    }
    // Appends (historyIndex, layer) to newDemeList (a deme that was empty
    // receives its first incoming lineage); a deme already listed is not
    // listed twice. (Inline: most moves reach a deme that was empty.)
    void noteNewDeme(TDeme& deme) {
        // Whatever becomes of its lineages, reset has to put this deme back.
        if (!deme.touchedSinceReset_) {
            deme.touchedSinceReset_ = true;
            touchedDemes_[static_cast<size_t>(numTouchedDemes_++)] = &deme;
        }
        // A deme already waiting in the list keeps its first place: AddNewDeme
        // would skip the later entry anyway, and the list stays within its slots.
        if (deme.queuedAsNew_) return;
        deme.queuedAsNew_ = true;
        newDemes_[static_cast<size_t>(numNewDemes)] = &deme;
        newDemeList[static_cast<size_t>(numNewDemes++)] = TDemeSlot{deme.cellIndex, deme.layer};
    }

    // While the pass over the listed demes runs, lineage moves leave their
    // arrival for later: deferArrival keeps it, receiveDeferredArrivals
    // completes every one kept, in the order of the moves. Nothing reads a
    // destination's incoming lineages before the pass ends, so the lists, the
    // queue of new demes and every draw come out as with moves completed at
    // once. (A deme still listed, emptied by the pass, may now be queued as
    // new: it stays listed, and is not listed twice.)
    bool defersArrivals() const { return defersArrivals_; }
    void deferArrival(TDeme& destination, TNode* node) {
        if (numDeferredArrivals_ == deferredArrivals_.size()) growDeferredArrivals();
        // Field by field: a whole pair built first would be copied through
        // the stack, and its read would wait for the two stores.
        DeferredArrival& arrival = deferredArrivals_[numDeferredArrivals_++];
        arrival.destination = &destination;
        arrival.node = node;
    }
    void receiveDeferredArrivals();

    // --- Tree building (coalescent/tree_builder.cpp,
    //     coalescent/tree_builder_one_origin.cpp) ----------------------------
    // One genealogy of the current chromosome; 1 when usable. Templates on the
    // method of drawing (random/random_draws.h), instantiated for both; the
    // genetic run picks the instantiation once, and the untemplated overloads
    // draw with the run's method.
    template <class Draws>
    int buildTree(const int& simulation);
    int buildTree(const int& simulation);
    template <class Draws>
    int buildTreeOneOriginOneLayerRecombination(const int& simulation);
    int buildTreeOneOriginOneLayerRecombination(const int& simulation);
    // The same genealogy continued from what the joint generations of its
    // chromosome's group left (coalescent/joint_trace.h): the nodes of its
    // coalescences are made, its lineages still apart are put in their demes,
    // and the genealogy is completed as the one-origin builder does.
    template <class Draws>
    int buildTreeFromJointTrace(const JointChromosomeTrace& trace);
    // Completes the genealogy of the numLineages lineages of one deme in continuous time.
    template <class Draws>
    void buildTreeContinuousTime(int64_t& g, int64_t& s, int& numLineages, const int& demeSize,
                                 TDeme* deme);
    void createMRCALocations(const int& n);
    // The same for a count computed in 64 bits (chromosomes x simulations):
    // more than fits is refused as exhausted memory, with the size.
    void createMRCALocations(int64_t n);

    // --- Defined by the mutation pass (genetree/mutation_pass.cpp,
    //     genetree/haplotype_lines.cpp) -----------------------------------------
    // One mutation pass over every locus of the current chromosome; returns
    // &mutationCount, the mutations placed over all its loci (SNP loci add none).
    template <class Draws>
    int64_t* sprinkle_mutations(const int& numLoci, const MY_TArrayAsVector<int>* dataTypes,
                                const float& alpha, const float& specialRate,
                                const float& specialProportion, const float& transitionProportion,
                                const int& rangeConstraint);
    int64_t* sprinkle_mutations(const int& numLoci, const MY_TArrayAsVector<int>* dataTypes,
                                const float& alpha, const float& specialRate,
                                const float& specialProportion, const float& transitionProportion,
                                const int& rangeConstraint);
    // Every sampled deme with genes appends one TLocus to its locusData.
    void write_locus_data_to_array(const MY_TArrayAsVector<int>* dataTypes);
    // Set by the genetic run before the first simulation when the project
    // file's data type is STANDARD (loci of several types), whose declared
    // locus separator is whitespace: every locus of a line is then followed
    // by a blank.
    bool separateEveryLocus = false;

    // --- Defined by the statistics (genetree/lineage_proportions.cpp) -------
    void creatPropLineagesMatrix(const int& numSims, const int& numDemes);
    int writePropLineagesMatrix(const int& sim, const my_string& stem);

    // --- Defined by the project-file writer (geneticoutput/quorlan_writer.cpp)
    void write_loci_to_Quorlan_file(std::ostream& out, const Mut_Type& dataType,
                                    const int& genotypic);
    void write_group_section_to_Quorlan_file(std::ostream& out);

    // --- Defined by the NEXUS writer (geneticoutput/nexus_writer.cpp) -------
    void write_samples_to_PAUP_file(std::ostream& out, Mut_Type type);

    // --- Genetic parameters, in their order -----------------------------------
    int32_t numIndepLoci;                              // chromosomes (setting NumIndeLoci)
    std::vector<int32_t> num_linkage_blocks_perchrom;  // per chromosome; empty = absent
    std::vector<float> tot_recomb_perchrom;            // per chromosome; empty = absent
    int32_t numLoci;                                   // linked loci of the current chromosome
    int32_t numBlocks;                                 // blocks of the chromosome last read
    // The chromosome (0-based) whose blocks readRecombParams read last: the
    // per-locus and per-block arrays describe it. -1 before any read.
    int32_t currentChromosome = -1;
    double tot_recomb;  // rates summed over loci 0 .. numLoci - 2
    // Where readRecombParams found each "#chromosome" line of the file it read
    // (the place just after it, and its line number), in file order.
    struct ParFileHeaders {
        struct Place {
            std::streampos offset;
            int lineNumber;
        };
        // A file as last seen (an empty name: none, or one that cannot be seen).
        struct Identity {
            std::string fileName;
            uintmax_t size = 0;
            int64_t changed = 0;  // the time of its last change, in the clock's ticks
            bool operator==(const Identity& other) const {
                return !fileName.empty() && fileName == other.fileName && size == other.size &&
                       changed == other.changed;
            }
        };
        static Identity identify(const std::string& fileName);
        Identity identity;
        std::vector<Place> afterHeader;
    };
    ParFileHeaders parFileHeaders_;
    // Per locus of the current chromosome: rate towards the next locus.
    MY_TArrayAsVector<double> locusRecombRate;
    // Per chromosome: loci of each block, in file order.
    std::vector<MY_TArrayAsVector<int>> numLinkedLociPerBlock;
    MY_TArrayAsVector<double> locusMutRate;               // per locus
    MY_TArrayAsVector<int> locusDataType;                 // per locus, Mut_Type code
    MY_TArrayAsVector<double> blockMinFrequency;          // per block (SNP)
    MY_TArrayAsVector<double> locusRangeConstraint;       // per locus (MICROSAT, 0 = none)
    MY_TArrayAsVector<double> locusGeometricParam;        // per locus (MICROSAT)
    MY_TArrayAsVector<double> blockTransitionProportion;  // per block (DNA)

    // --- Run values stored by the genetic run ---------------------------------
    int32_t genotypicData;               // setting GenotypicData (nonzero: diploid individuals)
    int32_t numGeneticSimulations;       // setting NumGeneticSimulations
    int64_t mutationCount;               // set by sprinkle_mutations: the chromosome's mutations
    std::vector<int32_t> MRCALocations;  // one per simulated chromosome (createMRCALocations)
    // Lineage proportions: numSampledDemes + 1 tables of NumGeneticSimulations
    // x numIndepLoci floats, value at [table][sim * numIndepLoci + chrom].
    std::vector<std::vector<float>> propLineagesTables;

    // --- Demes ----------------------------------------------------------------
    World* owner;
    // The owner's history database; set when the collection is sized and at
    // the start of every genealogy.
    StateDB* historyDatabase;
    // The reads of that history the genealogies make: chosen when the
    // collection is sized (the backward copy when the forward pass is over
    // and the copy can be had), plain reads of historyDatabase when that
    // history or the layer count changed since.
    const HistoryReads& historyReads();
    // Memory held by the backward copy of the history (0 without one).
    uint64_t historyCopyBytes() const {
        return historyReads_ != nullptr ? historyReads_->bytesInUse() : 0;
    }
    // The backward copy these reads use, or null (plain reads).
    BackwardHistory* historyCopy() const;
    // Drops the backward copy (the genetic run is over); later genealogies
    // read the history directly.
    void releaseHistoryCopy() { exchangeHistoryReads(nullptr); }
    // The genealogies of the run trace at most that many lineages in all.
    void expectLineages(uint64_t lineages) {
        if (historyReads_ != nullptr) historyReads_->expectLineages(lineages);
    }
    // Puts reads (of historyDatabase) in place and hands back those used so
    // far: for the tests and benchmarks that compare the two kinds of reads.
    std::unique_ptr<HistoryReads> exchangeHistoryReads(std::unique_ptr<HistoryReads> reads);
    int32_t demeCapacity;  // NbDemePerCell x rows x columns
    // By history index and layer (flat, index * NbDemePerCell + layer); null
    // where no deme exists yet. Owning.
    std::vector<TDeme*> demeGrid;
    std::vector<TDemeSlot> demeList;  // demeCapacity slots, numDemes used
    int32_t numDemes;
    std::vector<TDemeSlot> newDemeList;  // demeCapacity slots, numNewDemes used
    int32_t numNewDemes;
    std::vector<TDemeSlot> initialDemeList;  // demeList after the samples were read
    int32_t numSampledDemes;
    std::vector<TSamplePosition> sampleList;  // one per accepted sample, in file order
    // The name of every sample of the sample file, in order, used or not.
    std::vector<std::string> sampleFileNames;
    std::vector<TSampleCoordinates> sampleFileCoordinates;  // one per name
    int32_t taxa;                                           // leaves of the tree
    TTree tree;
    // Lineage moves are recorded in the nodes (two layers and PropFile
    // nonzero); set at the start of every genealogy.
    bool recordMoves;

    // The recombination probability of a lineage: the summed rates of the loci
    // it spans (TNode::update_recombination_proba), kept per node for the
    // genealogy being built since a node's span never changes.
    double lineageRecombinationRate(const TNode& node);
    // Every rate of locusRecombRate is zero, so is every lineage's: set at
    // the start of every genealogy (and cleared with the rates), it spares
    // the rate look-ups of a chromosome that cannot recombine.
    bool noLocusRecombines = false;

    // Whether the chromosome being simulated recombines; set by both tree
    // builders, read by the SNP placement.
    static __thread bool isRecombination;

  private:
    // The state of one genealogy while it is built.
    struct GenealogyRun {
        int64_t g = 0;           // history generation (negative before the expansion)
        int64_t s = 0;           // step counter: the time of the nodes made
        int lineages = 0;        // lineages in all demes, in transit included
        int64_t activeLoci = 0;  // sum of the per-locus active counts (the stop measure)
        int maxGenerations = 0;
        int tau = 0;  // -TauValue
        int endTime = 0;
        bool gatherSources = false;  // AllowSourcePopulationOverflow present and 0
        bool multiOriginWarningWritten = false;
    };
    int prepareGenealogy(GenealogyRun& run);
    void startGeneration(const GenealogyRun& run);
    // Fills generationCounts_ for the numDemes listed demes at generation t.
    void readCountsOfListedDemes(int t);
    // readCountsOfListedDemes with reads that give views: each listed deme
    // reads through the view of its chunk, renewed where it does not serve t.
    void readCountsThroughViews(int t);
    // The reads' chunk views held by the demes are stale (the reads changed).
    void forgetChunkViews();
    // What readCountsOfListedDemes keeps of a deme's counts for generation
    // t - 1: its size there, read as this generation's previous size.
    void rememberSizeAhead(TDeme& deme, const TDeme::StoredCounts& counts, int t) const;
    template <class Draws>
    void coalesceAndRecombine(TDeme& deme, GenealogyRun& run);
    template <class Draws>
    void ordinaryGeneration(GenealogyRun& run);
    // ordinaryGeneration's pass over the listed demes, with the counts read
    // through the demes' chunk views or not.
    template <class Draws, bool kViews>
    void processListedDemes(GenealogyRun& run, int t);
    template <class Draws>
    void ancestralGenerationOfSources(GenealogyRun& run);
    void gatherSourcePopulation();
    // Moves the lineages of every other listed deme into the first one.
    void gatherLineagesInFirstDeme(const int& generation);
    bool firstDemeHoldsAllLineages() const;
    int finishGenealogy(GenealogyRun& run);
    // The one-origin builder after its generations at g >= 1.
    template <class Draws>
    int completeOneOriginGenealogy(GenealogyRun& run);
    // The population source of a deme (its cell's layer-0 source); null for
    // a cell that no source seeded.
    const PopulationSource* sourceOf(const TDeme& deme) const;

    void deleteDemes();
    // What reset does to one deme.
    void resetDeme(TDeme& deme);
    void clearNewDemeList();
    // A new genealogy or new rates: the remembered lineage rates are stale.
    void forgetLineageRates() { ++genealogyStamp_; }

    int32_t layersPerCell_;    // NbDemePerCell when the collection was sized
    uint32_t genealogyStamp_;  // changes whenever the remembered rates go stale
    struct RememberedRate {
        uint32_t stamp;
        int32_t first;
        int32_t last;
        double rate;
    };
    std::vector<RememberedRate> lineageRates_;  // by node chain position
    // ordinaryGeneration's reads and stored counts (by list position, or with
    // views by order of opening); kept between generations to avoid
    // reallocation.
    std::vector<TDeme::StoredCounts> generationCounts_;
    std::vector<DemeRead> generationReads_;
    // The demes whose views readCountsThroughViews renews: list positions,
    // views and counts.
    std::vector<int32_t> openedPositions_;
    std::vector<DemeChunkView*> openedViews_;
    std::vector<TDeme::StoredCounts> openedCounts_;
    std::unique_ptr<HistoryReads> historyReads_;
    // The reads the genealogies use: historyReads_, or another collection's
    // (createDemesReadingAs).
    const HistoryReads* readsInUse_ = nullptr;
    bool borrowsReads_ = false;
    // readsInUse_ gives chunk views.
    bool viewsInUse_ = false;
    // The genealogies keep cell::_Current_time at their generation (false on
    // the genetic run's threads, which must not write the world's).
    bool setsCurrentTime_ = true;
    // createDemesFromWorld less the choice of the reads.
    void sizeDemes();
    // The demes reset puts back: every sampled deme, and those reached by a
    // lineage since the last reset (any other deme is as reset left it).
    std::vector<TDeme*> sampledDemes_;
    // The demes of demeList[0 .. numDemes) and newDemeList[0 .. numNewDemes),
    // in the same order: the generation steps need no look-up in demeGrid.
    std::vector<TDeme*> listedDemes_;
    // (Both sized to demeCapacity, as newDemeList: a deme is queued at most
    // once per generation and touched at most once per genealogy, and a
    // move then stores without a check for growth.)
    std::vector<TDeme*> newDemes_;
    std::vector<TDeme*> touchedDemes_;  // numTouchedDemes_ used
    int32_t numTouchedDemes_ = 0;
    // The arrivals kept while defersArrivals_ (at most one per lineage and
    // generation).
    struct DeferredArrival {
        TDeme* destination;
        TNode* node;
    };
    std::vector<DeferredArrival> deferredArrivals_;  // numDeferredArrivals_ used
    size_t numDeferredArrivals_ = 0;
    void growDeferredArrivals();
    // Receives the arrivals kept, in order, and keeps them listed.
    void receiveKeptArrivals();
    // Arrivals were received before the pass ended (lineages sent on at once
    // from a deme whose previous generation was empty).
    bool arrivalsReceivedEarly_ = false;
    // The demes the current pass left without lineages (emptiedInPass_ set),
    // and by pass position whether one is still empty.
    std::vector<TDeme*> emptiedDemes_;
    std::vector<uint8_t> emptyAtPosition_;
    // ordinaryGeneration's end after its pass: the arrivals received, then
    // what UpdateDemeList and AddNewDeme do, with the same lists as a result,
    // from what the pass and the arrivals noted instead of visiting every
    // listed deme again. (When arrivals were received early, the two run.)
    void settleGeneration();
    void forgetEmptiedDemes();
    // Where the demes of demeGrid live (coalescent/deme_pool.h).
    DemePool demePool_;
    bool defersArrivals_ = false;
};

inline void TDeme::receiveLineage(TNode* node) {
    if (numLineages == 0 && numIncoming == 0) _Demes->noteNewDeme(*this);
    incoming.append(node);
    ++numIncoming;
}
