// The genetic simulation run: after the demographic simulation, S genetic
// simulations of C chromosomes each. For every simulation and chromosome the
// coalescent builds a genealogy of the sampled genes through the stored
// history, the mutation pass drops mutations on it, and the results go to one
// project file per simulation and, on request, to NEXUS/PAUP files, the PAUP
// batch file, two tree collections and plain genealogy dumps.
//
// Every file is written under a temporary name and renamed into place when it
// is complete (the batch file and the tree collections at the end of the run);
// a file that cannot be made stops the run (see output_files.h).

#include "geneticoutput/genetic_run.h"

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include "app/world.h"
#include "foundations/exception.h"
#include "foundations/log.h"
#include "foundations/progress_line.h"
#include "geneticoutput/nexus_writer.h"
#include "geneticoutput/quorlan_writer.h"
#include "geneticoutput/unfinished_genealogies.h"
#include "genetree/tree_node.h"
#include "random/fast_draws.h"
#include "random/random_draws.h"

namespace genetic_run {

// Printed to AOS once after each chromosome that recombines, following its outputs, so the log
// ties the warning to that chromosome.
const char* const kRecombinationWarning =
    "WARNING: Recombination occuring, MRCA location map can not be trusted!";

// Codes {SNP, SNP} give SNP, while {SNP, MICROSAT} give STANDARD. An empty list, or a first code
// outside MICROSAT..SNP, also gives STANDARD, so only a code inside that range is ever cast back
// to Mut_Type.
Mut_Type chromosomeDataType(const MY_TArrayAsVector<int>& locusTypes) {
    if (locusTypes.count() == 0) return STANDARD;
    const int first = locusTypes[0];
    if (first < MICROSAT || first > SNP) return STANDARD;
    for (int i = 1; i < locusTypes.count(); ++i) {
        if (locusTypes[i] != first) return STANDARD;
    }
    return static_cast<Mut_Type>(first);
}

namespace {

my_string decimal(int value) {
    // Turns a count into the my_string form the settings store, as for NumIndeLoci and
    // NumLinkedLoci.
    return my_string(std::to_string(value).c_str());
}

// The "#chromosome" lines after the first line of the genetic parameter file,
// counted up to wanted.
int chromosomeHeadersIn(const std::string& fileName, int wanted) {
    std::ifstream in(fileName.c_str());
    std::string line;
    // The first line holds the chromosome count and is skipped. A file that cannot be opened fails
    // this getline and gives 0.
    if (!std::getline(in, line)) return 0;
    int headers = 0;
    // Counting stops at wanted, so a long file is not read past the last header needed. Any line
    // containing the text counts. For example, wanted 3 with two such lines gives 2.
    while (headers < wanted && std::getline(in, line)) {
        if (line.find("#chromosome") != std::string::npos) ++headers;
    }
    return headers;
}

}  // namespace

int GeneticRun::run() {
    // A refused run returns before the progress line starts, so nothing is shown for it.
    if (!prepare()) return 0;
    ProgressLine progress;
    progress.start("genetic simulation", world_.numSimulations);
    // The lambda's parameter type becomes the Draws template argument of simulate and
    // simulateInThreads, so one drawing method serves every simulation of the run.
    withRandomDraws([&](auto draws) {
        using Draws = decltype(draws);
        for (int sim = 1; sim <= world_.numSimulations; ++sim) {
            // threads_ is above 1 only when prepare set it so and prepareThreads built the
            // per-thread collections.
            if (threads_ > 1) {
                simulateInThreads<Draws>(sim);
            } else {
                simulate<Draws>(sim);
            }
            progress.update(sim);
        }
    });
    progress.finish();
    // finish commits the batch file, tree collections and statistics only after every simulation
    // is done, so they hold all simulations.
    finish();
    // The threads' collections read the run's copy of the history.
    chromosomeThreads_.clear();
    demes_.releaseHistoryCopy();
    // The run's result is 0 only when the report of unfinished genealogies is an error.
    return reportUnfinishedGenealogies();
}

int GeneticRun::checkInputs(World::GeneticInputCheck& result, bool reportLeftOutSamples) {
    // Runs the same checks as the start of prepare, but creates no demes from the world, no output
    // directory and no file. It only fills result for the caller.
    if (!readChromosomeCount()) return 0;
    if (!checkPopulationSources()) return 0;
    if (!checkTauValue()) return 0;

    demes_.owner = &world_;
    demes_.genotypicData = settings_.getIntParameter("GenotypicData", true);
    demes_.set_num_linkage_blocks_perchrom();
    demes_.set_tot_recomb_perchrom();
    statistics_.configure(settings_);
    checkGeneticParameterFile();
    statistics_.readMissingDataMask(settings_);
    // Reading every chromosome left the last one's locus count in this static. The check leaves it
    // at 0 instead.
    TNode::num_linked_loci = 0;

    names_ = makeGeneticOutputNames(textOf(settings_.fileName), textOf(world_.ExtractSamPath()));
    result.outputDirectory = names_.directory;
    result.outputStem = names_.stem;
    // The counts are copied into result before the success test, so the caller gets them even when
    // the sample file is refused.
    const int samplesRead = demes_.readCoalSimParams(true, reportLeftOutSamples);
    result.samplesInFile = demes_.samplesInFile;
    result.samplesLeftOut = demes_.samplesLeftOut;
    result.genesLeftOut = demes_.genesLeftOut;
    result.genesInFile = demes_.genesInFile;
    result.chromosomes = world_.numChromosomes;
    if (samplesRead != 1) {
        reportLine("ERROR: {World::SimulateGeneticData()} [the sample file '" +
                   textOf(settings_.getParameter("SampleFile", true)) +
                   "' cannot be used: see the messages above]");
        return 0;
    }
    // The samplesInFile > 0 guard keeps this message for files with samples. For example, 5
    // samples in the file with all 5 left out are refused here.
    if (demes_.samplesInFile > 0 && demes_.samplesLeftOut >= demes_.samplesInFile) {
        // Say why each one was left out before refusing the file.
        if (!reportLeftOutSamples) demes_.readCoalSimParams(true, true);
        reportLine("ERROR: {World::SimulateGeneticData()} [no gene of the sample file '" +
                   textOf(settings_.getParameter("SampleFile", true)) +
                   "' can be simulated: every sample lies outside the world, on water or in a "
                   "layer this run does not have]");
        return 0;
    }
    return 1;
}

int GeneticRun::readChromosomeCount() {
    const std::string parameterFile = textOf(settings_.getParameter("GeneticFile", true));
    const bool opens = std::ifstream(parameterFile.c_str()).is_open();
    // The count is stored in the world and in NumIndeLoci before any test, even when the file
    // cannot be opened.
    world_.numChromosomes = world_.GetNumIndepLoci();
    settings_["NumIndeLoci"] = decimal(world_.numChromosomes);
    // A file that cannot be opened has been reported as such: its count is no further fault.
    if (!opens) return 0;
    if (world_.numChromosomes < 1) {
        reportLine("****ERROR:{World::SimulateGeneticData()} [Number of chromosome < 1!]");
        reportLine("   (in genetic parameter file '" +
                   textOf(settings_.getParameter("GeneticFile", true)) +
                   "': the first line must give the number of chromosomes, 1 or more)");
        return 0;
    }
    // A count the file does not hold is refused before it sizes anything.
    const int headers = chromosomeHeadersIn(textOf(settings_.getParameter("GeneticFile", true)),
                                            world_.numChromosomes);
    // With a count of 3 and only two headers, headers is 2. refuseGeneticParameterFile takes it as
    // the 0-based chromosome and throws, naming chromosome 3 of 3.
    if (headers < world_.numChromosomes) refuseGeneticParameterFile(headers);
    return 1;
}

int GeneticRun::prepare() {
    if (!readChromosomeCount()) return 0;
    if (!checkPopulationSources()) return 0;
    if (!checkTauValue()) return 0;
    // threads_ must be known before checkGeneticParameterFile, which collects describedEffects_
    // only when threads_ is above 1.
    threads_ = threadsOfTheRun();

    demes_.owner = &world_;
    demes_.createDemesFromWorld();
    demes_.genotypicData = settings_.getIntParameter("GenotypicData", true);
    demes_.set_num_linkage_blocks_perchrom();
    demes_.set_tot_recomb_perchrom();
    world_.numSimulations = settings_.getIntParameter("NumGeneticSimulations", true);
    demes_.numGeneticSimulations = world_.numSimulations;
    nexus_ = settings_.getIntParameter("NexusFile", false) == 1;
    genealogies_ = settings_.getIntParameter("GenealogiesFile", false) == 1;
    // Without the key the project files are written, as ever.
    projectFiles_ = !settings_.parameterExists("WriteProjectFiles") ||
                    settings_.getIntParameter("WriteProjectFiles", true) != 0;
    statistics_.configure(settings_);
    // Every chromosome is read here before any output exists, so a faulty file stops the run
    // before the directory and files are made.
    checkGeneticParameterFile();
    statistics_.readMissingDataMask(settings_);

    names_ = makeGeneticOutputNames(textOf(settings_.fileName), textOf(world_.ExtractSamPath()));
    vcf_.configure(settings_, names_.base());
    world_.geneticOutputDirectory = names_.directory.c_str();
    world_.geneticOutputStem = names_.stem.c_str();
    // The directory is created before the batch and statistics files are opened in it.
    createOutputDirectory(names_.directory);
    if (nexus_) batch_.open(names_.batchFile());
    statistics_.open(names_.base());

    if (!readSamples()) return 0;

    totalLoci_ = demes_.ComputeTotalLociLength();
    demes_.initializeNumLinkedLociPerBlock(world_.numChromosomes);
    // checkGeneticParameterFile left the collection on the last chromosome, so chromosome 0 is
    // read again for the first simulation. Its recombination flag serves simulate's very first
    // chromosome.
    firstChromosomeRecombines_ = readChromosome(0);
    settings_["NumLinkedLoci"] = decimal(world_.numLinkedLoci);

    demes_.createInitialDemeList();
    // The node count is reset before createLineages makes the sample nodes.
    TNode::node_count = 0;
    TNode::num_linked_loci = world_.numLinkedLoci;
    if (nexus_) openTreeCollections();

    if (!demes_.createLineages()) {
        reportLine("ERROR: {World::SimulateGeneticData()} [no gene of the sample file '" +
                   textOf(settings_.getParameter("SampleFile", true)) +
                   "' can be simulated: see the warnings above]");
        return 0;
    }
    // Every lineage the run traces: the backward copy of the history need
    // not hold more than they can read.
    demes_.expectLineages(static_cast<uint64_t>(demes_.taxa) *
                          static_cast<uint64_t>(world_.numChromosomes) *
                          static_cast<uint64_t>(world_.numSimulations));
    demes_.set_numLoci();
    demes_.set_numIndepLoci();
    // Makes one MRCA location per chromosome of each simulation, with the product in int64_t.
    demes_.createMRCALocations(static_cast<int64_t>(world_.numChromosomes) * world_.numSimulations);
    if (twoLayers()) {
        demes_.creatPropLineagesMatrix(world_.numSimulations, demes_.numSampledDemes);
    }
    // The joint trace is used only when it applies to these demes and at least one chromosome has
    // loci and no recombination.
    jointTrace_ = jointTraceApplies(demes_) &&
                  std::find(jointChromosomes_.begin(), jointChromosomes_.end(), true) !=
                      jointChromosomes_.end();
    if (jointTrace_) tracer_ = std::make_unique<JointTracer>(demes_);
    // Comes last because each thread's collection copies the run's samples, which are read and
    // turned into lineages above.
    if (threads_ > 1) prepareThreads();
    return 1;
}

int GeneticRun::checkPopulationSources() {
    const PopulationVector& sources = world_.io.populations;
    // With one layer, each source must start at generation 0. With two layers, one source in layer
    // 1 suffices, and an empty source list is refused.
    if (NbDemePerCell <= 1) {
        for (int i = 0; i < sources.count(); ++i) {
            if (sources.at(i).expansionTime != 0) {
                reportLine("****ERROR: Population source " + textOf(sources.at(i).name) +
                           " must start at generation 0! Genetic simulation aborted!");
                return 0;
            }
        }
        return 1;
    }
    for (int i = 0; i < sources.count(); ++i) {
        if (sources.at(i).layer == 1) return 1;
    }
    reportLine(
        "****ERROR: At least one population source must be located in layer 1! Genetic "
        "simulation aborted!");
    return 0;
}

int GeneticRun::checkTauValue() {
    const int sources = world_.io.populations.count();
    // A single source has nothing to merge, so TauValue is not even read.
    if (sources < 2) return 1;
    const int tau = settings_.getIntParameter("TauValue", true);
    if (tau >= 0) return 1;
    reportLine("ERROR: TauValue = " + std::to_string(tau) + " in the settings file '" +
               textOf(settings_.fileName) + "' is negative: the lineages of the " +
               std::to_string(sources) +
               " population sources would never merge into the ancestral population, so no "
               "genealogy could be completed. Set TauValue to 0 or more (the number of "
               "generations before the expansion at which the sources merge).");
    return 0;
}

bool GeneticRun::readChromosome(int chromosome) {
    const bool recombining = readChromosomeInto(demes_, chromosome);
    // The world's locus count follows the chromosome just read, and the NEXUS and mutation code
    // read it from there.
    world_.numLinkedLoci = demes_.numLoci;
    return recombining;
}

bool GeneticRun::readChromosomeInto(TDemeCollection& demes, int chromosome) {
    // The reader marks the chromosome it has read; a failed read leaves no mark.
    demes.currentChromosome = -1;
    // The returned recombination value decides the result: a rate above 0 means the chromosome
    // recombines.
    const float recombination = demes.readRecombParams(chromosome);
    if (demes.currentChromosome != chromosome) refuseGeneticParameterFile(chromosome);
    // The node class's static locus count is set from this collection, so it matches the
    // chromosome it now holds.
    TNode::num_linked_loci = demes.numLoci;
    return recombination > 0;
}

void GeneticRun::checkGeneticParameterFile() {
    demes_.initializeNumLinkedLociPerBlock(world_.numChromosomes);
    std::string withoutLoci;
    int chromosomesWithoutLoci = 0;
    std::vector<int> locusCodes;
    jointChromosomes_.clear();
    // Each chromosome is noted as joint-traceable when it has loci and does not recombine. This
    // vector is what prepare searches for jointTrace_.
    for (int c = 0; c < world_.numChromosomes; ++c) {
        const bool recombining = readChromosome(c);
        jointChromosomes_.push_back(!recombining && demes_.numLoci > 0);
        if (threads_ > 1) describedEffects_.push_back(describedEffectOf(demes_, c + 1));
        statistics_.noteDataTypes(demes_.locusDataType);
        // Stops at whichever is shorter, the locus count or the type list, so a shorter type list
        // is never indexed past its end.
        for (int l = 0; l < demes_.numLoci && l < demes_.locusDataType.count(); ++l)
            locusCodes.push_back(demes_.locusDataType[l]);
        // locusCodes gathers codes across all chromosomes read so far, so after the loop the flag
        // reflects the whole file.
        demes_.separateEveryLocus = quorlanDataTypeOf(locusCodes) == STANDARD;
        if (demes_.numLoci > 0) continue;
        // For example, 4 chromosomes where 2 and 4 lack loci give "2, 4": the separator is added
        // from the second one on.
        withoutLoci += (chromosomesWithoutLoci++ == 0 ? "" : ", ") + std::to_string(c + 1);
    }
    if (chromosomesWithoutLoci == 0) return;
    const std::string fileName = textOf(settings_.getParameter("GeneticFile", true));
    // Some chromosomes without loci only warn. When every chromosome lacks loci, the throw below
    // stops the run.
    if (chromosomesWithoutLoci < world_.numChromosomes) {
        const bool one = chromosomesWithoutLoci == 1;
        reportLine("WARNING: the genetic parameter file '" + fileName + "' gives no locus to " +
                   (one ? "chromosome " : "chromosomes ") + withoutLoci + " of " +
                   std::to_string(world_.numChromosomes) + ": " + (one ? "it has" : "they have") +
                   " no data in the outputs (a block line gives its number of loci after the "
                   "data type)");
        return;
    }
    // Outputs of chromosomes without loci hold no genetic data: not a result.
    throw TException(
        my_string(("{World::SimulateGeneticData()} [the genetic parameter file '" + fileName +
                   "' gives no locus to " +
                   (world_.numChromosomes == 1
                        ? std::string("its chromosome")
                        : "any of its " + std::to_string(world_.numChromosomes) + " chromosomes") +
                   ", so the outputs would hold no genetic data: give a block 1 or "
                   "more loci (the number after the data type of a block line)]")
                      .c_str()));
}

void GeneticRun::refuseGeneticParameterFile(int chromosome) {
    const std::string fileName = textOf(settings_.getParameter("GeneticFile", true));
    std::ifstream in(fileName.c_str());
    std::string problem;
    // Separates a file that cannot be opened from one that is too short. The line count covers the
    // whole file, for the message.
    if (!in.is_open()) {
        problem = "cannot open the genetic parameter file '" + fileName + "'";
    } else {
        int lines = 0;
        for (std::string line; std::getline(in, line);) ++lines;
        problem = "the genetic parameter file '" + fileName + "' ends at line " +
                  std::to_string(lines) + " before the \"#chromosome\" line of chromosome " +
                  std::to_string(chromosome + 1) + " of " + std::to_string(world_.numChromosomes);
    }
    // The entry point writes it to the log and the console.
    throw TException(my_string(("{World::SimulateGeneticData()} [" + problem + "]").c_str()));
}

int GeneticRun::readSamples() {
    // A result of 1 means the samples are usable; anything else has already been explained by the
    // reader.
    if (demes_.readCoalSimParams() == 1) return 1;
    reportLine("ERROR: {World::SimulateGeneticData()} [the sample file '" +
               textOf(settings_.getParameter("SampleFile", true)) +
               "' cannot be used: see the messages above]");
    return 0;
}

void GeneticRun::openTreeCollections() {
    trueTrees_.open(names_.trueTreesFile());
    mutationTrees_.open(names_.mutationTreesFile());
    // Each collection gets its trees header once here; finish closes both blocks and adds the
    // tree-length lines.
    write_PAUP_trees_section_header(trueTrees_.stream());
    write_PAUP_trees_section_header(mutationTrees_.stream());
}

void GeneticRun::startSimulation(int sim) {
    // From the second simulation on, the previous simulation's locus data are cleared before new
    // ones are written.
    if (sim > 1) demes_.resetloci();
    world_.currentProjectFile = names_.projectFile(sim).c_str();
    // With project files off, nothing is opened and projectStream gives an ostream with no buffer,
    // whose writes are dropped.
    if (projectFiles_) project_.open(names_.projectFile(sim));
    writeQuorlanCommentHeader(projectStream(), demes_, world_.numChromosomes);
    world_.describedBlocks.startSimulation();
    treeLengths_.startSimulation();
}

void GeneticRun::endSimulation(int sim) {
    // The data sections follow every chromosome, so they come after the last one's data have been
    // stored.
    writeQuorlanDataSections(projectStream(), demes_, world_.describedBlocks.dataType,
                             demes_.genotypicData);
    // The project file is renamed into place only here, after its data sections, so a partial file
    // never carries the final name.
    if (projectFiles_) project_.commit();
    vcf_.writeSimulation(demes_, sim);
    statistics_.writeSimulation(demes_, sim);
    treeLengths_.endSimulation();
}

template <class Draws>
void GeneticRun::simulate(int sim) {
    startSimulation(sim);
    if (jointTrace_) jointGroups_.startSimulation(sim, jointChromosomes_, 0);
    for (int chrom = 1; chrom <= world_.numChromosomes; ++chrom) {
        bool recombining = firstChromosomeRecombines_;
        // Only simulation 1, chromosome 1, uses the read made in prepare. Every other pair reads
        // chromosome chrom - 1 again and clears the node flags the previous genealogy left.
        if (sim > 1 || chrom > 1) {
            recombining = readChromosome(chrom - 1);
            demes_.tree.ResetNodeFlags();
        }
        simulateChromosome<Draws>(sim, chrom, recombining);
    }
    endSimulation(sim);
}

template <class Draws>
void GeneticRun::simulateChromosome(int sim, int chrom, bool recombining) {
    // (Tracing the chromosome's group draws from the group's own stream.)
    const JointChromosomeTrace* trace = jointTraceOf(chrom, tracer_.get());
    // A fast run draws each chromosome of each simulation from a stream of its
    // own, derived from the seed and the two numbers: a chromosome's data do
    // not depend on the chromosomes simulated before it. (The specified draws
    // keep their one stream, whose order of draws is fixed.)
    if constexpr (Draws::kMethod == RandomDrawMethod::Fast) {
        // The same sim and chrom always give the same stream. For example, chromosome 3 of
        // simulation 2 draws alike whether or not chromosome 2 finished.
        fast_draws::seedPart(static_cast<uint64_t>(sim), static_cast<uint64_t>(chrom));
    }
    // The description is written before the genealogy is built, so the project file describes
    // every chromosome, even one whose genealogy is not finished.
    writeQuorlanChromosomeDescription(projectStream(), demes_, chrom, world_.describedBlocks);
    const Mut_Type nexusDataType = chromosomeDataType(demes_.locusDataType);
    if (nexus_) startNexusFile(demes_, sim, chrom, nexusDataType);

    // A nonzero result means the genealogy finished within the generation budget.
    if (buildGenealogy<Draws>(demes_, sim, trace)) {
        if (twoLayers() && !recombining) {
            // Once per population source, with the same arguments each time.
            const PopulationVector& sources = world_.io.populations;
            for (int i = 0; i < sources.count(); ++i) {
                demes_.tree.LineagesProportionInSamples(sources, sim - 1, chrom - 1);
            }
        }
        // sprinkle_mutations returns a pointer to the mutation count, which is read below only for
        // the NEXUS tree lengths.
        const int64_t* mutations = demes_.sprinkle_mutations<Draws>(
            world_.numLinkedLoci, &demes_.locusDataType, static_cast<float>(world_.gammaShape),
            1.0f, 1.0f, static_cast<float>(world_.describedBlocks.transitionProportion),
            world_.describedBlocks.rangeConstraint);
        if (nexus_) {
            treeLengths_.addChromosome(TNode::tree_length, *mutations);
            writeNexusResults(demes_, sim, chrom, nexusDataType);
        }
        // Plain genealogy dumps are written only for chromosomes without recombination.
        if (genealogies_ && !recombining) writeTreeDump(demes_, sim, chrom);
        demes_.write_locus_data_to_array(&demes_.locusDataType);
        vcf_.recordChromosome(demes_, chrom);
        statistics_.recordChromosome(demes_);
    } else {
        noteUnfinishedGenealogy(sim, chrom);
    }
    // Also after a genealogy that could not be finished: the demes must not
    // keep its lineages, whose internal nodes the next genealogy drops.
    demes_.Initialize_Recomb_Genetic_Param();
    demes_.reset();
    if (trace != nullptr) jointGroups_.release(chrom);

    if (recombining) AOS << kRecombinationWarning << std::endl;
    // Committed in both cases: startNexusFile opened it above, whether or not the genealogy was
    // then finished.
    if (nexus_) nexusFile_.commit();
}

const JointChromosomeTrace* GeneticRun::jointTraceOf(int chrom, JointTracer* tracer) {
    // Null without the joint trace or a tracer, so the caller builds the genealogy on its own.
    if (!jointTrace_ || tracer == nullptr) return nullptr;
    const JointChromosomeTrace* trace = jointGroups_.traceOf(chrom, *tracer);
    // The group's log lines are taken only when a trace is returned.
    if (trace != nullptr) threadLog() << jointGroups_.takeLog(chrom);
    return trace;
}

void GeneticRun::startNexusFile(const TDemeCollection& demes, int sim, int chrom,
                                Mut_Type dataType) {
    const std::string nexusPath = names_.nexusFile(sim, chrom);
    nexusFile_.open(nexusPath);
    // Each NEXUS file gets one line in the PAUP batch file, and the two are written together.
    writePaupBatchLine(batch_.stream(), nexusPath);
    NexusConditions conditions;
    conditions.numTaxa = demes.taxa;
    conditions.numLoci = world_.numLinkedLoci;
    conditions.numDemes = demes.numSampledDemes;
    conditions.siteMutationRate = world_.describedBlocks.blockMutRate;
    conditions.gammaShape = world_.gammaShape;
    conditions.transitionProportion = world_.describedBlocks.transitionProportion;
    // The PAUP log named here is specific to this simulation and chromosome.
    writeNexusFileStart(nexusFile_.stream(), conditions, names_.paupLogFile(sim, chrom).c_str(),
                        sim, dataType);
}

void GeneticRun::writeNexusResults(TDemeCollection& demes, int sim, int chrom, Mut_Type dataType) {
    std::ostream& nexus = nexusFile_.stream();
    const int loci = world_.numLinkedLoci;
    // The order of writes forms the file: data matrix, trees block, tree length comment, model
    // block chosen from the gamma shape, then footer.
    demes.write_samples_to_PAUP_file(nexus, dataType);
    write_PAUP_end_matrix(nexus);
    // The per-locus trees form a trees block, closed by the "end;" below.
    nexus << "begin trees;\n";
    NexusTreeFiles collections;
    collections.trueTrees = &trueTrees_.stream();
    collections.mutationTrees = &mutationTrees_.stream();
    // The same per-locus trees also go to the run-wide true-tree and mutation-tree collections.
    writeLocusTrees(nexus, collections, demes.tree, sim, chrom, loci, dataType);
    write_PAUP_end(nexus);
    writeTreeLengthComment(nexus, TNode::tree_length, loci, TNode::count_polym_sites());
    write_PAUP_block(nexus, mutModelForGammaShape(world_.gammaShape));
    write_PAUP_footer(nexus);
}

void GeneticRun::writeTreeDump(TDemeCollection& demes, int sim, int chrom) {
    const std::string finalPath = names_.treeDumpFile(sim, chrom);
    // The dump is named from its base: the temporary base gives its temporary name.
    const my_string temporaryBase(temporaryPathOf(names_.base()).c_str());
    demes.tree.write_TreeInFile(sim, chrom, temporaryBase);
    moveIntoPlace(finalPath);
}

void GeneticRun::noteUnfinishedGenealogy(int sim, int chrom) {
    // The counter is reported once, at the end, by reportUnfinishedGenealogies.
    ++unfinishedGenealogies_;
    AOS << "Simulation " << sim << ", chromosome " << chrom
        << ": genealogy not completed within MaxNumGenerations="
        << settings_.getIntParameter("MaxNumGenerations", true)
        << " generations; this chromosome has no data in this simulation's outputs" << std::endl;
}

void GeneticRun::writeLineageProportions() {
    const my_string temporaryBase(temporaryPathOf(names_.base()).c_str());
    // The matrix index is 0-based and the file numbers are 1-based: m = 0 writes
    // proportionFile(1).
    for (int m = 0; m < world_.numSimulations; ++m) {
        const std::string finalPath = names_.proportionFile(m + 1);
        if (!demes_.writePropLineagesMatrix(m, temporaryBase)) {
            // The writer has said which file; nothing half-written stays.
            removeTemporaryFile(finalPath);
            // TOutputFileError reaches SimulateGeneticData, which returns 0.
            throw TOutputFileError(my_string(("cannot write '" + finalPath + "'").c_str()));
        }
        moveIntoPlace(finalPath);
    }
}

void GeneticRun::finish() {
    if (twoLayers() && settings_.getIntParameter("PropFile", true) == 1) {
        writeLineageProportions();
    }
    if (nexus_) {
        // Both trees blocks are closed before their tree-length lines, then committed with the
        // batch file.
        write_PAUP_end(trueTrees_.stream());
        write_PAUP_end(mutationTrees_.stream());
        treeLengths_.writeTrueTreesLine(trueTrees_.stream(), world_.numSimulations, totalLoci_);
        treeLengths_.writeMutationTreesLine(mutationTrees_.stream(), world_.numSimulations);
        batch_.commit();
        trueTrees_.commit();
        mutationTrees_.commit();
    }
    // Statistics are committed whether or not NEXUS output was asked for.
    statistics_.commit();
    AOS << "Genetic simulation done." << std::endl;
}

int GeneticRun::reportUnfinishedGenealogies() {
    GenerationBudget budget;
    budget.maxGenerations = settings_.getIntParameter("MaxNumGenerations", true);
    budget.guide = guideGenerationBudget(settings_.getIntParameter("EndTime", true),
                                         settings_.getIntParameter("TauValue", true),
                                         ancestralSizeForTheGuide());
    budget.settingsFile = textOf(settings_.fileName);
    // The budget lets the line compare MaxNumGenerations with the generations that EndTime,
    // TauValue and the ancestral size suggest.
    const std::string line = unfinishedGenealogiesLine(
        unfinishedGenealogies_, world_.numChromosomes, world_.numSimulations, budget);
    if (line.empty()) return 1;
    reportLine(line);
    // Outputs without a single genealogy hold no genetic data: not a result.
    return line.rfind("ERROR: ", 0) == 0 ? 0 : 1;
}

// AncestralSize where the sources merge into it (when it is 1 or more), else
// the sources' largest size.
int64_t GeneticRun::ancestralSizeForTheGuide() {
    const PopulationVector& sources = world_.io.populations;
    // AncestralSize counts only when sources merge into it, with two layers or several sources,
    // and only when it is present and 1 or more.
    if ((twoLayers() || sources.count() > 1) && settings_.parameterExists("AncestralSize") &&
        settings_.getIntParameter("AncestralSize", false) >= 1) {
        return settings_.getIntParameter("AncestralSize", false);
    }
    int64_t size = 0;
    // Takes the largest initial or resize size of any source. For example, sizes 100, 500 and 200
    // give 500; no sources give 0.
    for (int i = 0; i < sources.count(); ++i) {
        const PopulationSource& source = sources.at(i);
        size =
            std::max<int64_t>({size, source.initialSize, source.firstResize, source.secondResize});
    }
    return size;
}

}  // namespace genetic_run

int World::CheckGeneticInputs(GeneticInputCheck& result, bool reportLeftOutSamples) {
    // The scratch collection lives only for this call, and the GeneticRun keeps a reference to it.
    TDemeCollection scratch(this);
    genetic_run::GeneticRun check(*this, scratch);
    return check.checkInputs(result, reportLeftOutSamples);
}

int World::SimulateGeneticData() {
    try {
        // The run works on the world's own demes.
        genetic_run::GeneticRun run(*this);
        // Only TOutputFileError is caught here. The TException thrown for an unusable genetic
        // parameter file passes on to the caller.
        return run.run();
    } catch (const TOutputFileError&) {
        // Already reported; the files not yet complete were dropped.
        return 0;
    }
}
