// Building one genealogy backwards through the stored history: every
// generation each deme holding lineages coalesces, recombines and sends its
// lineages to where their ancestors lived. Before the expansion several
// population sources may shrink, exchange migrants and finally merge.

#include <algorithm>

#include "app/settings.h"
#include "app/world.h"
#include "coalescent/deme_collection.h"
#include "coalescent/lineage_migration_step.h"
#include "demography/cell.h"
#include "history/state_db.h"
#include "foundations/log.h"
#include "landscape/population_source.h"
#include "random/random_draws.h"

namespace {

// How far ahead in the deme list the view pass fetches a deme's view, and the
// chunk slot it reads (after its view has arrived).
constexpr size_t kViewPrefetchDistance = 8;
constexpr size_t kSlotPrefetchDistance = 4;
constexpr int kDemePrefetchDistance = 4;
// The view's last series mask lies in the view's second cache line.
constexpr int kLastSeries = DemeChunkView::kSeries - 1;

float coalescenceRateOf(int32_t size) {
    return size != 0 ? 1.0f / static_cast<float>(size) : 0.0f;
}

void resize(TDeme& deme, int32_t size) {
    deme.size = size;
    deme.coalRate = coalescenceRateOf(size);
}

}  // namespace

const PopulationSource* TDemeCollection::sourceOf(const TDeme& deme) const {
    const int number = deme.cell->layerSource[0];
    const PopulationVector& sources = owner->io.populations;
    if (number < 1 || number > sources.count()) return nullptr;
    return &sources.at(number - 1);
}

int TDemeCollection::prepareGenealogy(GenealogyRun& run) {
    TSettings& settings = owner->Settings;
    // Every genealogy starts from the samples, whatever the previous one left.
    reset();
    int sampled = 0;
    for (int p = 0; p < numDemes; ++p) sampled += activeDeme(p)->sampleSize;
    if (sampled == 0) {
        threadLog() << "ERROR:{TDemeCollection::buildTree}:[Not enough lineages to perform coalescence!]"
            << std::endl;
        return 0;
    }
    run = GenealogyRun();
    run.endTime = settings.getIntParameter("EndTime", true);
    TDeme::numMigrEvents = 0;
    TDeme::_Demes = this;
    historyDatabase = owner->history;
    historyReads();  // plain reads when the history changed since the collection was sized
    if (setsCurrentTime_) cell::_Current_time = run.endTime;

    tree.resetLocusRecords(numLoci, sampled);
    tree.resetNodeMaxPos(numLoci);
    TDeme::totNumActiveLineages = 0;
    TDeme::numActiveDemes = 0;
    for (int p = 0; p < numDemes; ++p) {
        const TDeme* deme = activeDeme(p);
        TDeme::totNumActiveLineages += deme->numLineages;
        if (deme->numLineages > 0) ++TDeme::numActiveDemes;
    }
    for (int layer = 0; layer < NbDemePerCell; ++layer) tree.ResetMigrations(run.endTime, layer);
    // A single gene is its own ancestor on every locus.
    if (sampled == 1) {
        for (TNode*& root : tree.roots) root = tree.nodeAt(0);
    }

    run.maxGenerations = settings.getIntParameter("MaxNumGenerations", true);
    run.tau = -settings.getIntParameter("TauValue", true);
    run.activeLoci = static_cast<int64_t>(sampled) * numLoci;
    run.g = run.endTime;
    run.s = 1;
    run.lineages = sampled;
    run.gatherSources = settings.parameterExists("AllowSourcePopulationOverflow") &&
                        settings.getdoubleParameter("AllowSourcePopulationOverflow", false) == 0.0;
    recordMoves = NbDemePerCell > 1 && settings.getIntParameter("PropFile", true) != 0;
    forgetLineageRates();
    noLocusRecombines = true;
    for (int i = 0; i < locusRecombRate.count(); ++i) {
        if (locusRecombRate[i] != 0.0) noLocusRecombines = false;
    }
    // Whether the chromosome recombines at all, for the SNP placement.
    const int lastRate = std::min(numLoci - 1, locusRecombRate.count());
    isRecombination =
        tree.nodeAt(0)->update_recombination_proba(0, lastRate, &locusRecombRate) >= 1e-10;
    return 1;
}

