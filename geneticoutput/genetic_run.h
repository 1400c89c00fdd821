#pragma once
// The genetic simulation run, shared by its two files: genetic_run.cpp (the
// run, one chromosome after another) and genetic_run_threads.cpp (the
// chromosomes of each simulation spread over threads). The rest of the program
// calls World::SimulateGeneticData and World::CheckGeneticInputs.

#include <cstdint>
#include <exception>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "app/world.h"
#include "coalescent/joint_trace.h"
#include "geneticoutput/genetic_file_names.h"
#include "geneticoutput/joint_groups.h"
#include "geneticoutput/output_files.h"
#include "geneticoutput/summary_statistics_file.h"
#include "geneticoutput/tree_length_summary.h"
#include "geneticoutput/vcf_writer.h"
#include "genetree/mut_type.h"

class ChromosomeTurns;

namespace genetic_run {

extern const char* const kRecombinationWarning;

inline std::string textOf(const my_string& value) {
    return value.c_str();
}

// The data type of the chromosome just read: that of its loci when they all
// share one, STANDARD otherwise. Its NEXUS file is labelled and printed with it,
// so a microsatellite chromosome of a run that mixes data types keeps its
// allele sizes apart instead of running them together as STANDARD digits.
Mut_Type chromosomeDataType(const MY_TArrayAsVector<int>& locusTypes);

// What describing a chromosome (writeQuorlanChromosomeDescription) sets of the
// values the mutation pass takes from the descriptions: the transition
// proportion of its last DNA block and the range constraint of its last
// microsatellite block, where it has such blocks; the others carry on.
struct DescribedEffect {
    bool setsTransitionProportion = false;
    double transitionProportion = 0.0;
    bool setsRangeConstraint = false;
    int32_t rangeConstraint = 0;
};

// The effect of describing chromosome (1-based) as demes read it.
DescribedEffect describedEffectOf(const TDemeCollection& demes, int chromosome);

// The values of the descriptions the mutation pass of a chromosome takes.
struct MutationArguments {
    double transitionProportion = 0.0;
    int32_t rangeConstraint = 0;
};

class GeneticRun {
  public:
    explicit GeneticRun(World& world) : GeneticRun(world, world.demes) {}
    // A run on another collection, to check the inputs without touching the world's.
    GeneticRun(World& world, TDemeCollection& demes)
        : world_(world), demes_(demes), settings_(world.Settings) {}

    int run();
    int checkInputs(World::GeneticInputCheck& result, bool reportLeftOutSamples);

  private:
    // Steps before the first simulation; 0 when the run is refused.
    int prepare();
    // The number of chromosomes of the genetic parameter file into the world
    // and NumIndeLoci; 0 after saying why when it is below 1. A count the file
    // does not hold "#chromosome" lines for is refused.
    int readChromosomeCount();
    int checkPopulationSources();
    // Several sources merge TauValue generations before the expansion.
    int checkTauValue();
    // Reads chromosome (0-based) into the collection and refreshes the locus
    // count; true when it recombines. A file that cannot be read for it is refused.
    bool readChromosome(int chromosome);
    // Every chromosome of the genetic parameter file is read once, so a file
    // that cannot serve the whole run is refused before anything is written.
    void checkGeneticParameterFile();
    [[noreturn]] void refuseGeneticParameterFile(int chromosome);
    int readSamples();
    void openTreeCollections();

    // Reads chromosome (0-based) into demes, leaving the world alone; true
    // when it recombines.
    bool readChromosomeInto(TDemeCollection& demes, int chromosome);

    // The simulations draw with the run's method, chosen once for all of them.
    template <class Draws>
    void simulate(int sim);
    // What every simulation does before its first chromosome and after its
    // last: the project file's header and data sections, the VCF, the
    // statistics and the tree lengths.
    void startSimulation(int sim);
    void endSimulation(int sim);
    template <class Draws>
    void simulateChromosome(int sim, int chrom, bool recombining);
    // With a trace, the genealogy continues from its chromosome's joint generations.
    template <class Draws>
    int buildGenealogy(TDemeCollection& demes, int sim, const JointChromosomeTrace* trace);
    // The joint trace of chromosome (1-based), its group traced with tracer
    // when not yet (its log lines go to threadLog() with the group's first
    // chromosome); null when the chromosome is traced alone.
    const JointChromosomeTrace* jointTraceOf(int chrom, JointTracer* tracer);
    void startNexusFile(const TDemeCollection& demes, int sim, int chrom, Mut_Type dataType);
    void writeNexusResults(TDemeCollection& demes, int sim, int chrom, Mut_Type dataType);
    void writeTreeDump(TDemeCollection& demes, int sim, int chrom);

