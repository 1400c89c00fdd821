// The joint generations of a group of chromosomes (see joint_trace.h). The
// laws are those of one chromosome's generation step, deme by deme: its
// lineages in a deme coalesce (a single event while fewer than one is
// expected, otherwise every lineage draws its parent), then each draws
// whether its ancestor immigrated and from where, without replacement among
// the arrivals its chromosome has already taken, with the redraws on missing
// neighbours and the redistribution out of a deme whose previous generation
// was empty.

#include "coalescent/joint_trace.h"

#include <algorithm>
#include <climits>

#include "app/settings.h"
#include "app/world.h"
#include "coalescent/deme_collection.h"
#include "demography/cell.h"
#include "foundations/log.h"
#include "random/fast_draws.h"
#include "random/random_draws.h"

namespace {

// A deme's view is fetched a few demes ahead, as in the one-chromosome builder.
constexpr size_t kViewPrefetchDistance = 8;
constexpr int kRadixBits = 8;

// The x values trunc(u * range) can take for u in [0, 1): [lowest, highest].
void drawRange(int range, int& lowest, int& highest) {
    highest = range >= 1 ? range - 1 : 0;
    lowest = range >= 0 ? 0 : range + 1;
}

::cell* twoSteps(::cell* first, ::cell* cell::*direction) {
    return first != nullptr ? first->*direction : nullptr;
}

}  // namespace

bool jointTraceApplies(const TDemeCollection& demes) {
    if (randomDrawMethod() != RandomDrawMethod::Fast || NbDemePerCell > 1) return false;
    World* world = demes.owner;
    if (world == nullptr || world->io.populations.count() > 1) return false;
    TSettings& settings = world->Settings;
    const bool gatherSources =
        settings.parameterExists("AllowSourcePopulationOverflow") &&
        settings.getdoubleParameter("AllowSourcePopulationOverflow", false) == 0.0;
    return !gatherSources;
}

JointTracer::JointTracer(TDemeCollection& demes) : demes_(demes) {}

void JointTracer::noteCell(::cell* c) {
    cells_[static_cast<size_t>(c->dbIndex)] = c;
}

uint8_t JointTracer::neighbourBits(int32_t index) {
    uint8_t& bits = neighbours_[static_cast<size_t>(index)];
    if ((bits & kNeighboursKnown) != 0) return bits;
    const ::cell* c = cellAt(index);
    ::cell* const targets[kDirections] = {c->north, c->south, c->east, c->west};
    bits = kNeighboursKnown;
    for (int d = 0; d < kDirections; ++d) {
        int32_t& neighbour = neighbourIndices_[4 * static_cast<size_t>(index) + d];
        neighbour = -1;
        if (targets[d] == nullptr) continue;
        bits |= static_cast<uint8_t>(1u << d);
        neighbour = targets[d]->dbIndex;
        noteCell(targets[d]);
    }
    return bits;
}

int32_t JointTracer::neighbourIndex(int32_t index, Direction direction) {
    neighbourBits(index);
    return neighbourIndices_[4 * static_cast<size_t>(index) + direction];
}

void JointTracer::findDemes() {
    runStarts_.clear();
    const size_t count = current_.size();
    int32_t previous = -1;
    for (size_t i = 0; i < count; ++i) {
        if (current_[i].cell != previous) {
            runStarts_.push_back(i);
            previous = current_[i].cell;
        }
    }
    runStarts_.push_back(count);
}