void TDemeCollection::startGeneration(const GenealogyRun& run) {
    if (setsCurrentTime_) cell::_Current_time = static_cast<int>(run.g);
    TDeme::_frictionTime = static_cast<int32_t>(std::max<int64_t>(run.g, 0));
}

template <class Draws>
void TDemeCollection::coalesceAndRecombine(TDeme& deme, GenealogyRun& run) {
    // A lone lineage neither coalesces nor recombines (no draw, no message):
    // most demes hold one, and skip both calls.
    if (deme.numLineages > 1) run.lineages -= deme.coalesce<Draws>(run.s, run.g, tree);
    if (deme.numLineages > 1) run.lineages += deme.recombination_per_lineage<Draws>(run.s, tree);
}

void TDemeCollection::readCountsOfListedDemes(int t) {
    const size_t listed = static_cast<size_t>(numDemes);
    if (generationCounts_.size() < listed) {
        generationCounts_.resize(listed);
        generationReads_.resize(listed);
    }
    for (size_t p = 0; p < listed; ++p) {
        TDeme& deme = *listedDemes_[p];
        const bool sizeKnown =
            deme.sizeAheadStamp_ == genealogyStamp_ && deme.sizeAheadGeneration_ == t;
        if (sizeKnown) generationCounts_[p].size = deme.sizeAhead_;
        generationReads_[p] = DemeRead{deme.cellIndex, deme.layer, sizeKnown ? 0 : 1};
    }
    readsInUse_->readGeneration(t, generationReads_.data(), listed, generationCounts_.data());
}

void TDemeCollection::readCountsThroughViews(int t) {
    const size_t listed = static_cast<size_t>(numDemes);
    if (generationCounts_.size() < listed) {
        generationCounts_.resize(listed);
        generationReads_.resize(listed);
    }
    if (openedViews_.size() < listed) {
        openedViews_.resize(listed);
        openedPositions_.resize(listed);
        openedCounts_.resize(listed);
    }
    // A tight pass over the listed demes, whose loads overlap: most read
    // their generation through the view of their chunk.
    // The records and chunks are far apart in memory: each deme's view is
    // fetched a few positions ahead, and the slot it will read a little later,
    // once the view itself has arrived. (Prefetches change no value read.)
    size_t opened = 0;
    TDeme* const* const demes = listedDemes_.data();
    for (size_t p = 0; p < listed; ++p) {
        if (p + kViewPrefetchDistance < listed) {
            const DemeChunkView& ahead = demes[p + kViewPrefetchDistance]->chunkView_;
            __builtin_prefetch(&ahead.first);
            __builtin_prefetch(&ahead.mask[kLastSeries]);
        }
        if (p + kSlotPrefetchDistance < listed) {
            const DemeChunkView& ahead = demes[p + kSlotPrefetchDistance]->chunkView_;
            if (ahead.serves(t)) {
                __builtin_prefetch(ahead.slotAddress(static_cast<unsigned>(t - ahead.first)));
            }
        }
        TDeme& deme = *demes[p];
        if (deme.chunkView_.serves(t)) {
            deme.chunkView_.read(t, generationCounts_[p]);
            continue;
        }
        // Its chunk's header is asked for now, to arrive while the pass goes
        // on: the views are renewed after it.
        readsInUse_->prefetchView(t, deme.cellIndex, deme.layer);
        generationReads_[opened] = DemeRead{deme.cellIndex, deme.layer, 1};
        openedPositions_[opened] = static_cast<int32_t>(p);
        openedViews_[opened] = &deme.chunkView_;
        ++opened;
    }
    if (opened == 0) return;
    readsInUse_->readGenerationAndViews(t, generationReads_.data(), opened, openedCounts_.data(),
                                          openedViews_.data());
    for (size_t k = 0; k < opened; ++k) {
        generationCounts_[static_cast<size_t>(openedPositions_[k])] = openedCounts_[k];
    }
}

void TDemeCollection::rememberSizeAhead(TDeme& deme, const TDeme::StoredCounts& counts,
                                        int t) const {
    if (t > 0) {
        deme.sizeAhead_ = counts.previousSize;
        deme.sizeAheadGeneration_ = t - 1;
        deme.sizeAheadStamp_ = genealogyStamp_;
    }
}

