// Genealogy benchmark: grows the demographic history of an example landscape
// (the forward run), samples 10 demes of 20 genes spread over the colonised
// cells, and times 100 genealogies per case. Prints lineage-generations per
// second: the generations that the lineages spent in the stored history,
// summed over every branch, per second of tree building.
//
//   cmake --build build --target genealogy_bench
//   build/bench/genealogy_bench [EXAMPLE_FOLDER] [--genealogies N] [--genes-per-sample G]
//                               [--whole-copy]
//
// EXAMPLE_FOLDER defaults to examples/europe_15min next to the source tree.
// --whole-copy builds every chunk of the backward copy before the first case,
// so that the copy's times and instruction counts leave out the building.
//
// Each case runs with each method of drawing ("specified": the main stream
// ran3; "fast": xoshiro256++), and with each twice from the same state of the
// method's stream: once with the plain reads of the packed history
// ("packed"), once with its backward copy ("copy"); both must give the same
// genealogies (the lineage-generations and the draws are compared). Times are
// processor seconds of this process, so that other jobs on the machine count
// less.
//
// Under valgrind --tool=callgrind --instr-atstart=no only the genealogies are
// instrumented, one profile dump per case, method and kind of reads.
//
// In a build configured with -DVASTRID2_COUNT_RANDOM_DRAWS=ON the draws of
// the method's stream are counted: each case then also times as many uniform
// draws of that stream (ran3, or fast_draws::uniform; from a copy of the
// stream state, restored afterwards) and prints the ratio of the
// tree-building time to that draw floor.

#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iomanip>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#if defined(__has_include)
#if __has_include(<valgrind/callgrind.h>)
#include <valgrind/callgrind.h>
#endif
#endif
#ifndef CALLGRIND_START_INSTRUMENTATION
#define CALLGRIND_START_INSTRUMENTATION
#define CALLGRIND_STOP_INSTRUMENTATION
#define CALLGRIND_DUMP_STATS_AT(name)
#endif

#include "bench/child_process.h"
#include "app/world.h"
#include "bench/bench_world.h"
#include "history/backward_history.h"
#include "demography/cell.h"
#include "history/state_db.h"
#include "foundations/exception.h"
#include "foundations/log.h"
#include "random/fast_draws.h"
#include "random/ran3.h"
#include "random/random_draws.h"

namespace fs = std::filesystem;