void JointTracer::readCounts(int t) {
    const size_t demes = runStarts_.size() - 1;
    counts_.resize(demes);
    readList_.resize(demes);
    if (!reads_->givesViews()) {
        for (size_t r = 0; r < demes; ++r) {
            readList_[r] = DemeRead{current_[runStarts_[r]].cell, 0, 1};
        }
        reads_->readGeneration(t, readList_.data(), demes, counts_.data());
        return;
    }
    openedRuns_.resize(demes);
    openedViews_.resize(demes);
    openedCounts_.resize(demes);
    size_t opened = 0;
    for (size_t r = 0; r < demes; ++r) {
        if (r + kViewPrefetchDistance < demes) {
            const size_t ahead =
                static_cast<size_t>(current_[runStarts_[r + kViewPrefetchDistance]].cell);
            __builtin_prefetch(&views_[ahead]);
        }
        const int32_t index = current_[runStarts_[r]].cell;
        DemeChunkView& view = views_[static_cast<size_t>(index)];
        if (view.serves(t)) {
            view.read(t, counts_[r]);
            continue;
        }
        readList_[opened] = DemeRead{index, 0, 1};
        openedRuns_[opened] = static_cast<int32_t>(r);
        openedViews_[opened] = &view;
        ++opened;
    }
    if (opened == 0) return;
    reads_->readGenerationAndViews(t, readList_.data(), opened, openedCounts_.data(),
                                   openedViews_.data());
    for (size_t k = 0; k < opened; ++k) {
        counts_[static_cast<size_t>(openedRuns_[k])] = openedCounts_[k];
    }
}

int32_t JointTracer::join(uint32_t chromosome, int32_t left, int32_t right, int64_t s,
                          int32_t historyIndex) {
    JointChromosomeTrace& trace = (*traces_)[chromosome];
    trace.coalescences.push_back(
        JointCoalescence{left, right, static_cast<int32_t>(s), historyIndex});
    if (--lineagesLeft_[chromosome] == 1) {
        // The genealogy is complete: it stops at the end of this generation.
        trace.lineages = 1;
        trace.s = s + 1;
        trace.g = trace.g - s;  // EndTime - s
        ++finishedThisGeneration_;
    }
    return nextNode_[chromosome]++;
}

void JointTracer::coalesceRun(int32_t cell, Lineage* run, int& k, int32_t size, int64_t s) {
    if (k <= 1) return;
    const uint32_t chromosome = run[0].chromosome;
    const double lineages = k;
    if (size != 0 && 1.0 > lineages * (lineages - 1.0) / 2.0 * (1.0 / size)) {
        constexpr int kMaxRedraws = 50;
        const float coalRate = 1.0f / static_cast<float>(size);
        const double p = coalRate * 0.5 * k * (k - 1);
        if (p == 0) return;
        if (fast_draws::uniform() > p) return;
        const int i = static_cast<int>(fast_draws::uniform() * k);
        int j = static_cast<int>(fast_draws::uniform() * k);
        for (int redraws = 0; j == i; ++redraws) {
            if (redraws == kMaxRedraws) {
                fast_draws::uniform();
                return;
            }
            j = static_cast<int>(fast_draws::uniform() * k);
        }
        const int lower = std::min(i, j);
        const int higher = std::max(i, j);
        run[lower].node = join(chromosome, run[lower].node, run[higher].node, s, cell);
        run[higher] = run[k - 1];
        --k;
        return;
    }
    if (size == 0) {
        threadLog() << "TDeme::coalesce_curNumLineages() : deme size of population " << cell
                    << " is zero !" << std::endl;
        return;
    }
    // Every lineage draws its parent; those with the same parent merge, the
    // later joining the earlier (already merged) ones.
    parents_.clear();
    for (int i = 0; i < k; ++i) {
        parents_.emplace_back(static_cast<int64_t>(fast_draws::uniform() * size), i);
    }
    std::sort(parents_.begin(), parents_.end());
    runScratch_.clear();
    int32_t current = run[parents_[0].second].node;
    for (size_t e = 1; e < parents_.size(); ++e) {
        const int32_t later = run[parents_[e].second].node;
        if (parents_[e].first == parents_[e - 1].first) {
            current = join(chromosome, later, current, s, cell);
        } else {
            runScratch_.push_back(Lineage{cell, chromosome, current});
            current = later;
        }
    }
    runScratch_.push_back(Lineage{cell, chromosome, current});
    k = static_cast<int>(runScratch_.size());
    std::copy(runScratch_.begin(), runScratch_.end(), run);
}