template <class Draws, bool kViews>
void TDemeCollection::processListedDemes(GenealogyRun& run, int t) {
    const int listed = numDemes;
    emptyAtPosition_.assign(static_cast<size_t>(listed), 0);
    defersArrivals_ = true;
    TDeme* const* const demes = listedDemes_.data();
    for (int p = 0; p < listed; ++p) {
        // A deme's step reads its first cache line (the counts of lineages)
        // and the one of its size, stream and lineages: fetched a few demes
        // ahead, as the views are.
        if (p + kDemePrefetchDistance < listed) {
            const TDeme& ahead = *demes[p + kDemePrefetchDistance];
            __builtin_prefetch(&ahead.numLineages, 1);
            __builtin_prefetch(&ahead.lineages, 1);
        }
        TDeme& deme = *demes[p];
        const TDeme::StoredCounts& counts = generationCounts_[static_cast<size_t>(p)];
        // (The views need no size remembered: they read it with the rest.)
        if (!kViews) rememberSizeAhead(deme, counts, t);
        if (run.g >= 0) resize(deme, counts.size);
        coalesceAndRecombine<Draws>(deme, run);
        deme.implementMigration<Draws>(deme.layer, counts);
        if (deme.numLineages == 0) {
            deme.emptiedInPass_ = true;
            deme.passPosition_ = p;
            emptyAtPosition_[static_cast<size_t>(p)] = 1;
            emptiedDemes_.push_back(&deme);
        }
    }
    defersArrivals_ = false;
}

template <class Draws>
void TDemeCollection::ordinaryGeneration(GenealogyRun& run) {
    startGeneration(run);
    // Every listed deme's counts are read before any deme is processed, so that
    // the reads' cache misses overlap. Nothing changes the history or the list
    // meanwhile: moved lineages arrive in the newly reached demes when the
    // pass is over (settleGeneration).
    const int t = TDeme::_frictionTime;
    if (viewsInUse_) {
        readCountsThroughViews(t);
        processListedDemes<Draws, true>(run, t);
    } else {
        readCountsOfListedDemes(t);
        processListedDemes<Draws, false>(run, t);
    }
    settleGeneration();
    run.activeLoci = TTree::sumActiveNodes;
}

void TDemeCollection::gatherLineagesInFirstDeme(const int& generation) {
    TDeme& first = *activeDeme(0);
    for (int p = 1; p < numDemes; ++p) {
        TDeme& deme = *activeDeme(p);
        // Lineages still in transit to this deme go along too.
        deme.takeIncomingLineages();
        deme.implementOverflowMigration(first.cell, generation, first.layer);
    }
}

template <class Draws>
void TDemeCollection::ancestralGenerationOfSources(GenealogyRun& run) {
    startGeneration(run);
    for (int c = 0; c < numDemes; ++c) {
        TDeme& deme = *activeDeme(c);
        // A deme whose cell no source seeded has no source-dependent steps.
        const PopulationSource* source = sourceOf(deme);
        if (run.g == 0) {
            if (source != nullptr && source->firstResize > 0) {
                threadLog() << "At generation " << 0 << " resizing of Source " << source->name << " to "
                    << source->firstResize << std::endl;
                resize(deme, source->firstResize);
            } else {
                resize(deme, deme.cell->getN(0, deme.layer));
            }
        }
        if (source != nullptr && run.g + source->bottleneckDuration == 0 &&
            source->secondResize >= 1) {
            threadLog() << "At generation " << run.g << " resizing of Source " << source->name << " to "
                << source->secondResize << std::endl;
            resize(deme, source->secondResize);
        }
        coalesceAndRecombine<Draws>(deme, run);
        if (source != nullptr && run.g > run.tau && source->preExpansionMigration != 0) {
            if (numDemes > 1) {
                deme.implementMultiOriginMigration<Draws>(static_cast<int>(run.g),
                                                          source->preExpansionMigration, c);
                deme.takeIncomingLineages();
            } else if (!run.multiOriginWarningWritten) {
                threadLog() << "WARNING: Only one population left -> multi origins migrations skipped!"
                    << std::endl;
                run.multiOriginWarningWritten = true;
            }
        }
        if (run.g == run.tau) {
            gatherLineagesInFirstDeme(static_cast<int>(run.g));
            TDeme& first = *activeDeme(0);
            const int ancestralSize = owner->Settings.getIntParameter("AncestralSize", true);
            const int size = ancestralSize >= 1 ? ancestralSize : first.cell->getN(0, first.layer);
            threadLog() << "At generation " << run.tau
                << " (tau) all remaining demes are merged in one single deme of size " << size
                << std::endl;
            resize(first, size);
            UpdateDemeList();
            break;
        }
    }
    run.activeLoci = TTree::sumActiveNodes;
}

