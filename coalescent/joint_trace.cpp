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
#include <cstring>

#include "app/settings.h"
#include "app/world.h"
#include "coalescent/deme_collection.h"
#include "coalescent/immigrant_direction.h"
#include "demography/cell.h"
#include "foundations/log.h"
#include "random/fast_draws.h"
#include "random/random_draws.h"

namespace {

// A deme's view is fetched a few demes ahead, as in the one-chromosome builder.
constexpr size_t kViewPrefetchDistance = 16;
constexpr size_t kSlotPrefetchDistance = 8;
constexpr size_t kBucketPrefetchDistance = 4;
constexpr size_t kArrivalPrefetchDistance = 16;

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

JointTracer::JointTracer(TDemeCollection& demes) : demes_(demes) {
    static_assert(sizeof(Entry) == 8, "a lineage of the joint trace takes 8 bytes in its bucket");
}

void JointTracer::noteCell(::cell* c) {
    cells_[static_cast<size_t>(c->dbIndex)] = c;
}

uint8_t JointTracer::learnNeighbours(int32_t index) {
    uint8_t& bits = neighbours_[static_cast<size_t>(index)];
    const ::cell* c = cellAt(index);
    ::cell* const targets[kDirections] = {c->north, c->south, c->east, c->west};
    bits = kNeighboursKnown;
    // A draw among the arrivals from direction d goes to the first neighbour
    // present from d on (the north, south, east, west order of
    // immigrant_direction::amongNeighbours); none: it is drawn again. (Then
    // the cell itself, for the stayers' band, and room for a vector's load.)
    int32_t* const destinations = bandDestinations_[static_cast<size_t>(index)].to;
    for (int d = 0; d < kDirections; ++d) {
        if (targets[d] == nullptr) continue;
        bits |= static_cast<uint8_t>(1u << d);
        noteCell(targets[d]);
    }
    int first[kDirections];
    immigrant_direction::firstPresentFrom(bits & 0x0F, first);
    uint32_t directions = 0;
    for (int d = 0; d < kDirections; ++d) {
        destinations[d] = first[d] >= 0 ? targets[first[d]]->dbIndex : -1;
        directions |= static_cast<uint32_t>(first[d] >= 0 ? first[d] : 0) << (8 * d);
    }
    destinations[kDirections] = index;
    destinations[kBandDirections] = static_cast<int32_t>(directions);
    return bits;
}

void JointTracer::readCounts(int t) {
    const std::vector<int32_t>& occupied = buckets_.occupied();
    const size_t demes = occupied.size();
    counts_.resize(demes);
    readList_.resize(demes);
    if (!reads_->givesViews()) {
        for (size_t r = 0; r < demes; ++r) {
            readList_[r] = DemeRead{occupied[r], 0, 1};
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
            const auto ahead = static_cast<size_t>(occupied[r + kViewPrefetchDistance]);
            // (A view spans two cache lines at most.)
            __builtin_prefetch(&views_[ahead]);
            __builtin_prefetch(reinterpret_cast<const char*>(&views_[ahead] + 1) - 1);
        }
        // Then the generation's slots in the view's chunk.
        if (r + kSlotPrefetchDistance < demes) {
            const DemeChunkView& ahead =
                views_[static_cast<size_t>(occupied[r + kSlotPrefetchDistance])];
            if (ahead.serves(t)) {
                const auto slot = static_cast<unsigned>(t - ahead.first);
                __builtin_prefetch(ahead.slotAddress(slot - 1));
                __builtin_prefetch(ahead.slotAddress(slot) + 7);
            }
        }
        const int32_t index = occupied[r];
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

void JointTracer::coalesceRun(int32_t cell, Entry* run, int& k, int32_t size, int64_t s) {
    if (k <= 1) return;
    const uint32_t chromosome = run[0].chromosome;
    const double lineages = k;
    if (size != 0 && 1.0 > lineages * (lineages - 1.0) / 2.0 * (1.0 / size)) {
        constexpr int kMaxRedraws = 50;
        const float coalRate = 1.0f / static_cast<float>(size);
        const double p = coalRate * 0.5 * k * (k - 1);
        if (p == 0) return;
        if (uniform() > p) return;
        const int i = static_cast<int>(uniform() * k);
        int j = static_cast<int>(uniform() * k);
        for (int redraws = 0; j == i; ++redraws) {
            if (redraws == kMaxRedraws) {
                uniform();
                return;
            }
            j = static_cast<int>(uniform() * k);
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
        parents_.emplace_back(static_cast<int64_t>(uniform() * size), i);
    }
    std::sort(parents_.begin(), parents_.end());
    runScratch_.clear();
    int32_t current = run[parents_[0].second].node;
    for (size_t e = 1; e < parents_.size(); ++e) {
        const int32_t later = run[parents_[e].second].node;
        if (parents_[e].first == parents_[e - 1].first) {
            current = join(chromosome, later, current, s, cell);
        } else {
            runScratch_.push_back(Entry{chromosome, current});
            current = later;
        }
    }
    runScratch_.push_back(Entry{chromosome, current});
    k = static_cast<int>(runScratch_.size());
    std::copy(runScratch_.begin(), runScratch_.end(), run);
}

bool JointTracer::immigrantDirection(int x, const MigrationDraw& draw, uint8_t neighbours,
                                     Direction& direction) const {
    static_assert(kNorth == immigrant_direction::kNorth && kSouth == immigrant_direction::kSouth &&
                      kEast == immigrant_direction::kEast && kWest == immigrant_direction::kWest,
                  "one numbering of the directions");
    int found = 0;
    if (!immigrant_direction::amongNeighbours(x, 0, draw.from, neighbours, found)) return false;
    direction = static_cast<Direction>(found);
    return true;
}

bool JointTracer::redrawImmigrantDirection(int x, const MigrationDraw& draw, uint8_t neighbours,
                                           Direction& direction) {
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
        x = static_cast<int>(uniform() * draw.range);
        if (x >= draw.arrivals) return false;
        if (immigrantDirection(x, draw, neighbours, direction)) return true;
    }
}

void JointTracer::migrateRun(int32_t cell, const DemeGenerationCounts& counts, const Entry* run,
                             int k, int t) {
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
    const size_t firstStayer = stayers_.size();
    int left = k;  // this chromosome's lineages still in the deme
    // A lineage's band and its destination come from the cell's table while
    // the bands' bounds rise (immigrant_direction::bandOf); otherwise, and for
    // a band without a destination, from the direction search.
    const BandTable& table = bandDestinations_[static_cast<size_t>(cell)];
    const auto directions = static_cast<uint32_t>(table.to[kBandDirections]);
    for (int i = 0; i < k; ++i) {
        // While the previous generation can hold every lineage, the ancestor is
        // an immigrant with probability arrivals/size; otherwise every lineage
        // must find an immigrant ancestor while immigrants remain.
        draw.range = previousSize != 0 && previousSize >= left ? draw.remainingSize : draw.arrivals;
        const int x = static_cast<int>(uniform() * draw.range);
        if (x >= draw.arrivals) {
            stayers_.push_back(run[i]);
            continue;
        }
        int32_t to = -1;
        uint32_t direction = 0;
        if (immigrant_direction::boundsRise(draw.from)) {
            const int band = immigrant_direction::bandOf(x, draw.from);
            to = table.to[band];
            direction = (directions >> (8 * band)) & 3u;
        }
        if (to < 0) {
            Direction found = kNorth;
            if (!immigrantDirection(x, draw, neighbours, found) &&
                !redrawImmigrantDirection(x, draw, neighbours, found)) {
                stayers_.push_back(run[i]);
                continue;
            }
            to = neighbourIndex(cell, found);
            direction = found;
        }
        send(to, run[i].chromosome, run[i].node);
        --draw.from[direction];
        --draw.arrivals;
        --draw.remainingSize;
        --left;
    }
    if (previousSize == 0 && left > 0) redistribute(cell, firstStayer, t);
}

bool JointTracer::redistribute(int32_t index, size_t first, int t) {
    // The previous generation (t >= 1 in the joint generations).
    const int previous = t - 1;
    ::cell* const c = cellAt(index);
    const size_t k = stayers_.size() - first;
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
    for (size_t i = first; i < stayers_.size(); ++i) {
        const Target& chosen = *populated[static_cast<int>(uniform() * found)];
        threadLog() << chosen.message << std::endl;
        noteCell(chosen.target);
        send(chosen.target->dbIndex, stayers_[i].chromosome, stayers_[i].node);
    }
    stayers_.resize(first);
    return true;
}

int32_t JointTracer::loneDestination(int32_t cell, const DemeGenerationCounts& counts, int x,
                                     int range) {
    MigrationDraw draw;
    draw.from[kNorth] = counts.fromNorth;
    draw.from[kSouth] = counts.fromSouth;
    draw.from[kEast] = counts.fromEast;
    draw.from[kWest] = counts.fromWest;
    draw.arrivals = counts.fromNorth + counts.fromSouth + counts.fromEast + counts.fromWest +
                    counts.fromOtherLayer;
    draw.remainingSize = counts.size;
    draw.range = range;
    const uint8_t neighbours = neighbourBits(cell);
    Direction direction = kNorth;
    if (immigrantDirection(x, draw, neighbours, direction) ||
        redrawImmigrantDirection(x, draw, neighbours, direction)) {
        return neighbourIndex(cell, direction);
    }
    return cell;
}

void JointTracer::processDeme(size_t run, int64_t s, int t) {
    const int32_t cell = buckets_.occupied()[run];
    JointBuckets::Bucket& bucket = buckets_.bucket(cell);
    Entry* const lineages = buckets_.entries(bucket);
    const uint32_t count = bucket.count;
    const DemeGenerationCounts& counts = counts_[run];
    // A chromosome met twice means coalescence is possible. (A finished
    // genealogy leaves no lineage: its last is not sent on.)
    // (In locals: the stores to the arrays could otherwise change the stamp.)
    const uint64_t stamp = nextStamp();
    uint64_t* const seen = seen_.data();
    // (Without branches: in the demes that hold several of a chromosome,
    // whether a lineage's was met before is not predictable.)
    // (Met again: before is stamp << 32 | n and becomes fresh + n, by a mask
    // rather than a select, which the compiler turned into a branch.)
    const uint64_t fresh = stamp << 32 | 1;
    uint64_t again = 0;
    for (uint32_t i = 0; i < count; ++i) {
        const uint32_t chromosome = lineages[i].chromosome;
        const uint64_t before = seen[chromosome];
        const uint64_t mask = uint64_t{0} - static_cast<uint64_t>((before >> 32) == stamp);
        again |= mask;
        seen[chromosome] = fresh + (before & mask & 0xFFFFFFFFu);
    }
    const bool several = again != 0;
    if (counts.size == 0) {
        threadLog() << "migration from an empty deme (no " << cell << " at time " << t << ")\n";
    }
    const int arrivals = counts.fromNorth + counts.fromSouth + counts.fromEast + counts.fromWest +
                         counts.fromOtherLayer;
    // A lineage alone of its chromosome here: one draw against the deme's
    // thresholds, its destination by band looked up once per deme (as
    // immigrantDirection gives it; a band that needs redraws goes the long way).
    const bool loneFast = counts.previousSize != 0 && arrivals > 0;
    stayers_.clear();
    size_t setAsideCount = 0;  // in setAside_
    uint32_t kept = 0;
    if (loneFast) {
        // The lone lineages first packed at the front, the others set aside.
        uint32_t lone = count;
        if (several) {
            // (Each written to both places, the one that does not apply not
            // advancing: which applies is not predictable.)
            if (setAside_.size() < count) setAside_.resize(count);
            Entry* const aside = setAside_.data();
            lone = 0;
            uint32_t setAside = 0;
            // (A lineage copied as one word: as two fields it took four stores.)
            for (uint32_t i = 0; i < count; ++i) {
                uint64_t e;
                std::memcpy(&e, &lineages[i], sizeof e);
                const uint32_t grouped = metHere(seen[lineages[i].chromosome]) > 1;
                std::memcpy(&lineages[lone], &e, sizeof e);
                std::memcpy(&aside[setAside], &e, sizeof e);
                lone += 1 - grouped;
                setAside += grouped;
            }
            setAsideCount = setAside;
        }
        neighbourBits(cell);
        const int below[3] = {counts.fromNorth, counts.fromNorth + counts.fromSouth,
                              counts.fromNorth + counts.fromSouth + counts.fromEast};
        const joint_lanes::Bands bands{
            {static_cast<double>(below[0]), static_cast<double>(below[1]),
             static_cast<double>(below[2]), static_cast<double>(arrivals)},
            static_cast<double>(counts.size),
            bandDestinations_[static_cast<size_t>(cell)].to};
        // Four at a time; a block with a band that needs the full search one
        // lineage at a time, with the block's uniforms.
        joint_lanes::Step step{0, 0, moved_};
        double u[joint_lanes::kLanes];
        while (stepBlocks_(lanes_, bands, lineages, lone, step, moverEntries_.data(),
                           moverCells_.data(), u)) {
            const uint32_t block = std::min<uint32_t>(joint_lanes::kLanes, lone - step.next);
            for (uint32_t j = 0; j < block; ++j) {
                const Entry e = lineages[step.next + j];
                const double x = u[j] * bands.range;
                int32_t to = bands.destination[joint_lanes::bandOf(bands, x)];
                if (to < 0) to = loneDestination(cell, counts, static_cast<int>(x), counts.size);
                if (to == cell) {
                    lineages[step.kept++] = e;
                } else {
                    moverEntries_[step.moved] = e;
                    moverCells_[step.moved++] = to;
                }
            }
            step.next += block;
        }
        kept = step.kept;
        moved_ = step.moved;
    } else {
        for (uint32_t i = 0; i < count; ++i) {
            if (several && metHere(seen[lineages[i].chromosome]) > 1) {
                if (setAside_.size() == setAsideCount) setAside_.resize(setAsideCount + 1);
                setAside_[setAsideCount++] = lineages[i];
            } else {
                const Entry lone = lineages[i];
                migrateRun(cell, counts, &lone, 1, t);
            }
        }
    }
    if (several) {
        // Then each chromosome met several times, its lineages gathered (the
        // chromosomes in the order first met, each one's lineages in the
        // bucket's order: they are exchangeable, so any fixed order gives the
        // same law).
        size_t inGroups = 0;
        const Entry* const aside = setAside_.data();
        for (size_t i = 0; i < setAsideCount; ++i) {
            uint64_t& met = seen[aside[i].chromosome];
            if (metHere(met) == 0) continue;  // already placed
            gatherAt_[aside[i].chromosome] = static_cast<uint32_t>(inGroups);
            inGroups += metHere(met);
            met &= ~uint64_t{0xFFFFFFFF};
        }
        grouped_.resize(inGroups);
        for (size_t i = 0; i < setAsideCount; ++i) {
            grouped_[gatherAt_[aside[i].chromosome]++] = aside[i];
        }
        size_t first = 0;
        while (first < inGroups) {
            const uint32_t chromosome = grouped_[first].chromosome;
            size_t end = first + 1;
            while (end < inGroups && grouped_[end].chromosome == chromosome) ++end;
            int k = static_cast<int>(end - first);
            coalesceRun(cell, &grouped_[first], k, counts.size, s);
            if (lineagesLeft_[chromosome] > 1) migrateRun(cell, counts, &grouped_[first], k, t);
            first = end;
        }
    }
    // The stayers set aside go back to the bucket (there is room: none came in).
    std::copy(stayers_.begin(), stayers_.end(), lineages + kept);
    bucket.count = kept + static_cast<uint32_t>(stayers_.size());
}

void JointTracer::endGeneration() {
    // Each arrival reads its cell's bucket, then the bucket's end, fetched at
    // two distances ahead.
    const Entry* const entries = moverEntries_.data();
    const int32_t* const cells = moverCells_.data();
    for (size_t i = 0; i < moved_; ++i) {
        if (i + 2 * kArrivalPrefetchDistance < moved_) {
            buckets_.prefetchArrival(cells[i + 2 * kArrivalPrefetchDistance]);
        }
        if (i + kArrivalPrefetchDistance < moved_) {
            buckets_.prefetchArrivalEnd(cells[i + kArrivalPrefetchDistance]);
        }
        buckets_.add(cells[i], entries[i].chromosome, entries[i].node);
    }
    moved_ = 0;
    buckets_.endGeneration();
}

void JointTracer::trace(std::vector<JointChromosomeTrace>& traces) {
    traces_ = &traces;
    reads_ = &demes_.historyReads();
    // The thread's stream, drawn from a copy the compiler can keep close;
    // the lanes are seeded from its first output.
    std::copy(fast_draws::stream.s, fast_draws::stream.s + 4, rng_);
    joint_lanes::seed(lanes_, fast_draws::advance(rng_));
    TSettings& settings = demes_.owner->Settings;
    const int endTime = settings.getIntParameter("EndTime", true);
    const int64_t maxGenerations = settings.getIntParameter("MaxNumGenerations", true);
    const size_t chromosomes = traces.size();
    const size_t capacity = static_cast<size_t>(demes_.demeCapacity);
    if (cells_.size() != capacity || viewsOf_ != reads_) {
        cells_.assign(capacity, nullptr);
        views_.assign(capacity, DemeChunkView{});
        neighbours_.assign(capacity, 0);
        bandDestinations_.assign(capacity, BandTable{{-1, -1, -1, -1, -1, -1, -1, -1}});
        viewsOf_ = reads_;
    }
    buckets_.reset(capacity);

    int32_t tips = 0;
    for (int p = 0; p < demes_.numSampledDemes; ++p) tips += demes_.sampledDeme(p)->sampleSize;
    lineagesLeft_.assign(chromosomes, tips);
    nextNode_.assign(chromosomes, tips);
    seen_.assign(chromosomes, 0);
    gatherAt_.assign(chromosomes, 0);
    stamp_ = 0;
    for (JointChromosomeTrace& trace : traces) {
        trace.coalescences.clear();
        trace.survivors.clear();
        trace.g = endTime;
        trace.s = 1;
        trace.lineages = tips;
    }
    size_t active = tips > 1 ? chromosomes : 0;
    moved_ = 0;
    if (active > 0) {
        // The sampled genes, as moves into their demes. Every lineage moves
        // at most once a generation (the lanes write whole blocks: room for
        // a block more).
        const size_t lineages = static_cast<size_t>(tips) * chromosomes;
        moverEntries_.resize(lineages + joint_lanes::kLanes);
        moverCells_.resize(lineages + joint_lanes::kLanes);
        for (int p = 0; p < demes_.numSampledDemes; ++p) {
            const TDeme* sampled = demes_.sampledDeme(p);
            buckets_.reserve(sampled->cell->dbIndex, static_cast<uint32_t>(sampled->sampleSize) *
                                                         static_cast<uint32_t>(chromosomes));
        }
        int32_t tip = 0;
        for (int p = 0; p < demes_.numSampledDemes; ++p) {
            const TDeme* sampled = demes_.sampledDeme(p);
            noteCell(sampled->cell);
            for (uint32_t c = 0; c < chromosomes; ++c) {
                for (int32_t k = 0; k < sampled->sampleSize; ++k) {
                    send(sampled->cell->dbIndex, c, tip + k);
                }
            }
            tip += sampled->sampleSize;
        }
        endGeneration();
    }

    int64_t g = endTime;
    int64_t s = 1;
    while (active > 0 && s < maxGenerations && g >= 1) {
        const int t = static_cast<int>(g);
        readCounts(t);
        const size_t demes = buckets_.occupied().size();
        for (size_t r = 0; r < demes; ++r) {
            // A deme's bucket and its cell's neighbours are fetched a few
            // demes ahead, then its lineages (found from the bucket).
            if (r + 2 * kBucketPrefetchDistance < demes) {
                buckets_.prefetchBucket(r + 2 * kBucketPrefetchDistance);
                const auto ahead =
                    static_cast<size_t>(buckets_.occupied()[r + 2 * kBucketPrefetchDistance]);
                __builtin_prefetch(&neighbours_[ahead]);
                __builtin_prefetch(&bandDestinations_[ahead]);
            }
            if (r + kBucketPrefetchDistance < demes) {
                buckets_.prefetchLineages(r + kBucketPrefetchDistance);
            }
            processDeme(r, s, t);
        }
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
    for (const int32_t cell : buckets_.occupied()) {
        const JointBuckets::Bucket& b = buckets_.bucket(cell);
        const Entry* const e = buckets_.entries(b);
        for (uint32_t i = 0; i < b.count; ++i) {
            if (lineagesLeft_[e[i].chromosome] <= 1) continue;
            traces[e[i].chromosome].survivors.push_back(JointSurvivor{e[i].node, cellAt(cell)});
        }
    }
    std::copy(rng_, rng_ + 4, fast_draws::stream.s);
    traces_ = nullptr;
}
