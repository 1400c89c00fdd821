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
#include "coalescent/immigrant_direction.h"
#include "demography/cell.h"
#include "foundations/log.h"
#include "random/fast_draws.h"
#include "random/random_draws.h"

namespace {

// A deme's view is fetched a few demes ahead, as in the one-chromosome builder.
constexpr size_t kViewPrefetchDistance = 8;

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
    static_assert(sizeof(Lineage) == 12, "a lineage of the joint trace takes 12 bytes");
}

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

void JointTracer::migrateRun(int32_t cell, const DemeGenerationCounts& counts, Lineage* run, int k,
                             int t) {
    MigrationDraw draw;
    draw.arrivals = counts.fromNorth + counts.fromSouth + counts.fromEast + counts.fromWest +
                    counts.fromOtherLayer;
    if (draw.arrivals == 0) {
        for (int i = 0; i < k; ++i) emit(run[i]);
        return;
    }
    draw.from[kNorth] = counts.fromNorth;
    draw.from[kSouth] = counts.fromSouth;
    draw.from[kEast] = counts.fromEast;
    draw.from[kWest] = counts.fromWest;
    draw.remainingSize = counts.size;
    const int previousSize = counts.previousSize;
    const uint8_t neighbours = neighbourBits(cell);
    stayPositions_.clear();
    int left = k;  // this chromosome's lineages still in the deme
    for (int i = 0; i < k; ++i) {
        // While the previous generation can hold every lineage, the ancestor is
        // an immigrant with probability arrivals/size; otherwise every lineage
        // must find an immigrant ancestor while immigrants remain.
        draw.range = previousSize != 0 && previousSize >= left ? draw.remainingSize : draw.arrivals;
        const int x = static_cast<int>(uniform() * draw.range);
        Direction direction = kNorth;
        if (x < draw.arrivals && (immigrantDirection(x, draw, neighbours, direction) ||
                                  redrawImmigrantDirection(x, draw, neighbours, direction))) {
            emit(Lineage{neighbourIndex(cell, direction), run[i].chromosome, run[i].node});
            --draw.from[direction];
            --draw.arrivals;
            --draw.remainingSize;
            --left;
        } else {
            stayPositions_.push_back(written_);
            emit(run[i]);
        }
    }
    if (previousSize == 0 && left > 0) redistribute(cell, left, t);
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
    for (int i = 0; i < k; ++i) {
        const Target& chosen = *populated[static_cast<int>(uniform() * found)];
        threadLog() << chosen.message << std::endl;
        noteCell(chosen.target);
        Lineage& stayed = next_[stayPositions_[static_cast<size_t>(i)]];
        --arrivingAt_[static_cast<size_t>(stayed.cell)];
        stayed.cell = chosen.target->dbIndex;
        if (arrivingAt_[static_cast<size_t>(stayed.cell)]++ == 0) reached_.push_back(stayed.cell);
    }
    return true;
}

void JointTracer::moveLone(int32_t cell, const DemeGenerationCounts& counts, const Lineage& lineage,
                           int x, int range) {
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
        emit(Lineage{neighbourIndex(cell, direction), lineage.chromosome, lineage.node});
    } else {
        emit(lineage);
    }
}