void TDemeCollection::gatherSourcePopulation() {
    const std::vector<cell*>& land = owner->grid.landCells;
    for (cell* sourceCell : land) {
        const int q = sourceCell->layerSource[0];
        if (q == 0) continue;
        for (int p = 0; p < numDemes; ++p) {
            TDeme& deme = *activeDeme(p);
            if (deme.cell->sourceNumber == q) deme.implementOverflowMigration(sourceCell, 1, 0);
        }
        int population = sourceCell->getN(0, 0);
        for (const cell* other : land) {
            if (other->sourceNumber == q) population += other->getN(0, 0);
        }
        TDeme* sourceDeme = demeAt(sourceCell->dbIndex, 0);
        if (sourceDeme == nullptr) continue;
        resize(*sourceDeme, population);
        bool listed = false;
        for (int p = 0; p < numDemes && !listed; ++p) listed = activeDeme(p) == sourceDeme;
        if (sourceDeme->numLineages == 0 && !listed) {
            demeList[static_cast<size_t>(numDemes++)] = TDemeSlot{sourceDeme->cellIndex, 0};
            listedDemes_.push_back(sourceDeme);
        }
    }
    int p = 0;
    while (p < numDemes) {
        TDeme& deme = *activeDeme(p);
        deme.takeIncomingLineages();
        if (deme.numLineages == 0 && deme.cell->layerSource[deme.layer] == 0) {
            const size_t last = static_cast<size_t>(numDemes - 1);
            demeList[static_cast<size_t>(p)] = demeList[last];
            demeList[last] = TDemeSlot{-1, -1};
            listedDemes_[static_cast<size_t>(p)] = listedDemes_[last];
            listedDemes_.pop_back();
            --numDemes;
        } else {
            ++p;
        }
    }
}

int TDemeCollection::finishGenealogy(GenealogyRun& run) {
    --run.s;
    UpdateDemeList();
    AddNewDeme();
    if (run.lineages > 1) {
        // A recombining genealogy may keep lineages that carry no locus still
        // looking for its ancestor; it is usable once every locus has its root.
        const bool everyLocusRooted =
            std::none_of(tree.roots.begin(), tree.roots.end(),
                         [](const TNode* root) { return root == nullptr; });
        if (tot_recomb != 0 && everyLocusRooted) return 1;
        threadLog() << "num_lineages = " << run.lineages << std::endl;
        return 0;
    }
    if (setsCurrentTime_) cell::_Current_time = run.endTime;
    return 1;
}

template <class Draws>
int TDemeCollection::buildTree(const int&) {
    GenealogyRun run;
    if (!prepareGenealogy(run)) return 0;
    const int sources = owner->io.populations.count();
    while (run.lineages > 1 && run.s < run.maxGenerations && run.activeLoci > numLoci) {
        if (run.g >= 1 || sources <= 1) {
            ordinaryGeneration<Draws>(run);
        } else {
            ancestralGenerationOfSources<Draws>(run);
        }
        if (run.g == 1 && run.gatherSources) gatherSourcePopulation();
        --run.g;
        ++run.s;
    }
    return finishGenealogy(run);
}

int TDemeCollection::buildTree(const int& simulation) {
    return withRandomDraws([&](auto draws) { return buildTree<decltype(draws)>(simulation); });
}

// Both methods; the generation steps serve the one-origin builder too.
template int TDemeCollection::buildTree<SpecifiedDraws>(const int&);
template int TDemeCollection::buildTree<FastDraws>(const int&);
template void TDemeCollection::ordinaryGeneration<SpecifiedDraws>(GenealogyRun&);
template void TDemeCollection::ordinaryGeneration<FastDraws>(GenealogyRun&);
template void TDemeCollection::coalesceAndRecombine<SpecifiedDraws>(TDeme&, GenealogyRun&);
template void TDemeCollection::coalesceAndRecombine<FastDraws>(TDeme&, GenealogyRun&);
