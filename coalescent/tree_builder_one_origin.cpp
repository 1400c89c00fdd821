// The genealogy of a one-layer world grown from a single source. Before the
// expansion only the source population is left: it is followed generation by
// generation when the chromosome recombines, and otherwise completed in
// continuous time.

#include <cmath>
#include <vector>

#include "app/settings.h"
#include "app/world.h"
#include "coalescent/deme_collection.h"
#include "demography/cell.h"
#include "foundations/log.h"
#include "landscape/population_source.h"
#include "random/random_draws.h"

namespace {

// A size of zero gives rate 0 instead of dividing by zero; otherwise the rate is 1/size, so size
// 200 gives 0.005.
float coalescenceRateOf(int32_t size) {
    return size != 0 ? 1.0f / static_cast<float>(size) : 0.0f;
}

}  // namespace

// Runs the stored generations from EndTime down to generation 1 with the ordinary step, then hands
// generation 0 and earlier to completeOneOriginGenealogy.
template <class Draws>
int TDemeCollection::buildTreeOneOriginOneLayerRecombination(const int&) {
    GenealogyRun run;
    if (!prepareGenealogy(run)) return 0;
    TSettings& settings = owner->Settings;
    // Both values are discarded; the calls are kept only for the checking their second argument
    // asks for.
    settings.getIntParameter("TauValue", true);
    settings.getIntParameter("GenerationTime", true);
    const PopulationVector& sources = owner->io.populations;
    // More than one source is only logged; the build goes on, and completeOneOriginGenealogy uses
    // the first source alone.
    if (sources.count() > 1) {
        threadLog() << "****ERROR: Error in code : buildTreeOneOriginOneLayerRecombination funciton used "
               "with multiple origins!"
            << std::endl;
    }
    // The activeLoci test stops once the loci are down to one active node each: 10 samples on 3
    // loci start at 30 and stop at 3.
    while (run.g >= 1 && run.lineages > 1 && run.s < run.maxGenerations &&
           run.activeLoci > numLoci) {
        ordinaryGeneration<Draws>(run);
        // Overflowing sources are gathered after the step of generation 1, before g reaches 0, so
        // the ancestral steps find the lineages already in the source demes.
        if (run.g == 1 && run.gatherSources) gatherSourcePopulation();
        --run.g;
        ++run.s;
    }
    return completeOneOriginGenealogy<Draws>(run);
}

// Finishes a genealogy from the current run.g, normally 0. It applies the first source's resizes
// and gathers stray lineages into the first deme. It then coalesces either generation by
// generation (with recombination, or with at most one lineage) or in continuous time. The
// joint-trace builder ends here too.
template <class Draws>
int TDemeCollection::completeOneOriginGenealogy(GenealogyRun& run) {
    const PopulationVector& sources = owner->io.populations;
    const PopulationSource* source = sources.count() >= 1 ? &sources.at(0) : nullptr;
    // A nonzero tot_recomb selects the generation-by-generation path below instead of the
    // continuous-time draw.
    const bool recombines = tot_recomb != 0;
    // Once the generation budget is spent the genealogy is not completed by
    // other means: it ends as unfinished.
    if (run.s < run.maxGenerations) {
        startGeneration(run);
        // Here firstResize is applied only on the recombining path; buildTreeContinuousTime
        // applies it itself.
        if (source != nullptr && source->firstResize > 0 && recombines) {
            threadLog() << "At generation " << 0 << " resizing of Source " << source->name << " to "
                << source->firstResize << std::endl;
            for (int p = 0; p < numDemes; ++p) {
                TDeme& deme = *activeDeme(p);
                deme.size = source->firstResize;
                deme.coalRate = coalescenceRateOf(deme.size);
            }
        }
        // The ancestral population is one deme: lineages left elsewhere (a
        // source that spilled over its cell) join it, or they could never meet.
        if (run.lineages > 1 && !firstDemeHoldsAllLineages()) {
            UpdateDemeList();
            if (numDemes > 1) {
                threadLog() << "WARNING: at generation " << run.g << " the lineages of " << numDemes
                    << " demes are gathered in the deme of cell " << activeDeme(0)->cellIndex
                    << std::endl;
                // Each other deme's incoming and present lineages go by overflow migration to the
                // first deme's cell, and the list is then rebuilt.
                gatherLineagesInFirstDeme(static_cast<int>(run.g));
                UpdateDemeList();
            }
        }
        // With one lineage or fewer the loop below does not run, so this branch then only avoids
        // the continuous-time draw.
        if (recombines || run.lineages <= 1) {
            while (run.s < run.maxGenerations && run.lineages > 1 && run.activeLoci > numLoci) {
                startGeneration(run);
                for (int p = 0; p < numDemes; ++p) {
                    TDeme& deme = *activeDeme(p);
                    // The second size takes effect at g equal to minus bottleneckDuration: a
                    // duration of 50 resizes at g = -50, and nothing later in this loop changes it
                    // back.
                    if (source != nullptr && run.g == -source->bottleneckDuration &&
                        source->secondResize >= 1) {
                        threadLog() << "At generation " << run.g << " resizing of Source " << source->name
                            << " to " << source->secondResize << std::endl;
                        deme.size = source->secondResize;
                        deme.coalRate = coalescenceRateOf(deme.size);
                    }
                    coalesceAndRecombine<Draws>(deme, run);
                }
                run.activeLoci = TTree::sumActiveNodes;
                --run.g;
                ++run.s;
            }
        } else {
            // Only the first deme is completed in continuous time; its coalRate is reset from the
            // cell's size at generation 0, while deme->size sets the time scale.
            TDeme* deme = activeDeme(0);
            deme->coalRate = coalescenceRateOf(deme->cell->getN(0, deme->layer));
            threadLog() << "Entering continuous time function (saving time)!" << std::endl;
            buildTreeContinuousTime<Draws>(run.g, run.s, run.lineages, deme->size, deme);
            run.activeLoci = TTree::sumActiveNodes;
        }
    }
    return finishGenealogy(run);
}