    // --- The chromosomes of a simulation spread over threads ------------------
    // Threads under fast draws (at most one per chromosome); 1 otherwise,
    // after a warning when Threads asks for more under specified draws.
    int threadsOfTheRun();
    // One collection per thread, with the run's samples, reading the run's
    // copy of the history.
    void prepareThreads();
    template <class Draws>
    void simulateInThreads(int sim);
    // What a thread keeps of a chromosome between building and writing it.
    struct BuiltChromosome {
        bool recombining = false;
        bool completed = false;
        int64_t mutations = 0;
        std::exception_ptr error;
    };
    // Takes chromosomes until none is left: builds each, then writes it in its turn.
    template <class Draws>
    void runChromosomeThread(int sim, size_t thread, ChromosomeTurns& turns,
                             const std::vector<MutationArguments>& arguments);
    // Reading, genealogy, lineage proportions, mutations and data lines of one
    // chromosome in the thread's collection; its log lines go to threadLog().
    template <class Draws>
    void buildChromosome(TDemeCollection& demes, JointTracer* tracer, int sim, int chrom,
                         const MutationArguments& arguments, BuiltChromosome& built);
    // Everything of a built chromosome that goes to the outputs and to the
    // run's shared data, as simulateChromosome writes it.
    void writeChromosome(TDemeCollection& demes, int sim, int chrom,
                         const MutationArguments& arguments, const BuiltChromosome& built);
    // The mutation pass's values of the descriptions for every chromosome
    // (1-based) of the simulation about to start.
    std::vector<MutationArguments> mutationArgumentsOfSimulation() const;
    // Counts a genealogy that ran out of generations and says so in the log.
    void noteUnfinishedGenealogy(int sim, int chrom);
    void writeLineageProportions();
    void finish();
    // Says how many genealogies ran out of generations; 0 when none was completed.
    int reportUnfinishedGenealogies();
    int64_t ancestralSizeForTheGuide();
    static bool twoLayers() { return NbDemePerCell > 1; }

    World& world_;
    TDemeCollection& demes_;
    TSettings& settings_;
    GeneticOutputNames names_;
    bool nexus_ = false;
    bool genealogies_ = false;
    bool projectFiles_ = true;
    // Takes the project file's text when the project files are off.
    std::ostream discardedProject_{nullptr};
    bool firstChromosomeRecombines_ = false;
    int totalLoci_ = 0;
    int64_t unfinishedGenealogies_ = 0;

    int threads_ = 1;
    struct ChromosomeThread {
        std::unique_ptr<TDemeCollection> demes;
        // TNode's counts as its last thread left them: the nodes of its last
        // genealogy are given back (recycled) when the next one starts, and
        // carry that thread's traversal marks.
        int32_t nodeCount = 0;
        uint64_t traversals = 0;
        std::unique_ptr<JointTracer> tracer;  // with the joint trace only
    };
    std::vector<ChromosomeThread> chromosomeThreads_;
    std::vector<DescribedEffect> describedEffects_;

    // The joint trace of the chromosomes (coalescent/joint_trace.h): whether
    // the run uses it, which chromosomes (by number - 1) it traces, their groups.
    bool jointTrace_ = false;
    std::vector<bool> jointChromosomes_;
    JointGroups jointGroups_;
    std::unique_ptr<JointTracer> tracer_;  // per chromosome, with threads only

    StagedOutputFile batch_;
    StagedOutputFile trueTrees_;
    StagedOutputFile mutationTrees_;
    StagedOutputFile project_;
    std::ostream& projectStream() { return projectFiles_ ? project_.stream() : discardedProject_; }
    StagedOutputFile nexusFile_;
    TreeLengthSummary treeLengths_;
    VcfOutput vcf_;
    SummaryStatisticsFile statistics_;
};

template <class Draws>
int GeneticRun::buildGenealogy(TDemeCollection& demes, int sim, const JointChromosomeTrace* trace) {
    if (trace != nullptr) return demes.buildTreeFromJointTrace<Draws>(*trace);
    if (!twoLayers() && world_.io.populations.count() <= 1) {
        return demes.buildTreeOneOriginOneLayerRecombination<Draws>(sim);
    }
    return demes.buildTree<Draws>(sim);
}

}  // namespace genetic_run