template <bool kSomeGrouped>
void JointTracer::moveLoneLineages(int32_t cell, const DemeGenerationCounts& counts,
                                   const LoneBands& bands, const Lineage* lineages, size_t count) {
    // The stream's state and the outputs in locals (the state as four
    // scalars, kept in registers): the loop's stores cannot then hold back
    // its draws. The band is a sum of comparisons, with no branch on whether
    // the lineage moves (which is not predictable: about 3 in 10 move).
    uint64_t s0 = rng_[0];
    uint64_t s1 = rng_[1];
    uint64_t s2 = rng_[2];
    uint64_t s3 = rng_[3];
    Lineage* const out = next_.data();
    int32_t* const arriving = arrivingAt_.data();
    size_t written = written_;
    const int32_t* const seenCount = seenCount_.data();
    for (size_t i = 0; i < count; ++i) {
        // The fields read one by one: a copy of the whole lineage was
        // stored to the stack and read back across two stores, which the
        // processor cannot forward.
        const uint32_t chromosome = lineages[i].chromosome;
        const int32_t node = lineages[i].node;
        if (kSomeGrouped && seenCount[chromosome] > 1) {
            groupKeys_.push_back(groupKey(chromosome, node));
            continue;
        }
        uint64_t state[4] = {s0, s1, s2, s3};
        const double u = fast_draws::unitInterval(fast_draws::advance(state));
        s0 = state[0];
        s1 = state[1];
        s2 = state[2];
        s3 = state[3];
        const int x = static_cast<int>(u * bands.range);
        const int band = (x >= bands.below[0]) + (x >= bands.below[1]) + (x >= bands.below[2]) +
                         (x >= bands.below[3]);
        const int32_t to = bands.destination[band];
        if (to < 0) {
            rng_[0] = s0;
            rng_[1] = s1;
            rng_[2] = s2;
            rng_[3] = s3;
            written_ = written;
            moveLone(cell, counts, lineages[i], x, bands.range);
            written = written_;
            s0 = rng_[0];
            s1 = rng_[1];
            s2 = rng_[2];
            s3 = rng_[3];
            continue;
        }
        Lineage& sent = out[written++];
        sent.cell = to;
        sent.chromosome = chromosome;
        sent.node = node;
        if (arriving[to]++ == 0) reached_.push_back(to);
    }
    written_ = written;
    rng_[0] = s0;
    rng_[1] = s1;
    rng_[2] = s2;
    rng_[3] = s3;
}