bool JointTracer::immigrantDirection(int x, const MigrationDraw& draw, uint8_t neighbours,
                                     Direction& direction) const {
    // (x is negative only once more lineages moved than the population held.)
    int below = draw.from[kNorth];
    if (x < below && (neighbours & (1u << kNorth)) != 0) {
        direction = kNorth;
        return true;
    }
    below += draw.from[kSouth];
    if (x < below && (neighbours & (1u << kSouth)) != 0) {
        direction = kSouth;
        return true;
    }
    below += draw.from[kEast];
    if (x < below && (neighbours & (1u << kEast)) != 0) {
        direction = kEast;
        return true;
    }
    if ((neighbours & (1u << kWest)) != 0) {
        direction = kWest;
        return true;
    }
    return false;
}

bool JointTracer::redrawImmigrantDirection(int x, const MigrationDraw& draw, uint8_t neighbours,
                                           Direction& direction) const {
    const int fromNorth = draw.from[kNorth];
    const int fromSouth = draw.from[kSouth];
    const int fromEast = draw.from[kEast];
    for (;;) {
        // x fell where no neighbour exists: draw again, unless no draw can
        // ever end the search, in which case the lineage stays.
        int resolvedBelow = INT32_MIN;
        if ((neighbours & (1u << kNorth)) != 0) resolvedBelow = std::max(resolvedBelow, fromNorth);
        if ((neighbours & (1u << kSouth)) != 0) {
            resolvedBelow = std::max(resolvedBelow, fromNorth + fromSouth);
        }
        if ((neighbours & (1u << kEast)) != 0) {
            resolvedBelow = std::max(resolvedBelow, fromNorth + fromSouth + fromEast);
        }
        int lowest = 0;
        int highest = 0;
        drawRange(draw.range, lowest, highest);
        if (lowest >= resolvedBelow && highest < draw.arrivals) return false;
        x = static_cast<int>(fast_draws::uniform() * draw.range);
        if (x >= draw.arrivals) return false;
        if (immigrantDirection(x, draw, neighbours, direction)) return true;
    }
}

void JointTracer::migrateRun(int32_t cell, const DemeGenerationCounts& counts, Lineage* run, int k,
                             int t) {
    MigrationDraw draw;
    draw.arrivals = counts.fromNorth + counts.fromSouth + counts.fromEast + counts.fromWest +
                    counts.fromOtherLayer;
    if (draw.arrivals == 0) {
        stayers_.insert(stayers_.end(), run, run + k);
        return;
    }
    draw.from[kNorth] = counts.fromNorth;
    draw.from[kSouth] = counts.fromSouth;
    draw.from[kEast] = counts.fromEast;
    draw.from[kWest] = counts.fromWest;
    draw.remainingSize = counts.size;
    const int previousSize = counts.previousSize;
    const uint8_t neighbours = neighbourBits(cell);
    int left = k;  // this chromosome's lineages still in the deme
    for (int i = 0; i < k; ++i) {
        // While the previous generation can hold every lineage, the ancestor is
        // an immigrant with probability arrivals/size; otherwise every lineage
        // must find an immigrant ancestor while immigrants remain.
        draw.range = previousSize != 0 && previousSize >= left ? draw.remainingSize : draw.arrivals;
        const int x = static_cast<int>(fast_draws::uniform() * draw.range);
        Direction direction = kNorth;
        if (x < draw.arrivals && (immigrantDirection(x, draw, neighbours, direction) ||
                                  redrawImmigrantDirection(x, draw, neighbours, direction))) {
            movers_.push_back(Lineage{neighbourIndex(cell, direction), run[i].chromosome, run[i].node});
            --draw.from[direction];
            --draw.arrivals;
            --draw.remainingSize;
            --left;
        } else {
            stayers_.push_back(run[i]);
        }
    }
    if (previousSize == 0 && left > 0 && redistribute(cell, left, t)) {
        stayers_.resize(stayers_.size() - static_cast<size_t>(left));
    }
}

