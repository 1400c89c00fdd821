// The chromosomes traced together (coalescent/joint_trace.h) against one
// chromosome at a time: the same distribution of genealogies, checked with
// exact expectations and two-sample tests over a few thousand loci, and the
// edge cases of the samples and the generation budget.

#include "coalescent/joint_trace.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <memory>
#include <vector>

#include "coalescent/deme_collection.h"
#include "coalescent_world.h"
#include "random/fast_draws.h"
#include "random/random_draws.h"
#include "support/chi_square.h"
#include "support/draw_method_scope.h"
#include "support/two_sample_tests.h"

namespace coalescent_test {
namespace {

using test_support::DrawMethodScope;

// Eight two-sample comparisons below: each at 0.001 / 8.
constexpr double kThreshold = 0.001 / 8;

class JointTraceTest : public CoalescentTest {
  protected:
    DrawMethodScope fast{RandomDrawMethod::Fast};
};

// What a finished genealogy gives the comparisons.
struct Genealogy {
    double rootTime;
    double length;  // summed branch lengths
};

Genealogy measure(TTree& tree) {
    Genealogy g{static_cast<double>(tree.rootOf(0)->time), 0.0};
    for (int64_t i = 0; i < tree.numNodes(); ++i) {
        const TNode* node = tree.nodeAt(i);
        if (node->ancestor != nullptr)
            g.length += static_cast<double>(node->ancestor->time - node->time);
    }
    return g;
}

// count genealogies one chromosome at a time.
std::vector<Genealogy> oneAtATime(HandWorld& hand, int count) {
    std::vector<Genealogy> out;
    TDemeCollection& d = hand.demes();
    for (int i = 0; i < count; ++i) {
        fast_draws::seedPart(1, static_cast<uint64_t>(i) + 1);
        EXPECT_EQ(d.buildTreeOneOriginOneLayerRecombination<FastDraws>(1), 1);
        expectSoundGenealogy(d.tree, 1);
        out.push_back(measure(d.tree));
    }
    return out;
}

// count genealogies traced together in groups of groupSize, then completed
// one by one; built tells which finished.
std::vector<Genealogy> together(HandWorld& hand, int count, int groupSize,
                                std::vector<int>* built = nullptr) {
    std::vector<Genealogy> out;
    TDemeCollection& d = hand.demes();
    JointTracer tracer(d);
    for (int first = 0; first < count; first += groupSize) {
        std::vector<JointChromosomeTrace> traces(
            static_cast<size_t>(std::min(groupSize, count - first)));
        fast_draws::seedPart(2, static_cast<uint64_t>(first));
        tracer.trace(traces);
        for (size_t c = 0; c < traces.size(); ++c) {
            fast_draws::seedPart(3, static_cast<uint64_t>(first) + c);
            const int done = d.buildTreeFromJointTrace<FastDraws>(traces[c]);
            if (built != nullptr) {
                built->push_back(done);
                continue;
            }
            EXPECT_EQ(done, 1);
            expectSoundGenealogy(d.tree, 1);
            out.push_back(measure(d.tree));
        }
    }
    return out;
}

std::vector<double> field(const std::vector<Genealogy>& all, double Genealogy::*member) {
    std::vector<double> values;
    for (const Genealogy& g : all) values.push_back(g.*member);
    return values;
}

double meanOf(const std::vector<double>& x) {
    return test_support::meanOf(x);
}

// Two-sample chi-square on bins cut at the pooled sample's deciles: the
// p-value that both samples come from one distribution.
double twoSampleChiSquarePValue(std::vector<double> x, std::vector<double> y) {
    std::vector<double> pooled = x;
    pooled.insert(pooled.end(), y.begin(), y.end());
    std::sort(pooled.begin(), pooled.end());
    std::vector<double> cuts;
    for (int q = 1; q < 10; ++q) {
        const double cut = pooled[pooled.size() * static_cast<size_t>(q) / 10];
        if (cuts.empty() || cut > cuts.back()) cuts.push_back(cut);
    }
    const size_t bins = cuts.size() + 1;
    std::vector<double> inX(bins, 0.0), inY(bins, 0.0);
    auto binOf = [&](double v) {
        return static_cast<size_t>(std::upper_bound(cuts.begin(), cuts.end(), v) - cuts.begin());
    };
    for (double v : x) inX[binOf(v)] += 1;
    for (double v : y) inY[binOf(v)] += 1;
    const double nx = static_cast<double>(x.size());
    const double ny = static_cast<double>(y.size());
    double statistic = 0.0;
    for (size_t b = 0; b < bins; ++b) {
        const double total = inX[b] + inY[b];
        if (total == 0) continue;
        const double ex = total * nx / (nx + ny);
        const double ey = total * ny / (nx + ny);
        statistic += (inX[b] - ex) * (inX[b] - ex) / ex + (inY[b] - ey) * (inY[b] - ey) / ey;
    }
    return test_support::chiSquareUpperTail(statistic, static_cast<double>(bins - 1));
}

// Two cells of constant size N; each generation `arrivals` of the N
// individuals of each cell came from the other.
std::unique_ptr<HandWorld> twoCells(int size, int arrivals, int endTime) {
    auto hand = std::make_unique<HandWorld>(std::vector<std::string>{"11"}, 1, endTime);
    for (cell* c : {hand->at(0, 0), hand->at(0, 1)}) hand->setNAll(c, 0, size);
    for (int t = 1; t <= endTime; ++t) {
        hand->setArrivals(hand->at(0, 0), t, 0, 0, 0, arrivals, 0);
        hand->setArrivals(hand->at(0, 1), t, 0, 0, 0, 0, arrivals);
    }
    hand->addSource(hand->at(0, 0), "origin");
    hand->setLoci(1, 0.0);
    return hand;
}

// The exact expectations of the two-cell process (N = 20, one arrival): two
// genes of one cell meet after 40 generations, of different cells after
// 50.53 (first-step analysis, as in tree_builder_test.cpp).
TEST_F(JointTraceTest, PairsMeetAfterTheExactExpectedTimeInBothEngines) {
    const int size = 20;
    const double m = 1.0 / size;
    const double c = 1.0 / size;
    const double staySame = (1 - m) * (size - 2.0) / (size - 1.0);
    const double gap = 1.0 / (2 * m * (1 - m));
    const double expectedSame = (1 + (1 - c) * (1 - staySame) * gap) / c;
    for (const bool apart : {false, true}) {
        SCOPED_TRACE(apart ? "genes in different cells" : "genes in one cell");
        auto hand = twoCells(size, 1, 4000);
        if (apart) {
            hand->sample(hand->at(0, 0), 1, 0, "w");
            hand->sample(hand->at(0, 1), 1, 0, "e");
        } else {
            hand->sample(hand->at(0, 0), 2, 0, "w");
        }
        hand->finishSamples();
        const int loci = 3000;
        const std::vector<double> joint = field(together(*hand, loci, 256), &Genealogy::rootTime);
        const std::vector<double> alone = field(oneAtATime(*hand, loci), &Genealogy::rootTime);
        const double expected = apart ? expectedSame + gap : expectedSame;
        const double sd = std::sqrt(test_support::varianceOf(joint));
        // |z| < 3.9: p > 1e-4 on each of the two means.
        EXPECT_NEAR(meanOf(joint), expected, 3.9 * sd / std::sqrt(loci));
        EXPECT_GT(twoSampleChiSquarePValue(joint, alone), kThreshold);
    }
}

// Many genes in small demes: several coalescences in one generation (every
// lineage drawing its parent), lineages of one locus leaving a deme without
// replacement among its arrivals, the continuous-time completion after a
// short history, and draws on arrivals from a missing neighbour (drawn again).
// Root times and tree lengths as one chromosome at a time.
TEST_F(JointTraceTest, ManyGenesInSmallDemesGiveTheGenealogiesOfOneLocusAtATime) {
    struct Case {
        const char* name;
        int size;
        int arrivals;
        int endTime;
        int fromMissingWest;  // arrivals the west cell records from its missing west
        int westGenes;
        int eastGenes;
    };
    const Case cases[] = {
        {"size 4, 2 arrivals, long history", 4, 2, 3000, 0, 5, 3},
        {"size 30, 3 arrivals, completed in continuous time from g = 0", 30, 3, 20, 0, 5, 3},
        {"a lone lineage's draw on arrivals from a missing neighbour: drawn again", 4, 1, 3000, 2,
         1, 1},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        auto hand = twoCells(k.size, k.arrivals, k.endTime);
        for (int t = 1; k.fromMissingWest > 0 && t <= k.endTime; ++t) {
            hand->setArrivals(hand->at(0, 0), t, 0, 0, 0, k.arrivals, k.fromMissingWest);
        }
        hand->sample(hand->at(0, 0), k.westGenes, 0, "w");
        hand->sample(hand->at(0, 1), k.eastGenes, 0, "e");
        hand->finishSamples();
        const int loci = 2000;
        const std::vector<Genealogy> joint = together(*hand, loci, 500);
        const std::vector<Genealogy> alone = oneAtATime(*hand, loci);
        EXPECT_GT(twoSampleChiSquarePValue(field(joint, &Genealogy::rootTime),
                                           field(alone, &Genealogy::rootTime)),
                  kThreshold);
        EXPECT_GT(twoSampleChiSquarePValue(field(joint, &Genealogy::length),
                                           field(alone, &Genealogy::length)),
                  kThreshold);
    }
}

TEST_F(JointTraceTest, AGroupTracedAgainWithTheSameStreamGivesTheSameTrace) {
    auto hand = twoCells(10, 2, 500);
    hand->sample(hand->at(0, 0), 6, 0, "w");
    hand->finishSamples();
    JointTracer tracer(hand->demes());
    std::vector<JointChromosomeTrace> first(40), second(40);
    fast_draws::seedPart(7, 9);
    tracer.trace(first);
    fast_draws::seedPart(7, 9);
    tracer.trace(second);
    for (size_t c = 0; c < first.size(); ++c) {
        ASSERT_EQ(first[c].coalescences.size(), second[c].coalescences.size());
        for (size_t e = 0; e < first[c].coalescences.size(); ++e) {
            EXPECT_EQ(first[c].coalescences[e].left, second[c].coalescences[e].left);
            EXPECT_EQ(first[c].coalescences[e].right, second[c].coalescences[e].right);
            EXPECT_EQ(first[c].coalescences[e].s, second[c].coalescences[e].s);
        }
        EXPECT_EQ(first[c].g, second[c].g);
    }
}

// The lone lineages' lanes in vectors and their plain twin: the same traces
// to the last bit, over blocks of every length, draws that need the full
// search (arrivals from a missing neighbour) and lineages left at the end.
TEST_F(JointTraceTest, TheLanesInVectorsAndTheirPlainTwinGiveTheSameTraces) {
    auto hand = twoCells(30, 3, 80);
    for (int t = 1; t <= 80; ++t) hand->setArrivals(hand->at(0, 0), t, 0, 0, 0, 3, 2);
    hand->sample(hand->at(0, 0), 5, 0, "w");
    hand->sample(hand->at(0, 1), 3, 0, "e");
    hand->finishSamples();
    JointTracer vectors(hand->demes());
    JointTracer plain(hand->demes());
    plain.stepWithoutVectors();
    for (const int chromosomes : {1, 7, 301}) {
        SCOPED_TRACE(chromosomes);
        std::vector<JointChromosomeTrace> first(static_cast<size_t>(chromosomes));
        std::vector<JointChromosomeTrace> second(first.size());
        fast_draws::seedPart(5, static_cast<uint64_t>(chromosomes));
        vectors.trace(first);
        const fast_draws::Stream after = fast_draws::stream;
        fast_draws::seedPart(5, static_cast<uint64_t>(chromosomes));
        plain.trace(second);
        EXPECT_TRUE(std::equal(after.s, after.s + 4, fast_draws::stream.s));
        size_t survivors = 0;
        for (size_t c = 0; c < first.size(); ++c) {
            const JointChromosomeTrace& a = first[c];
            const JointChromosomeTrace& b = second[c];
            ASSERT_EQ(a.coalescences.size(), b.coalescences.size());
            for (size_t e = 0; e < a.coalescences.size(); ++e) {
                EXPECT_EQ(a.coalescences[e].left, b.coalescences[e].left);
                EXPECT_EQ(a.coalescences[e].right, b.coalescences[e].right);
                EXPECT_EQ(a.coalescences[e].s, b.coalescences[e].s);
                EXPECT_EQ(a.coalescences[e].historyIndex, b.coalescences[e].historyIndex);
            }
            ASSERT_EQ(a.survivors.size(), b.survivors.size());
            for (size_t k = 0; k < a.survivors.size(); ++k) {
                EXPECT_EQ(a.survivors[k].node, b.survivors[k].node);
                EXPECT_EQ(a.survivors[k].cell, b.survivors[k].cell);
            }
            survivors += a.survivors.size();
            EXPECT_EQ(a.g, b.g);
            EXPECT_EQ(a.s, b.s);
            EXPECT_EQ(a.lineages, b.lineages);
        }
        if (chromosomes == 301) {
            EXPECT_GT(survivors, 0u);
        }
    }
}

TEST_F(JointTraceTest, SampleAndBudgetEdgeCases) {
    {
        SCOPED_TRACE("one gene: its own root, no coalescence");
        auto hand = twoCells(10, 1, 100);
        hand->sample(hand->at(0, 1), 1, 0, "e");
        hand->finishSamples();
        std::vector<int> built;
        together(*hand, 3, 3, &built);
        EXPECT_EQ(built, std::vector<int>(3, 1));
        EXPECT_EQ(hand->demes().tree.rootOf(0), hand->demes().tree.nodeAt(0));
    }
    {
        SCOPED_TRACE("the budget runs out: unfinished, as one chromosome at a time");
        auto hand = twoCells(1000, 1, 100);
        hand->set("MaxNumGenerations", 5);
        hand->sample(hand->at(0, 0), 4, 0, "w");
        hand->sample(hand->at(0, 1), 4, 0, "e");
        hand->finishSamples();
        std::vector<int> built;
        together(*hand, 4, 4, &built);
        EXPECT_EQ(built, std::vector<int>(4, 0));
        EXPECT_EQ(hand->demes().buildTreeOneOriginOneLayerRecombination<FastDraws>(1), 0);
        EXPECT_EQ(countOf(capture->log(), "num_lineages = "), 5);
        // The next genealogy starts afresh.
        hand->set("MaxNumGenerations", 100000);
        together(*hand, 2, 2);
    }
    {
        SCOPED_TRACE("a deme whose previous generation is empty sends its lineages on");
        auto hand = twoCells(1000, 1, 60);
        for (int t = 0; t < 30; ++t) {
            hand->setN(hand->at(0, 1), t, 0, 0);
            hand->setArrivals(hand->at(0, 1), t, 0, 0, 0, 0, 0);
        }
        hand->sample(hand->at(0, 1), 3, 0, "e");
        hand->finishSamples();
        capture->clear();
        together(*hand, 50, 50);
        EXPECT_GT(countOf(capture->log(), "Redistribution of "), 0);
        EXPECT_GT(countOf(capture->log(), "extra gene move to west"), 0);
    }
}

TEST_F(JointTraceTest, OnlyFastOneLayerOneSourceRunsTraceTogether) {
    auto hand = twoCells(10, 1, 10);
    hand->sample(hand->at(0, 0), 2, 0, "w");
    hand->finishSamples();
    EXPECT_TRUE(jointTraceApplies(hand->demes()));
    hand->set("AllowSourcePopulationOverflow", 0);
    EXPECT_FALSE(jointTraceApplies(hand->demes()));
    hand->set("AllowSourcePopulationOverflow", 1);
    EXPECT_TRUE(jointTraceApplies(hand->demes()));
    hand->addSource(hand->at(0, 1), "second");
    EXPECT_FALSE(jointTraceApplies(hand->demes()));
    const DrawMethodScope specified(RandomDrawMethod::Specified);
    EXPECT_FALSE(jointTraceApplies(hand->demes()));
}

}  // namespace
}  // namespace coalescent_test