void JointTracer::processDeme(size_t run, int64_t s, int t) {
    Lineage* const lineages = current_.data() + runStarts_[run];
    const size_t count = runStarts_[run + 1] - runStarts_[run];
    const DemeGenerationCounts& counts = counts_[run];
    const int32_t cell = lineages[0].cell;
    // A chromosome met twice means coalescence is possible. (A finished
    // genealogy leaves no lineage: its last is not sent on.)
    // (In locals: the stores to the arrays could otherwise change the stamp.)
    const uint32_t stamp = ++stamp_;
    uint32_t* const seenStamp = seenStamp_.data();
    int32_t* const seenCount = seenCount_.data();
    bool several = false;
    for (size_t i = 0; i < count; ++i) {
        const uint32_t chromosome = lineages[i].chromosome;
        if (seenStamp[chromosome] == stamp) {
            several = true;
            ++seenCount[chromosome];
        } else {
            seenStamp[chromosome] = stamp;
            seenCount[chromosome] = 1;
        }
    }
    if (counts.size == 0) {
        threadLog() << "migration from an empty deme (no " << cell << " at time " << t << ")\n";
    }
    const int arrivals = counts.fromNorth + counts.fromSouth + counts.fromEast + counts.fromWest +
                         counts.fromOtherLayer;
    // A lineage alone of its chromosome here: one draw against the deme's
    // thresholds, its destination by band looked up once per deme (as
    // immigrantDirection gives it; a band that needs redraws goes the long way).
    const bool loneFast = counts.previousSize != 0 && arrivals > 0;
    int32_t destination[5] = {-1, -1, -1, -1, -1};
    const int below[3] = {counts.fromNorth, counts.fromNorth + counts.fromSouth,
                          counts.fromNorth + counts.fromSouth + counts.fromEast};
    if (loneFast) {
        MigrationDraw draw;
        draw.from[kNorth] = counts.fromNorth;
        draw.from[kSouth] = counts.fromSouth;
        draw.from[kEast] = counts.fromEast;
        draw.from[kWest] = counts.fromWest;
        const uint8_t neighbours = neighbourBits(cell);
        const int lowest[4] = {0, below[0], below[1], below[2]};
        for (int b = 0; b < 4; ++b) {
            Direction direction = kNorth;
            if (immigrantDirection(lowest[b], draw, neighbours, direction)) {
                destination[b] = neighbourIndex(cell, direction);
            }
        }
    }
    const int range = counts.size;
    // Entry 4: the lineage stays.
    destination[4] = cell;
    groupKeys_.clear();
    if (loneFast) {
        const LoneBands bands{
            {below[0], below[1], below[2], arrivals},
            {destination[0], destination[1], destination[2], destination[3], destination[4]},
            range};
        if (several) {
            moveLoneLineages<true>(cell, counts, bands, lineages, count);
        } else {
            moveLoneLineages<false>(cell, counts, bands, lineages, count);
        }
    } else {
        for (size_t i = 0; i < count; ++i) {
            if (several && seenCount_[lineages[i].chromosome] > 1) {
                groupKeys_.push_back(groupKey(lineages[i].chromosome, lineages[i].node));
            } else {
                migrateRun(cell, counts, &lineages[i], 1, t);
            }
        }
    }
    if (!several) return;
    // Then each chromosome met several times.
    // By chromosome, then node: sorted as keys (faster than the lineages).
    std::sort(groupKeys_.begin(), groupKeys_.end());
    const size_t inGroups = groupKeys_.size();
    grouped_.resize(inGroups);
    for (size_t i = 0; i < inGroups; ++i) {
        grouped_[i] = Lineage{cell, static_cast<uint32_t>(groupKeys_[i] >> 32),
                              static_cast<int32_t>(static_cast<uint32_t>(groupKeys_[i]))};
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

void JointTracer::endGeneration() {
    // A counting sort by cell: the demes reached, in the order first reached,
    // each with its lineages in the order they were sent there.
    runStarts_.clear();
    size_t position = 0;
    for (const int32_t reached : reached_) {
        const size_t c = static_cast<size_t>(reached);
        const int32_t arriving = arrivingAt_[c];
        if (arriving == 0) continue;  // left again by a redistribution
        runStarts_.push_back(position);
        cursor_[c] = position;
        position += static_cast<size_t>(arriving);
    }
    runStarts_.push_back(position);
    current_.resize(written_);
    for (size_t i = 0; i < written_; ++i) {
        const Lineage& l = next_[i];
        current_[cursor_[static_cast<size_t>(l.cell)]++] = l;
    }
    for (const int32_t reached : reached_) arrivingAt_[static_cast<size_t>(reached)] = 0;
    reached_.clear();
    written_ = 0;
}

void JointTracer::trace(std::vector<JointChromosomeTrace>& traces) {
    traces_ = &traces;
    reads_ = &demes_.historyReads();
    // The thread's stream, drawn from a copy the compiler can keep close.
    std::copy(fast_draws::stream.s, fast_draws::stream.s + 4, rng_);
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
        arrivingAt_.assign(capacity, 0);
        cursor_.assign(capacity, 0);
    }

    int32_t tips = 0;
    for (int p = 0; p < demes_.numSampledDemes; ++p) tips += demes_.sampledDeme(p)->sampleSize;
    lineagesLeft_.assign(chromosomes, tips);
    nextNode_.assign(chromosomes, tips);
    seenStamp_.assign(chromosomes, 0);
    seenCount_.assign(chromosomes, 0);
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
    reached_.clear();
    written_ = 0;
    if (active > 0) {
        // The sampled genes, as moves into their demes.
        int32_t tip = 0;
        next_.resize(static_cast<size_t>(tips) * chromosomes);
        for (int p = 0; p < demes_.numSampledDemes; ++p) {
            const TDeme* sampled = demes_.sampledDeme(p);
            noteCell(sampled->cell);
            for (uint32_t c = 0; c < chromosomes; ++c) {
                for (int32_t k = 0; k < sampled->sampleSize; ++k) {
                    emit(Lineage{sampled->cell->dbIndex, c, tip + k});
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
        // Every lineage is sent on once at most.
        if (next_.size() < current_.size()) next_.resize(current_.size());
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
    std::copy(rng_, rng_ + 4, fast_draws::stream.s);
    traces_ = nullptr;
}