namespace {

constexpr int kSamples = 10;
int genesPerSample = 20;

using bench::processorSeconds;

// Seconds taken by `draws` uniform draws of one stream (ran3 or the fast
// draws' uniforms); the stream and its draw count are left as they were. (Out
// of line, so that the loop is compiled the same wherever it is timed.)
template <class Stream, class Draw>
__attribute__((noinline)) double drawFloorSeconds(Stream& stream, uint64_t* counter, Draw draw,
                                                  uint64_t draws) {
    const Stream saved = stream;
    const uint64_t savedCount = counter != nullptr ? *counter : 0;
    double sum = 0.0;
    const double start = processorSeconds();
    for (uint64_t i = 0; i < draws; ++i) sum += draw();
    const double seconds = processorSeconds() - start;
    asm volatile("" : : "x"(sum));
    stream = saved;
    if (counter != nullptr) *counter = savedCount;
    return seconds;
}

#ifdef VASTRID2_COUNT_RANDOM_DRAWS
uint64_t* const specifiedDrawCounter = &ran3_detail::drawCount;
uint64_t* const fastDrawCounter = &fast_draws::drawCount;
#else
uint64_t* const specifiedDrawCounter = nullptr;
uint64_t* const fastDrawCounter = nullptr;
#endif

double specifiedDrawFloorSeconds(uint64_t draws) {
    int64_t idum = 1;
    return drawFloorSeconds(ran3_detail::mainStream, specifiedDrawCounter,
                            [&idum] { return ran3(&idum); }, draws);
}

double fastDrawFloorSeconds(uint64_t draws) {
    return drawFloorSeconds(fast_draws::stream, fastDrawCounter, [] { return fast_draws::uniform(); },
                            draws);
}

// Draws of the method's stream so far (0 unless counted).
uint64_t drawsSoFar(RandomDrawMethod method) {
#ifdef VASTRID2_COUNT_RANDOM_DRAWS
    return method == RandomDrawMethod::Fast ? fast_draws::drawCount : ran3_detail::drawCount;
#else
    (void)method;
    return 0;
#endif
}

double drawFloorSeconds(RandomDrawMethod method, uint64_t draws) {
    double best = 0.0;
    for (int run = 0; run < 3; ++run) {
        const double seconds = method == RandomDrawMethod::Fast ? fastDrawFloorSeconds(draws)
                                                                : specifiedDrawFloorSeconds(draws);
        best = run == 0 ? seconds : std::min(best, seconds);
    }
    return best;
}

struct GeneticCase {
    const char* name;
    const char* blocks;  // block lines of the one chromosome
    int blockCount;
};

// Generations the lineages spent in the history (steps 1 .. endTime): each
// node lives from its own time up to its ancestor's.
int64_t lineageGenerations(const TTree& tree, int64_t endTime) {
    int64_t total = 0;
    for (int64_t k = 0; k < tree.numNodes(); ++k) {
        const TNode* node = tree.nodeAt(k);
        const TNode* up = node->ancestor;
        if (up == nullptr) continue;
        const int64_t to = std::min<int64_t>(up->time, endTime);
        if (to > node->time) total += to - node->time;
    }
    return total;
}

// The sample file: kSamples colonised cells evenly spread over the land list.
bool writeSamples(World& world, const fs::path& file) {
    const int endTime = world.Settings.getIntParameter("EndTime", true);
    std::vector<cell*> candidates;
    for (cell* c : world.grid.landCells) {
        if (c->aboveSea && c->getN(endTime, 0) >= genesPerSample) candidates.push_back(c);
    }
    if (static_cast<int>(candidates.size()) < kSamples) return false;
    const TGridHeader& h = world.Settings.worldGridHeader;
    std::ofstream out(file);
    out << kSamples << "\n";
    for (int i = 0; i < kSamples; ++i) {
        const cell* c = candidates[candidates.size() * static_cast<size_t>(i) / kSamples];
        const double x = h.xllcorner + (c->column + 0.5) * h.cellsize;
        const double y = h.yllcorner + (h.nrows - 1 - c->row + 0.5) * h.cellsize;
        out << "sample" << i + 1 << " " << genesPerSample << " 0 " << std::setprecision(10) << y
            << " " << x << "\n";
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    fs::path example = fs::path(VASTRID2_SOURCE_DIR) / "examples" / "europe_15min";
    int genealogies = 100;
    bool wholeCopy = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--genealogies" && i + 1 < argc) {
            genealogies = std::atoi(argv[++i]);
        } else if (arg == "--genes-per-sample" && i + 1 < argc) {
            genesPerSample = std::atoi(argv[++i]);
        } else if (arg == "--whole-copy") {
            wholeCopy = true;
        } else {
            example = arg;
        }
    }
    const fs::path scratch =
        fs::temp_directory_path() / ("vastrid2-genealogy-bench-" + std::to_string(getpid()));
    fs::create_directories(scratch);
    AOS.close();
    AOS.open((scratch / "vastrid2.log").string());
    std::ofstream console((scratch / "console.txt").string());
    std::streambuf* terminal = std::cout.rdbuf(console.rdbuf());
    std::ostream report(terminal);