// False for an empty list or an empty first deme; otherwise true only when no other deme holds
// lineages and no deme has any incoming.
bool TDemeCollection::firstDemeHoldsAllLineages() const {
    if (numDemes < 1 || activeDeme(0)->numLineages == 0) return false;
    for (int p = 1; p < numDemes; ++p) {
        const TDeme* deme = activeDeme(p);
        if (deme->numLineages > 0 || deme->numIncoming > 0) return false;
    }
    return activeDeme(0)->numIncoming == 0;
}

// Draws all remaining coalescence times at once, in units of the population size, scales them to
// generations and joins random pairs of the deme's lineages until one is left; only numLineages is
// written back.
template <class Draws>
void TDemeCollection::buildTreeContinuousTime(int64_t& g, int64_t& s, int& numLineages,
                                              const int& demeSize, TDeme* deme) {
    // The lineages that can be merged are those of the deme.
    const int n = deme->numLineages;
    const PopulationSource* source =
        owner->io.populations.count() >= 1 ? &owner->io.populations.at(0) : nullptr;

    // Coalescence times in units of the population size: times[i] is when i
    // lineages become i - 1.
    int64_t idum = 1;
    // Entries 0 and 1 are never filled; at least two are allocated even when n is 0 or 1.
    std::vector<double> times(static_cast<size_t>(n > 1 ? n + 1 : 2), 0.0);
    double elapsed = 0.0;
    // Each wait with i lineages is exponential with mean 2/(i(i-1)), drawn as -log(1-u) times that
    // mean, and the waits add up: for n = 3, times[3] holds the first wait (mean 1/3) and times[2]
    // adds the next (mean 1).
    for (int i = n; i >= 2; --i) {
        elapsed = elapsed -
                  2.0 * Draws::logarithm(1.0 - Draws::uniform(&idum)) / (static_cast<double>(i) * (i - 1));
        times[static_cast<size_t>(i)] = elapsed;
    }

    int m = demeSize;
    if (source != nullptr && source->firstResize > 0) {
        threadLog() << "At generation " << g << " resizing of Source " << source->name << " to "
            << source->firstResize << std::endl;
        m = source->firstResize;
    }
    // withBottleneck needs a nonzero m, a nonzero duration and a second size of at least 1; a null
    // source gives a duration of 0, so secondResize is read only when a source exists.
    const int bottleneck = source != nullptr ? source->bottleneckDuration : 0;
    const bool withBottleneck = m != 0 && bottleneck != 0 && source->secondResize >= 1;
    double ratio = 1.0;
    if (withBottleneck) {
        // ratio scales the time beyond the bottleneck: m = 1000 and secondResize 100 give 0.1.
        ratio = static_cast<double>(source->secondResize) / m;
        threadLog() << "At generation " << -bottleneck << " resizing of Source " << source->name << " to "
            << source->secondResize << std::endl;
    }

    int remaining = n;
    TNode* last = nullptr;
    while (remaining > 1) {
        int i = 0;
        int j = 1;
        if (remaining > 2) {
            constexpr int kMaxDraws = 51;
            i = static_cast<int>(Draws::uniform(&idum) * remaining);
            j = static_cast<int>(Draws::uniform(&idum) * remaining);
            // j is redrawn while it equals i; after 50 redraws without a different value the
            // method returns with the remaining lineages not merged.
            for (int draws = 1; j == i; ++draws) {
                if (draws == kMaxDraws) {
                    // Gives up: the genealogy stays incomplete.
                    numLineages = remaining;
                    return;
                }
                j = static_cast<int>(Draws::uniform(&idum) * remaining);
            }
        }
        // The merger's generation is the cumulative time times m, truncated; times 0.2 with m 1000
        // gives 200, and with a bottleneck of 50 and ratio 0.1 it becomes 50 + 150 * 0.1 = 65.
        int64_t generations = static_cast<int64_t>(times[static_cast<size_t>(remaining)] * m);
        if (withBottleneck && generations > bottleneck) {
            generations = static_cast<int64_t>((generations - bottleneck) * ratio + bottleneck);
        }
        // The lower position is always passed first, whichever draw produced it.
        const int lower = std::min(i, j);
        const int higher = std::max(i, j);
        last = deme->coalesceLineages(deme->lineages.elementAt(lower),
                                      deme->lineages.elementAt(higher), lower, higher,
                                      s + generations, g, tree);
        --remaining;
    }
    // The last merger becomes the root of every locus and takes the deme's list index; with fewer
    // than two lineages nothing is joined and the roots are left as they were.
    if (last != nullptr) {
        for (TNode*& root : tree.roots) root = last;
        last->demeNumber = deme->listIndex;
    }
    numLineages = remaining;
}

int TDemeCollection::buildTreeOneOriginOneLayerRecombination(const int& simulation) {
    return withRandomDraws([&](auto draws) {
        return buildTreeOneOriginOneLayerRecombination<decltype(draws)>(simulation);
    });
}

// Both draw types are instantiated; buildTreeFromJointTrace also calls completeOneOriginGenealogy.
template int TDemeCollection::buildTreeOneOriginOneLayerRecombination<SpecifiedDraws>(const int&);
template int TDemeCollection::buildTreeOneOriginOneLayerRecombination<FastDraws>(const int&);
template int TDemeCollection::completeOneOriginGenealogy<SpecifiedDraws>(GenealogyRun&);
template int TDemeCollection::completeOneOriginGenealogy<FastDraws>(GenealogyRun&);