bool JointTracer::redistribute(int32_t index, int k, int t) {
    // The previous generation (t >= 1 in the joint generations).
    const int previous = t - 1;
    ::cell* const c = cellAt(index);
    threadLog() << "WARNING[TDeme::Move_Genes_If_NextSize_Equal_Zero]: Cell " << index
                << ", Deme 0, Generation " << (t - 1) << " -> Redistribution of " << k
                << " lineages in neighbouring cells!" << std::endl;
    struct Target {
        ::cell* target;
        const char* message;
    };
    const Target oneStep[4] = {{c->north, "extra gene move to north"},
                               {c->south, "extra gene move to south"},
                               {c->west, "extra gene move to west"},
                               {c->east, "extra gene move to east"}};
    const Target twoStepTargets[4] = {
        {twoSteps(c->north, &cell::north), "extra gene move two times north"},
        {twoSteps(c->south, &cell::south), "extra gene move two times south"},
        {twoSteps(c->west, &cell::west), "extra gene move two times west"},
        {twoSteps(c->east, &cell::east), "extra gene move two times east"}};
    const Target* populated[4];
    int found = 0;
    for (const Target& d : oneStep) {
        if (d.target != nullptr && d.target->getN(previous, 0) > 0) populated[found++] = &d;
    }
    if (found == 0) {
        for (const Target& d : twoStepTargets) {
            if (d.target != nullptr && d.target->getN(previous, 0) > 0) populated[found++] = &d;
        }
    }
    if (found == 0) {
        threadLog() << "ERROR[TDeme::implementMigration]: Lineages are prisonner in Cell " << index
                    << ", Deme 0, at generation " << t << std::endl;
        return false;
    }
    const size_t first = stayers_.size() - static_cast<size_t>(k);
    for (int i = 0; i < k; ++i) {
        const Target& chosen = *populated[static_cast<int>(fast_draws::uniform() * found)];
        threadLog() << chosen.message << std::endl;
        noteCell(chosen.target);
        const Lineage& stayed = stayers_[first + static_cast<size_t>(i)];
        movers_.push_back(Lineage{chosen.target->dbIndex, stayed.chromosome, stayed.node});
    }
    return true;
}

void JointTracer::processDeme(size_t run, int64_t s, int t) {
    Lineage* const lineages = current_.data() + runStarts_[run];
    const size_t count = runStarts_[run + 1] - runStarts_[run];
    const DemeGenerationCounts& counts = counts_[run];
    const int32_t cell = lineages[0].cell;
    // Lineages of finished genealogies are dropped; a chromosome met twice
    // means coalescence is possible.
    ++stamp_;
    bool several = false;
    size_t kept = 0;
    for (size_t i = 0; i < count; ++i) {
        const Lineage l = lineages[i];
        if (lineagesLeft_[l.chromosome] <= 1) continue;
        if (seenStamp_[l.chromosome] == stamp_) several = true;
        seenStamp_[l.chromosome] = stamp_;
        lineages[kept++] = l;
    }
    if (counts.size == 0) {
        threadLog() << "migration from an empty deme (no " << cell << " at time " << t << ")\n";
    }
    if (!several) {
        for (size_t i = 0; i < kept; ++i) migrateRun(cell, counts, &lineages[i], 1, t);
        return;
    }
    std::sort(lineages, lineages + kept, [](const Lineage& a, const Lineage& b) {
        return a.chromosome != b.chromosome ? a.chromosome < b.chromosome : a.node < b.node;
    });
    size_t first = 0;
    while (first < kept) {
        const uint32_t chromosome = lineages[first].chromosome;
        size_t end = first + 1;
        while (end < kept && lineages[end].chromosome == chromosome) ++end;
        int k = static_cast<int>(end - first);
        coalesceRun(cell, &lineages[first], k, counts.size, s);
        if (lineagesLeft_[chromosome] > 1) migrateRun(cell, counts, &lineages[first], k, t);
        first = end;
    }
}