    int status = 0;
    try {
        fs::current_path(example);
        World world;
        const double forwardSeconds = bench::buildAndGrowWorld(world);
        const int endTime = world.Settings.getIntParameter("EndTime", true);
        report << "landscape " << example.filename().string() << ": " << world.grid.landCells.size()
               << " land cells, " << endTime << " generations, forward run " << std::fixed
               << std::setprecision(1) << forwardSeconds << " s\n";
        report << kSamples << " samples of " << genesPerSample << " genes, " << genealogies
               << " genealogies per case\n\n";

        const fs::path samples = scratch / "bench.sam";
        if (!writeSamples(world, samples)) throw TException("too few colonised cells to sample");
        world.Settings["SampleFile"] = samples.string().c_str();
        world.Settings["GenotypicData"] = "0";
        world.Settings["MaxNumGenerations"] = "1000000";
        world.Settings["PropFile"] = "0";
        world.Settings["AncestralSize"] = "0";
        world.Settings["NumIndeLoci"] = "1";

        const GeneticCase cases[] = {
            {"1 DNA site, no recombination", "DNA 1 0 0.0001 0.5\n", 1},
            {"100 DNA sites, no recombination", "DNA 100 0 0.0001 0.5\n", 1},
            {"20 linked loci, r = 1e-5", "MICROSAT 20 0.00001 0.0005 0 0\n", 1},
        };
        TDemeCollection& demes = world.demes;
        demes.owner = &world;
        demes.createDemesFromWorld();
        if (demes.readCoalSimParams() != 1 || demes.numDemes != kSamples) {
            throw TException("the benchmark samples were not accepted");
        }
        demes.createInitialDemeList();

        // The backward copy createDemesFromWorld made is replaced by a fresh
        // one: its chunks are built during the first case that reads them.
        demes.releaseHistoryCopy();
        const StateDB& history = *world.history;
        const double values =
            double(history.numberOfEntries()) * history.layers() * history.generations();
        std::unique_ptr<HistoryReads> copy = chooseHistoryReads(history, false);
        report << "history " << std::setprecision(1) << history.bytesInUse() / 1048576.0 << " MiB ("
               << std::setprecision(2) << history.bytesInUse() / values
               << " B/value); backward copy allowed "
               << BackwardHistory::allowedBytes(static_cast<uint64_t>(history.numberOfEntries()),
                                                history.layers(), history.endTime()) /
                      1048576.0
               << " MiB, " << std::setprecision(1) << copy->bytesInUse() / 1048576.0
               << " MiB held before the first genealogy\n\n";
        if (copy->bytesInUse() == 0) report << "(no backward copy: see the log)\n";
        if (wholeCopy && copy->bytesInUse() > 0) {
            const double start = processorSeconds();
            static_cast<const BackwardHistory&>(*copy).buildAll();
            report << "every chunk of the copy built before the cases: " << std::setprecision(1)
                   << copy->bytesInUse() / 1048576.0 << " MiB in " << std::setprecision(3)
                   << processorSeconds() - start << " s of processor time\n\n";
        }
        std::unique_ptr<HistoryReads> plain = std::make_unique<PlainHistoryReads>(history, false);
        fast_draws::seed(20261213);
        report << std::left << std::setw(34) << "case" << std::setw(10) << "draws" << std::setw(8)
               << "reads" << std::right << std::setw(10) << "seconds" << std::setw(14)
               << "lineage-gens" << std::setw(14) << "per second" << std::setw(12) << "nodes/tree"
               << std::setw(12) << "draws" << std::setw(10) << "draws s" << std::setw(12)
               << "time/draws"
               << "\n";

        bool tipsMade = false;
        for (const GeneticCase& c : cases) {
            const fs::path parameters = scratch / "bench.par";
            std::ofstream(parameters) << "1\n#chromosome\n" << c.blockCount << "\n" << c.blocks;
            world.Settings["GeneticFile"] = parameters.string().c_str();
            demes.set_num_linkage_blocks_perchrom();
            demes.set_tot_recomb_perchrom();
            demes.initializeNumLinkedLociPerBlock(1);
            demes.readRecombParams(0);
            if (!tipsMade) {
                TNode::node_count = 0;
                if (!demes.createLineages()) throw TException("no tips");
                tipsMade = true;
            } else {
                demes.tree.ResetNodeFlags();
            }
            for (const RandomDrawMethod method :
                 {RandomDrawMethod::Specified, RandomDrawMethod::Fast}) {
                setRandomDrawMethod(method);
                const ran3_detail::MainStream streamAtStart = ran3_detail::mainStream;
                const fast_draws::Stream fastStreamAtStart = fast_draws::stream;
                int64_t stepsOfFirst = -1;
                uint64_t drawsOfFirst = 0;
                for (int mode = 0; mode < 2; ++mode) {
                    const bool withCopy = mode == 1;
                    if (withCopy && copy->bytesInUse() == 0) continue;
                    ran3_detail::mainStream = streamAtStart;
                    fast_draws::stream = fastStreamAtStart;
                    std::unique_ptr<HistoryReads>& reads = withCopy ? copy : plain;
                    reads = demes.exchangeHistoryReads(std::move(reads));
                    int64_t steps = 0;
                    int64_t nodes = 0;
                    int built = 0;
                    const uint64_t drawsBefore = drawsSoFar(method);
                    const double start = processorSeconds();
                    CALLGRIND_START_INSTRUMENTATION;
                    // The method is chosen once for all the genealogies, as
                    // the genetic run does.
                    withRandomDraws([&](auto draws) {
                        using Draws = decltype(draws);
                        for (int i = 0; i < genealogies; ++i) {
                            if (demes.buildTreeOneOriginOneLayerRecombination<Draws>(i + 1)) {
                                ++built;
                                steps += lineageGenerations(demes.tree, endTime);
                                nodes += demes.tree.numNodes();
                            }
                        }
                    });
                    const double seconds = processorSeconds() - start;
                    CALLGRIND_STOP_INSTRUMENTATION;
                    const std::string dumpName = std::string(randomDrawMethodName(method)) +
                                                 (withCopy ? " copy" : " packed");
                    CALLGRIND_DUMP_STATS_AT(dumpName.c_str());
                    (void)dumpName;
                    reads = demes.exchangeHistoryReads(std::move(reads));
                    const uint64_t draws = drawsSoFar(method) - drawsBefore;
                    if (stepsOfFirst < 0) {
                        stepsOfFirst = steps;
                        drawsOfFirst = draws;
                    } else if (steps != stepsOfFirst || draws != drawsOfFirst) {
                        throw TException("the copy and the packed history gave other genealogies");
                    }
                    report << std::left << std::setw(34) << c.name << std::setw(10)
                           << randomDrawMethodName(method) << std::setw(8)
                           << (withCopy ? "copy" : "packed") << std::right << std::setw(10)
                           << std::setprecision(3) << seconds << std::setw(14) << steps
                           << std::setw(14) << std::setprecision(0) << steps / seconds
                           << std::setw(12) << std::setprecision(1)
                           << (built > 0 ? double(nodes) / built : 0.0);
                    if (draws > 0) {
                        const double floor = drawFloorSeconds(method, draws);
                        report << std::setw(12) << draws << std::setw(10) << std::setprecision(3)
                               << floor << std::setw(12) << std::setprecision(1) << seconds / floor;
                    } else {
                        report << std::setw(12) << "(not counted)";
                    }
                    if (built != genealogies) {
                        report << "  (" << genealogies - built << " not built)";
                    }
                    report << "\n";
                }
            }
            setRandomDrawMethod(RandomDrawMethod::Specified);
        }
        if (copy->bytesInUse() > 0) {
            const double builtMiB = copy->bytesInUse() / 1048576.0;
            const double start = processorSeconds();
            static_cast<const BackwardHistory&>(*copy).buildAll();
            const double seconds = processorSeconds() - start;
            report << "\nbackward copy after the cases: " << std::setprecision(1) << builtMiB
                   << " MiB (" << std::setprecision(2) << builtMiB * 1048576.0 / values
                   << " B/value); every chunk built: " << std::setprecision(1)
                   << copy->bytesInUse() / 1048576.0 << " MiB (" << std::setprecision(2)
                   << copy->bytesInUse() / values << " B/value) after " << std::setprecision(3)
                   << seconds << " s more\n";
        }
    } catch (const TException& e) {
        report << "benchmark failed: " << e.message().c_str() << "\n";
        status = 1;
    } catch (const std::exception& e) {
        report << "benchmark failed: " << e.what() << "\n";
        status = 1;
    }
    std::cout.rdbuf(terminal);
    std::error_code ignored;
    fs::remove_all(scratch, ignored);
    return status;
}
