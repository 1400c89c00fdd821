// The chromosomes of each genetic simulation spread over threads (Threads
// above 1, fast draws): each thread owns a collection of demes and takes the
// next chromosome, builds it (reading, genealogy, mutations, data lines) beside
// the others, then waits for its turn to write it; the outputs are those of
// one thread, byte for byte (see chromosome_turns.h).

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <exception>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "app/world.h"
#include "coalescent/deme.h"
#include "foundations/exception.h"
#include "foundations/log.h"
#include "geneticoutput/chromosome_turns.h"
#include "geneticoutput/genetic_run.h"
#include "geneticoutput/quorlan_writer.h"
#include "genetree/tree_node.h"
#include "history/backward_history.h"
#include "random/fast_draws.h"
#include "random/random_draws.h"

namespace genetic_run {

namespace {

// Compares the bit patterns rather than using ==, so a NaN equals itself and 0.0 differs from
// -0.0; describedEffectOf relies on this to tell whether a value was overwritten.
bool sameBits(double a, double b) {
    return std::memcmp(&a, &b, sizeof a) == 0;
}

}  // namespace

// Described twice, from two different carried values: a value the chromosome
// sets comes out the same both times.
DescribedEffect describedEffectOf(const TDemeCollection& demes, int chromosome) {
    // A stream without a buffer: the two descriptions run only for their effect on the
    // DescribedBlocks, and their text goes nowhere.
    std::ostream discarded(nullptr);
    DescribedBlocks fromZero;
    DescribedBlocks fromOne;
    // The second pass starts from 1.0 and 1 instead of the default-constructed values. If the
    // chromosome's description overwrites a field, both passes end with the same value; otherwise
    // each keeps its own start. For example, a DNA block with proportion 0.7 leaves 0.7 in both
    // passes, so setsTransitionProportion is true and 0.7 is taken.
    fromOne.transitionProportion = 1.0;
    fromOne.rangeConstraint = 1;
    writeQuorlanChromosomeDescription(discarded, demes, chromosome, fromZero);
    writeQuorlanChromosomeDescription(discarded, demes, chromosome, fromOne);
    DescribedEffect effect;
    effect.setsTransitionProportion =
        sameBits(fromZero.transitionProportion, fromOne.transitionProportion);
    // This value counts only when setsTransitionProportion is true; otherwise it is just the start
    // value, and mutationArgumentsOfSimulation ignores it.
    effect.transitionProportion = fromZero.transitionProportion;
    effect.setsRangeConstraint = fromZero.rangeConstraint == fromOne.rangeConstraint;
    effect.rangeConstraint = fromZero.rangeConstraint;
    return effect;
}

// Returns 1 when the parameter is absent, when it is 1 or less, or under specified draws (with a
// warning), since one stream's draw order forces sequential chromosomes. Otherwise it returns the
// requested count, which prepareThreads later caps.
int GeneticRun::threadsOfTheRun() {
    if (!settings_.parameterExists("Threads")) return 1;
    const int threads = settings_.getIntParameter("Threads", true);
    if (threads <= 1) return 1;
    if (randomDrawMethod() == RandomDrawMethod::Specified) {
        reportLine("WARNING: Threads=" + std::to_string(threads) + " in the settings file '" +
                   textOf(settings_.fileName) +
                   "' has no effect under RandomDraws=specified: its one random stream fixes the "
                   "order of the draws, so the chromosomes are simulated one after another "
                   "(RandomDraws=fast simulates them on several threads)");
        return 1;
    }
    return threads;
}

void GeneticRun::prepareThreads() {
    // There are never more threads than chromosomes. With 3 chromosomes and Threads=8, only 3
    // collections are built; with 1 chromosome nothing is prepared.
    threads_ = std::min(threads_, world_.numChromosomes);
    if (threads_ <= 1) return;
    // Built chunk by chunk as the genealogies first read them, by any thread.
    if (BackwardHistory* copy = demes_.historyCopy()) copy->allowConcurrentReads();
    // TNode::node_count is a shared static counter that building each thread's lineages resets and
    // advances, so the run's value is saved here and put back after the loop.
    const int32_t nodeCount = TNode::node_count;
    // Each ChromosomeThread gets a private deme collection, built like the run's, so the threads
    // share no demes, samples or trees while building.
    for (int t = 0; t < threads_; ++t) {
        ChromosomeThread thread;
        thread.demes = std::make_unique<TDemeCollection>(&world_);
        TDemeCollection& demes = *thread.demes;
        // As prepare makes the run's collection, the samples copied from it.
        demes.createDemesReadingAs(demes_);
        demes.genotypicData = demes_.genotypicData;
        demes.set_num_linkage_blocks_perchrom();
        demes.set_tot_recomb_perchrom();
        demes.numGeneticSimulations = demes_.numGeneticSimulations;
        demes.separateEveryLocus = demes_.separateEveryLocus;
        demes.copySamplesOf(demes_);
        demes.initializeNumLinkedLociPerBlock(world_.numChromosomes);
        {
            // Its lines are in the log already.
            std::ostringstream readBefore;
            ThreadLogCapture capture(readBefore);
            // Reading chromosome 0 gives the collection its loci before its demes and lineages are
            // created; the capture keeps the repeated log lines out of the log.
            readChromosomeInto(demes, 0);
        }
        demes.createInitialDemeList();
        // The tips are numbered as the run's.
        TNode::node_count = 0;
        TNode::num_linked_loci = world_.numLinkedLoci;
        if (!demes.createLineages()) {
            throw TException("internal error, please report: a thread's genealogy has no tips");
        }
        demes.set_numLoci();
        demes.set_numIndepLoci();
        thread.nodeCount = TNode::node_count;
        // A tracer exists only when joint tracing is on, and it is bound to this thread's own
        // collection.
        if (jointTrace_) thread.tracer = std::make_unique<JointTracer>(demes);
        chromosomeThreads_.push_back(std::move(thread));
    }
    TNode::node_count = nodeCount;
}

// Entry c holds the values that chromosome c's mutations are drawn with; entry 0 is unused. The
// values are carried as a sequential writer carries them: starting from the run's described
// blocks, a chromosome whose description sets a value replaces it, and the others inherit it. If
// only chromosome 2 sets proportion 0.7, chromosomes 2, 3 and so on get 0.7. This lets a thread
// draw chromosome 5 before chromosomes 1 to 4 are written.
std::vector<MutationArguments> GeneticRun::mutationArgumentsOfSimulation() const {
    std::vector<MutationArguments> arguments(static_cast<size_t>(world_.numChromosomes) + 1);
    MutationArguments carried;
    carried.transitionProportion = world_.describedBlocks.transitionProportion;
    carried.rangeConstraint = world_.describedBlocks.rangeConstraint;
    for (int c = 1; c <= world_.numChromosomes; ++c) {
        // .at throws when describedEffects_ holds fewer entries than there are chromosomes.
        const DescribedEffect& effect = describedEffects_.at(static_cast<size_t>(c) - 1);
        if (effect.setsTransitionProportion) {
            carried.transitionProportion = effect.transitionProportion;
        }
        if (effect.setsRangeConstraint) carried.rangeConstraint = effect.rangeConstraint;
        arguments[static_cast<size_t>(c)] = carried;
    }
    return arguments;
}

template <class Draws>
void GeneticRun::simulateInThreads(int sim) {
    startSimulation(sim);
    if (jointTrace_) {
        jointGroups_.startSimulation(sim, jointChromosomes_,
                                     static_cast<int>(chromosomeThreads_.size()));
    }

    const std::vector<MutationArguments> arguments = mutationArgumentsOfSimulation();
    ChromosomeTurns turns(world_.numChromosomes);
    // The main thread builds chromosomes too; its own counts are put back after.
    const int32_t nodeCount = TNode::node_count;
    std::vector<std::thread> threads;
    try {
        // Threads 1 and up run in new std::threads, while thread 0's share runs on the calling
        // thread below. The lambdas capture turns and arguments by reference, which is why every
        // thread is joined before they leave scope.
        for (size_t t = 1; t < chromosomeThreads_.size(); ++t) {
            threads.emplace_back([&, t] { runChromosomeThread<Draws>(sim, t, turns, arguments); });
        }
    } catch (...) {
        // A failure to start a thread goes to turns.stop; whatever turns records is rethrown
        // below, only after every started thread is joined.
        turns.stop(std::current_exception());
    }
    runChromosomeThread<Draws>(sim, 0, turns, arguments);
    for (std::thread& thread : threads) thread.join();
    // This restores the calling thread's counters, which runChromosomeThread and writeChromosome
    // change on this thread too.
    TNode::node_count = nodeCount;
    TNode::num_linked_loci = world_.numLinkedLoci;
    // An error from any thread surfaces only here, after the joins, and endSimulation is then
    // skipped.
    if (const std::exception_ptr error = turns.error()) std::rethrow_exception(error);
    endSimulation(sim);
}

// Takes chromosomes until take() returns 0. Each one is built with its log captured, then the
// thread waits for the chromosome's turn, prints the log, writes the outputs and passes the turn.
// The static TNode counters are kept per thread in ChromosomeThread between calls.
template <class Draws>
void GeneticRun::runChromosomeThread(int sim, size_t thread, ChromosomeTurns& turns,
                                     const std::vector<MutationArguments>& arguments) {
    ChromosomeThread& own = chromosomeThreads_[thread];
    TDemeCollection& demes = *own.demes;
    // The build continues numbering from this thread's own node and traversal counts, left by
    // prepareThreads or the previous simulation.
    TNode::node_count = own.nodeCount;
    TNode::continueTraversalsFrom(own.traversals);
    for (;;) {
        // Tracing ahead happens before take, while the thread holds no chromosome, so no later
        // chromosome's turn waits on it.
        if (jointTrace_ && own.tracer) jointGroups_.traceAheadOf(turns.peek(), *own.tracer);
        const int chrom = turns.take();
        if (chrom == 0) break;
        const MutationArguments& chromosomeArguments = arguments[static_cast<size_t>(chrom)];
        BuiltChromosome built;
        // The build's log lines are buffered and printed only in the chromosome's turn, so the log
        // keeps chromosome order.
        std::ostringstream log;
        {
            ThreadLogCapture capture(log);
            try {
                buildChromosome<Draws>(demes, own.tracer.get(), sim, chrom, chromosomeArguments,
                                       built);
            } catch (...) {
                // A build error is kept rather than thrown: the thread still waits for its turn,
                // so the earlier chromosomes' outputs and logs come out first.
                built.error = std::current_exception();
            }
        }
        // When waitForTurn returns false, the thread leaves without printing or writing this
        // chromosome.
        if (!turns.waitForTurn(chrom)) break;
        AOS << log.str() << std::flush;
        if (built.error) {
            turns.stop(built.error);
            break;
        }
        try {
            writeChromosome(demes, sim, chrom, chromosomeArguments, built);
            // The turn passes right after the writing, so the next writer does not wait for this
            // collection's reset.
            turns.passTurn();
            // As after every genealogy, finished or not.
            demes.Initialize_Recomb_Genetic_Param();
            demes.reset();
        } catch (...) {
            turns.stop(std::current_exception());
            break;
        }
    }
    // These counts are saved so that the next simulation's call resumes this thread's numbering.
    own.nodeCount = TNode::node_count;
    own.traversals = TNode::traversalCount();
}

template <class Draws>
void GeneticRun::buildChromosome(TDemeCollection& demes, JointTracer* tracer, int sim, int chrom,
                                 const MutationArguments& arguments, BuiltChromosome& built) {
    {
        // The first chromosome was read, and its lines written, before the first simulation.
        std::ostringstream readBefore;
        std::unique_ptr<ThreadLogCapture> quiet;
        // Only the very first read is silenced, because its lines were already logged before the
        // run; every other read's lines go into the chromosome's log.
        if (sim == 1 && chrom == 1) quiet = std::make_unique<ThreadLogCapture>(readBefore);
        built.recombining = readChromosomeInto(demes, chrom - 1);
    }
    // The node flags are reset for every build except the first, whose tree is fresh.
    if (sim > 1 || chrom > 1) demes.tree.ResetNodeFlags();
    // (Tracing the chromosome's group draws from the group's own stream.)
    const JointChromosomeTrace* trace =
        jointTraceOf(chrom, tracer);
    // Under fast draws, the seed part comes from the simulation and chromosome numbers alone, not
    // from which thread builds the chromosome or when.
    if constexpr (Draws::kMethod == RandomDrawMethod::Fast) {
        fast_draws::seedPart(static_cast<uint64_t>(sim), static_cast<uint64_t>(chrom));
    }
    built.completed = buildGenealogy<Draws>(demes, sim, trace) != 0;
    // Releasing right after the genealogy lets the group's traces be freed once all its
    // chromosomes are built.
    if (trace != nullptr) jointGroups_.release(chrom);
    if (!built.completed) return;
    if (twoLayers() && !built.recombining) {
        // Into the run's tables, whose entries of this chromosome no other thread writes.
        TDeme::_Demes = &demes_;
        const PopulationVector& sources = world_.io.populations;
        for (int i = 0; i < sources.count(); ++i) {
            demes.tree.LineagesProportionInSamples(sources, sim - 1, chrom - 1);
        }
        TDeme::_Demes = &demes;
    }
    // Mutations are drawn with the chromosome's carried arguments, not with
    // world_.describedBlocks, which may still hold another chromosome's values; writeChromosome
    // checks that they agree.
    built.mutations = *demes.sprinkle_mutations<Draws>(
        demes.numLoci, &demes.locusDataType, static_cast<float>(world_.gammaShape), 1.0f, 1.0f,
        static_cast<float>(arguments.transitionProportion), arguments.rangeConstraint);
    demes.write_locus_data_to_array(&demes.locusDataType);
}

// This runs only in the chromosome's turn, so the writes to world_, the project stream and the
// run's collectors happen one chromosome at a time, in order.
void GeneticRun::writeChromosome(TDemeCollection& demes, int sim, int chrom,
                                 const MutationArguments& arguments, const BuiltChromosome& built) {
    world_.numLinkedLoci = demes.numLoci;
    writeQuorlanChromosomeDescription(projectStream(), demes, chrom, world_.describedBlocks);
    // Writing the description advances world_.describedBlocks as a sequential run would, and the
    // result must equal the arguments precomputed for this chromosome.
    if (!sameBits(world_.describedBlocks.transitionProportion, arguments.transitionProportion) ||
        world_.describedBlocks.rangeConstraint != arguments.rangeConstraint) {
        throw TException(my_string(("internal error, please report: the mutations of chromosome " +
                                    std::to_string(chrom) +
                                    " were drawn with other values than its description's")
                                       .c_str()));
    }
    const Mut_Type nexusDataType = chromosomeDataType(demes.locusDataType);
    if (nexus_) startNexusFile(demes, sim, chrom, nexusDataType);
    if (built.completed) {
        if (nexus_) {
            treeLengths_.addChromosome(TNode::tree_length, built.mutations);
            writeNexusResults(demes, sim, chrom, nexusDataType);
        }
        if (genealogies_ && !built.recombining) writeTreeDump(demes, sim, chrom);
        demes.moveLocusDataTo(demes_);
        vcf_.recordChromosome(demes, chrom);
        statistics_.recordChromosome(demes);
    } else {
        noteUnfinishedGenealogy(sim, chrom);
    }
    // The warning follows the chromosome's outputs in its turn, whether or not its genealogy
    // completed.
    if (built.recombining) AOS << kRecombinationWarning << std::endl;
    if (nexus_) nexusFile_.commit();
}

// These are the two draw methods the run calls; the other member templates are instantiated
// through them.
template void GeneticRun::simulateInThreads<SpecifiedDraws>(int sim);
template void GeneticRun::simulateInThreads<FastDraws>(int sim);

}  // namespace genetic_run