void JointTracer::endGeneration() {
    // The movers sorted by cell, least significant digit first (stable), then
    // merged after the stayers of the same cell.
    const size_t moved = movers_.size();
    sortScratch_.resize(moved);
    Lineage* from = movers_.data();
    Lineage* to = sortScratch_.data();
    for (int shift = 0; shift < sortBits_; shift += kRadixBits) {
        size_t starts[(1 << kRadixBits) + 1] = {};
        const uint32_t mask = (1u << kRadixBits) - 1;
        for (size_t i = 0; i < moved; ++i) {
            ++starts[((static_cast<uint32_t>(from[i].cell) >> shift) & mask) + 1];
        }
        for (int d = 0; d < (1 << kRadixBits); ++d) starts[d + 1] += starts[d];
        for (size_t i = 0; i < moved; ++i) {
            to[starts[(static_cast<uint32_t>(from[i].cell) >> shift) & mask]++] = from[i];
        }
        std::swap(from, to);
    }
    current_.resize(stayers_.size() + moved);
    std::merge(stayers_.begin(), stayers_.end(), from, from + moved, current_.begin(),
               [](const Lineage& a, const Lineage& b) { return a.cell < b.cell; });
    stayers_.clear();
    movers_.clear();
}

void JointTracer::trace(std::vector<JointChromosomeTrace>& traces) {
    traces_ = &traces;
    reads_ = &demes_.historyReads();
    TSettings& settings = demes_.owner->Settings;
    const int endTime = settings.getIntParameter("EndTime", true);
    const int64_t maxGenerations = settings.getIntParameter("MaxNumGenerations", true);
    const size_t chromosomes = traces.size();
    const size_t capacity = static_cast<size_t>(demes_.demeCapacity);
    if (cells_.size() != capacity || viewsOf_ != reads_) {
        cells_.assign(capacity, nullptr);
        views_.assign(capacity, DemeChunkView{});
        neighbours_.assign(capacity, 0);
        neighbourIndices_.assign(4 * capacity, -1);
        viewsOf_ = reads_;
        sortBits_ = 0;
        while (sortBits_ < 31 && (capacity >> sortBits_) > 1) sortBits_ += kRadixBits;
    }

    int32_t tips = 0;
    for (int p = 0; p < demes_.numSampledDemes; ++p) tips += demes_.sampledDeme(p)->sampleSize;
    lineagesLeft_.assign(chromosomes, tips);
    nextNode_.assign(chromosomes, tips);
    seenStamp_.assign(chromosomes, 0);
    stamp_ = 0;
    for (JointChromosomeTrace& trace : traces) {
        trace.coalescences.clear();
        trace.survivors.clear();
        trace.g = endTime;
        trace.s = 1;
        trace.lineages = tips;
    }
    size_t active = tips > 1 ? chromosomes : 0;
    current_.clear();
    stayers_.clear();
    movers_.clear();
    if (active > 0) {
        // The sampled genes, as moves into their demes.
        int32_t tip = 0;
        for (int p = 0; p < demes_.numSampledDemes; ++p) {
            const TDeme* sampled = demes_.sampledDeme(p);
            noteCell(sampled->cell);
            for (uint32_t c = 0; c < chromosomes; ++c) {
                for (int32_t k = 0; k < sampled->sampleSize; ++k) {
                    movers_.push_back(Lineage{sampled->cell->dbIndex, c, tip + k});
                }
            }
            tip += sampled->sampleSize;
        }
        endGeneration();
    }
    peakLineages_ = current_.size();

    int64_t g = endTime;
    int64_t s = 1;
    while (active > 0 && s < maxGenerations && g >= 1) {
        const int t = static_cast<int>(g);
        findDemes();
        readCounts(t);
        const size_t demes = runStarts_.size() - 1;
        for (size_t r = 0; r < demes; ++r) processDeme(r, s, t);
        endGeneration();
        active -= finishedThisGeneration_;
        finishedThisGeneration_ = 0;
        --g;
        ++s;
    }
    for (uint32_t c = 0; c < chromosomes; ++c) {
        if (lineagesLeft_[c] <= 1) continue;
        traces[c].g = g;
        traces[c].s = s;
        traces[c].lineages = lineagesLeft_[c];
    }
    for (const Lineage& l : current_) {
        if (lineagesLeft_[l.chromosome] <= 1) continue;
        traces[l.chromosome].survivors.push_back(JointSurvivor{l.node, cellAt(l.cell)});
    }
    traces_ = nullptr;
}
