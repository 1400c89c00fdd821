// The mutation pass over a chromosome: each locus under its own data type and
// parameters, the SNP branch draw with its fallback, and what the pass leaves
// for the writers (hits, tree length, mutation counts per node and locus).

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "genetree/mutation_tree_builder.h"
#include "genetree/mutation_walk.h"
#include "random/fast_draws.h"
#include "random/ran3.h"
#include "support/chi_square.h"
#include "support/draw_method_scope.h"
#include "support/sampler_grid.h"

namespace {

using genetree_test::seedMainStream;
using mutation_test::MutationTreeBuilder;
using Block = MutationTreeBuilder::Block;

std::set<int> tipStates(MutationTreeBuilder& b, int tips, int locus) {
    std::set<int> states;
    for (int i = 0; i < tips; ++i) states.insert(b.state(i, locus));
    return states;
}

// Eight tips joined pairwise at 1, 1, 3 and 6, then at 4, 7 and 10: total length 42.
constexpr double kEightTipsLength = 42;
TNode* eightTips(MutationTreeBuilder& b) {
    TNode* p01 = b.coalesce(b.tip(0), b.tip(1), 1);
    TNode* p23 = b.coalesce(b.tip(2), b.tip(3), 1);
    TNode* p45 = b.coalesce(b.tip(4), b.tip(5), 3);
    TNode* p67 = b.coalesce(b.tip(6), b.tip(7), 6);
    TNode* q = b.coalesce(p01, p23, 4);
    TNode* r = b.coalesce(q, p45, 7);
    return b.coalesce(r, p67, 10);
}

// Over many replicates the mutations of a locus average its rate times the
// total branch length; the tree length is exactly that sum, over all loci.
TEST(MutationPassTest, MutationsAverageRateTimesTreeLength) {
    for (const RandomDrawMethod method : test_support::kBothDrawMethods) {
        SCOPED_TRACE(randomDrawMethodName(method));
        const test_support::DrawMethodScope drawing(method);
        seedMainStream(11);
        MutationTreeBuilder b(8, 3);
        eightTips(b);
        b.setBlocks({{DNA, 1, 0.05}, {RFLP, 1, 0.1}, {MICROSAT, 1, 0.02}});
        constexpr int kReplicates = 3000;
        std::vector<double> mean(3, 0.0);
        for (int r = 0; r < kReplicates; ++r) {
            const int64_t total = b.sprinkle();
            EXPECT_NEAR(TNode::tree_length, kEightTipsLength * (0.05 + 0.1 + 0.02), 1e-9);
            ASSERT_EQ(TNode::hits.count(), 3);
            EXPECT_EQ(total, int64_t{TNode::hits[0]} + TNode::hits[1] + TNode::hits[2]);
            for (int locus = 0; locus < 3; ++locus)
                mean[static_cast<size_t>(locus)] += TNode::hits[locus];
        }
        const double expected[] = {kEightTipsLength * 0.05, kEightTipsLength * 0.1,
                                   kEightTipsLength * 0.02};
        for (size_t locus = 0; locus < 3; ++locus) {
            mean[locus] /= kReplicates;
            // Poisson: within four standard errors of the mean.
            EXPECT_NEAR(mean[locus], expected[locus], 4 * std::sqrt(expected[locus] / kReplicates))
                << "locus " << locus;
        }
    }
}

// hits has one entry per locus of this chromosome, whatever the previous one
// had; count_polym_sites counts the loci hit, never an SNP locus.
TEST(MutationPassTest, HitsAndPolymorphicSitesDescribeTheCurrentChromosome) {
    seedMainStream(3);
    MutationTreeBuilder b(4, 5);
    b.balancedFour();
    TNode::hits.Flush();
    for (int i = 0; i < 9; ++i) TNode::hits.Add(4);
    b.setBlocks({{RFLP, 2, 10.0}, {RFLP, 1, 0.0}, {SNP, 1}, {DNA, 1, 10.0}});
    b.sprinkle();
    ASSERT_EQ(TNode::hits.count(), 5);
    EXPECT_GT(TNode::hits[0], 0);
    EXPECT_GT(TNode::hits[1], 0);
    EXPECT_EQ(TNode::hits[2], 0);
    EXPECT_EQ(TNode::hits[3], 0);
    EXPECT_GT(TNode::hits[4], 0);
    EXPECT_EQ(TNode::count_polym_sites(), 3);
}

// Without recombination, a block whose minimum frequency no branch reaches:
// the first SNP locus falls back to all branches and is marked with ancestral
// state 2; the next loci of the block reuse that full list (states 0 and 1).
// The next block, with another minimum frequency, draws from a new list.
TEST(MutationPassTest, SnpFallbackMarksTheFirstLocusAndLeavesTheFullListInUse) {
    for (int64_t seed = 1; seed <= 20; ++seed) {
        seedMainStream(seed);
        MutationTreeBuilder b(4, 6);
        TNode* root = b.balancedFour();
        // The blocks of the chromosome being mutated are chromosome 1's.
        b.setBlocks({{SNP, 3, 0.0, 1.5}, {SNP, 2, 0.0, 0.75}, {SNP, 1, 0.0, 0.75}}, 1);
        b.demes.numLinkedLociPerBlock[0].Add(6);
        EXPECT_EQ(b.sprinkle(), 0);
        EXPECT_EQ(tipStates(b, 4, 0), (std::set<int>{1, 2})) << seed;
        for (int locus : {1, 2}) EXPECT_EQ(tipStates(b, 4, locus), (std::set<int>{0, 1})) << seed;
        // Frequency 0.75: only the root qualifies, and it carries no branch.
        for (int locus : {3, 4, 5}) EXPECT_EQ(tipStates(b, 4, locus), (std::set<int>{2})) << seed;
        // The last list: the root alone, which the fallback keeps as it is.
        ASSERT_EQ(TTree::matchingNodes.count(), 1);
        EXPECT_EQ(TTree::matchingNodes[0], root);
        EXPECT_EQ(TNode::count_polym_sites(), 0);
    }
}

// With recombination every SNP locus draws from the branches of its own
// marginal tree.
TEST(MutationPassTest, RecombiningSnpLociDrawOnTheirOwnMarginalTree) {
    for (int64_t seed = 1; seed <= 20; ++seed) {
        seedMainStream(seed);
        MutationTreeBuilder b(3, 2);
        TDemeCollection::isRecombination = true;
        TNode* pair = b.coalesce(b.tip(0), b.tip(1), 3);
        auto parents = b.recombine(b.tip(2), 0, 4);
        TNode* root0 = b.coalesce(pair, parents.first, 9);
        b.coalesce(root0, parents.second, 12);
        b.setBlocks({{SNP, 2, 0.0, 0.0}});
        b.sprinkle();
        for (int locus = 0; locus < 2; ++locus) {
            const std::set<int> states = tipStates(b, 3, locus);
            EXPECT_EQ(states, (std::set<int>{0, 1})) << seed << " locus " << locus;
            // The only derived node is the target: its count is 1 on that locus.
            int64_t marked = 0;
            for (int64_t i = 0; i < b.tree().numNodes(); ++i) {
                marked += b.tree().nodeAt(i)->mutationCountAt(locus);
            }
            EXPECT_EQ(marked, 1);
        }
        // The last list is locus 1's: its root, node 4, the tips; never the
        // lineage that carries only locus 0.
        EXPECT_EQ(TTree::matchingNodes.count(), 5);
        for (int64_t i = 0; i < TTree::matchingNodes.count(); ++i) {
            EXPECT_NE(TTree::matchingNodes[i], parents.first);
        }
    }
    // The switch is shared by every test of the binary.
    TDemeCollection::isRecombination = false;
}

int occurrences(const std::string& text, const std::string& part) {
    int count = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
        ++count;
    }
    return count;
}

std::string mutationTree(MutationTreeBuilder& b, int locus) {
    std::ostringstream out;
    b.tree().print_nodes(out, kTreeInMutations, 1.0f, locus);
    return out.str();
}

// Every locus' mutation tree shows the mutations of that locus, not those of
// the last locus mutated; and a second pass leaves nothing of the first.
TEST(MutationPassTest, MutationTreesShowTheirOwnLocus) {
    seedMainStream(21);
    MutationTreeBuilder b(4, 3);
    b.balancedFour();
    for (int i = 0; i < 4; ++i) b.tip(i)->demeNumber = 0;
    b.setBlocks({{RFLP, 1, 0.0}, {RFLP, 1, 2.0}, {RFLP, 1, 0.0}});
    b.sprinkle();
    const std::string silent = "((1.1:0, 2.1:0):0, (3.1:0, 4.1:0):0);\n";
    EXPECT_EQ(mutationTree(b, 0), silent);
    EXPECT_EQ(mutationTree(b, 2), silent);
    EXPECT_NE(mutationTree(b, 1), silent);
    int64_t locusOne = 0;
    for (int64_t i = 0; i < b.tree().numNodes(); ++i) {
        locusOne += b.tree().nodeAt(i)->mutationCountAt(1);
    }
    EXPECT_EQ(locusOne, TNode::hits[1]);

    // The next pass: locus 1 is an SNP, whose tree shows its one mutation.
    b.setBlocks({{RFLP, 1, 0.0}, {SNP, 1}, {RFLP, 1, 0.0}});
    b.sprinkle();
    const std::string snpTree = mutationTree(b, 1);
    EXPECT_EQ(occurrences(snpTree, ":1"), 1) << snpTree;
    EXPECT_EQ(occurrences(snpTree, ":0"), 5) << snpTree;
}

// A single gene has no coalescence and so no root: it is the tree of every
// locus, and gets its states drawn as a root.
TEST(MutationPassTest, LoneGeneIsItsOwnRoot) {
    seedMainStream(2);
    MutationTreeBuilder b(1, 3);
    b.setBlocks({{DNA, 1, 1.0}, {MICROSAT, 1, 1.0}, {SNP, 1}});
    EXPECT_EQ(b.sprinkle(), 0);
    ASSERT_NE(b.tip(0)->data, nullptr);
    EXPECT_EQ(b.tip(0)->siteCount, 3);
    EXPECT_EQ(b.state(0, 1), 0);
    EXPECT_EQ(b.state(0, 2), 2);  // no branch to carry the SNP
}

// Everything a pass leaves, and where it leaves the streams.
struct PassResult {
    int64_t total = 0;
    double treeLength = 0.0;
    std::vector<int> hits;
    std::vector<int64_t> nodeValues;  // per node: states, counts per locus, mutationCount
    double nextMainDraw = 0.0;
    double nextFastDraw = 0.0;
};

bool operator==(const PassResult& a, const PassResult& b) {
    return a.total == b.total && a.treeLength == b.treeLength && a.hits == b.hits &&
           a.nodeValues == b.nodeValues && a.nextMainDraw == b.nextMainDraw &&
           a.nextFastDraw == b.nextFastDraw;
}

// Eight tips over lengths that give Poisson means on both sides of the direct
// method's limit at rate 2, and, recombining, a lineage whose parents split
// the loci.
TNode* eightTipsOverLongBranches(MutationTreeBuilder& b, bool recombining) {
    TNode* p01 = b.coalesce(b.tip(0), b.tip(1), 1);
    TNode* p23 = b.coalesce(b.tip(2), b.tip(3), 2);
    TNode* p45 = b.coalesce(b.tip(4), b.tip(5), 7);
    TNode* q = b.coalesce(p01, p23, 5);
    TNode* r = b.coalesce(q, p45, 9);
    if (!recombining) {
        TNode* p67 = b.coalesce(b.tip(6), b.tip(7), 3);
        return b.coalesce(r, p67, 16);
    }
    auto parents = b.recombine(b.tip(6), 1, 4);
    TNode* s = b.coalesce(r, parents.first, 12);
    TNode* t = b.coalesce(s, parents.second, 14);
    return b.coalesce(t, b.tip(7), 16);
}

// walk: the recorded walk if it serves (else the plain walk); split: under the
// fast draws, the walk's totals per locus split over the branches (else its
// per-branch form, the plain walk's draws).
PassResult passOver(bool recombining, const std::vector<Block>& blocks, bool walk, int64_t seed,
                    int passes, bool split = false) {
    MutationWalk::enabled = walk;
    MutationWalk::splitsLocusTotals = split;
    seedMainStream(seed);
    MutationTreeBuilder b(8, [&] {
        int loci = 0;
        for (const Block& block : blocks) loci += block.loci;
        return loci;
    }());
    TDemeCollection::isRecombination = false;
    eightTipsOverLongBranches(b, recombining);
    b.setBlocks(blocks);
    PassResult result;
    // A second pass meets the states and counts the first one left.
    for (int pass = 0; pass < passes; ++pass) result.total += b.sprinkle(0.3f);
    MutationWalk::enabled = true;
    MutationWalk::splitsLocusTotals = true;
    result.treeLength = TNode::tree_length;
    for (int locus = 0; locus < TNode::hits.count(); ++locus)
        result.hits.push_back(TNode::hits[locus]);
    for (int64_t i = 0; i < b.tree().numNodes(); ++i) {
        const TNode& node = *b.tree().nodeAt(i);
        for (int locus = 0; locus < b.tree().locusCount; ++locus) {
            const bool stated = node.data != nullptr && locus < node.data->count();
            result.nodeValues.push_back(stated ? (*node.data)[locus] : -99);
            result.nodeValues.push_back(node.mutationCountAt(locus));
        }
        result.nodeValues.push_back(node.mutationCount);
        // Where no mutation fell on the branch, the node has its ancestor's state.
        if (node.ancestor == nullptr || recombining) continue;
        for (int locus = 0; locus < b.tree().locusCount; ++locus) {
            if (node.mutationCountAt(locus) != 0 || b.demes.locusDataType[locus] == SNP) continue;
            EXPECT_EQ((*node.data)[locus], (*node.ancestor->data)[locus]) << "locus " << locus;
        }
    }
    // Each locus' hits are the mutations on its branches.
    for (int locus = 0; locus < TNode::hits.count(); ++locus) {
        int64_t placed = 0;
        for (int64_t i = 0; i < b.tree().numNodes(); ++i) {
            placed += b.tree().nodeAt(i)->mutationCountAt(locus);
        }
        if (b.demes.locusDataType[locus] != SNP) {
            EXPECT_EQ(placed, TNode::hits[locus]) << "locus " << locus;
        }
    }
    int64_t idum = 1;
    result.nextMainDraw = ran3(&idum);
    result.nextFastDraw = fast_draws::uniform();
    return result;
}

const std::vector<std::vector<Block>> kWalkChromosomes = {
    {{DNA, 6, 0.004}},
    {{DNA, 3, 2.0}},  // means past the direct method's limit
    {{DNA, 2, 0.05}, {DNA, 2, 0.3}, {RFLP, 2, 0.1}},
    {{MICROSAT, 3, 0.2, 0.0, 0.4, 0}, {MICROSAT, 2, 0.3, 0.0, 0.0, 1}},
    {{DNA, 2, 0.1}, {SNP, 2}, {DNA, 2, 0.1}},
};

// The loci that share their marginal tree walk one recorded list of its
// branches, with each branch's Poisson bound kept: every state, count, hit,
// the tree length and the streams after the pass are those of the plain walk
// of the tree, locus by locus (under the fast draws, the walk's per-branch
// form); a recombining genealogy keeps the plain walk.
TEST(MutationPassTest, RecordedWalkDrawsAsThePlainWalk) {
    const std::vector<std::vector<Block>>& chromosomes = kWalkChromosomes;
    for (const RandomDrawMethod method : test_support::kBothDrawMethods) {
        const test_support::DrawMethodScope drawing(method);
        for (size_t c = 0; c < chromosomes.size(); ++c) {
            for (const bool recombining : {false, true}) {
                for (int64_t seed = 1; seed <= 4; ++seed) {
                    SCOPED_TRACE(::testing::Message()
                                 << randomDrawMethodName(method) << ", chromosome " << c
                                 << (recombining ? ", recombining" : "") << ", seed " << seed);
                    const int passes = seed == 4 ? 2 : 1;
                    const PassResult walked =
                        passOver(recombining, chromosomes[c], true, seed, passes);
                    const PassResult plain =
                        passOver(recombining, chromosomes[c], false, seed, passes);
                    EXPECT_TRUE(walked == plain);
                    EXPECT_GT(walked.nodeValues.size(), 0u);
                }
            }
        }
    }
}

// Under the fast draws the walk splits each locus' total over its branches:
// other draws, but the same tree length as the plain walk, states carried
// down every branch without mutation, hits that are the mutations placed (all
// checked in passOver); a recombining genealogy keeps the plain walk, draw
// for draw.
TEST(MutationPassTest, SplitLocusTotalsKeepTheWalksBookkeeping) {
    const test_support::DrawMethodScope drawing(RandomDrawMethod::Fast);
    for (size_t c = 0; c < kWalkChromosomes.size(); ++c) {
        for (const bool recombining : {false, true}) {
            for (int64_t seed = 1; seed <= 4; ++seed) {
                SCOPED_TRACE(::testing::Message()
                             << "chromosome " << c << (recombining ? ", recombining" : "")
                             << ", seed " << seed);
                const int passes = seed == 4 ? 2 : 1;
                const PassResult split =
                    passOver(recombining, kWalkChromosomes[c], true, seed, passes, true);
                const PassResult plain =
                    passOver(recombining, kWalkChromosomes[c], false, seed, passes);
                EXPECT_EQ(split.treeLength, plain.treeLength);
                int64_t hits = 0;
                for (const int h : split.hits) hits += h;
                if (passes == 1) {
                    EXPECT_EQ(split.total, hits);
                }
                if (recombining) {
                    EXPECT_TRUE(split == plain);
                }
            }
        }
    }
}

// The law of the split totals: over many sites of one tree with unequal
// branches (Poisson means 0.15 to 1.95), each branch's count is Poisson of
// its length times the rate, and the branches' counts are independent: the
// number of branches hit has the law of a sum of independent Bernoulli draws
// (probabilities 1 - exp(-mean)), and the counts of two branches (each capped
// at 3) have the product of their laws. Chi-square tests, p > 0.001 over all.
TEST(MutationPassTest, SplitLocusTotalsGiveIndependentPoissonCountsPerBranch) {
    using test_support::ChiSquareCounter;
    using test_support::DiscreteLaw;
    const test_support::DrawMethodScope drawing(RandomDrawMethod::Fast);
    constexpr int kLoci = 200;
    constexpr int kPasses = 50;
    constexpr double kRate = 0.15;
    seedMainStream(2026);
    MutationTreeBuilder b(8, kLoci);
    TNode* root = eightTipsOverLongBranches(b, false);
    b.setBlocks({{DNA, kLoci, kRate}});
    MutationWalk walk;
    ASSERT_TRUE(walk.record(*root, kLoci));
    const std::vector<MutationWalk::Branch>& branches = walk.branches();
    const size_t n = branches.size();
    ASSERT_EQ(n, 14u);

    std::vector<double> means;
    std::vector<DiscreteLaw> branchLaws;
    for (const MutationWalk::Branch& branch : branches) {
        means.push_back(static_cast<double>(branch.length) * kRate);
        branchLaws.push_back(test_support::poissonLaw(means.back()));
    }
    // Branches hit: the Poisson-binomial law, by convolution.
    DiscreteLaw hitLaw;
    hitLaw.mass.assign(1, 1.0);
    for (const double mean : means) {
        const double hit = 1.0 - std::exp(-mean);
        std::vector<double> next(hitLaw.mass.size() + 1, 0.0);
        for (size_t k = 0; k < hitLaw.mass.size(); ++k) {
            next[k] += hitLaw.mass[k] * (1.0 - hit);
            next[k + 1] += hitLaw.mass[k] * hit;
        }
        hitLaw.mass = next;
    }
    hitLaw.largestPossible = static_cast<int64_t>(n);
    // The pair: the longest branch and one of a mean near 1, as 4 x 4 cells.
    size_t first = 0, second = 0;
    for (size_t k = 0; k < n; ++k) {
        if (means[k] > means[first]) first = k;
        if (std::fabs(means[k] - 1.0) < std::fabs(means[second] - 1.0)) second = k;
    }
    ASSERT_NE(first, second);
    auto capped = [](const DiscreteLaw& law, int64_t k) {
        double mass = 0.0;
        for (size_t i = 0; i < law.mass.size(); ++i) {
            const int64_t value = law.low + static_cast<int64_t>(i);
            if (std::min<int64_t>(value, 3) == k) mass += law.mass[i];
        }
        return mass;
    };
    DiscreteLaw pairLaw;
    for (int64_t a = 0; a < 4; ++a) {
        for (int64_t c = 0; c < 4; ++c) {
            pairLaw.mass.push_back(capped(branchLaws[first], a) * capped(branchLaws[second], c));
        }
    }
    pairLaw.largestPossible = 15;

    std::vector<ChiSquareCounter> branchCounters;
    for (const DiscreteLaw& law : branchLaws) branchCounters.emplace_back(law);
    ChiSquareCounter hitCounter(hitLaw), pairCounter(pairLaw);
    for (int pass = 0; pass < kPasses; ++pass) {
        b.sprinkle();
        for (int locus = 0; locus < kLoci; ++locus) {
            int64_t hitBranches = 0;
            std::vector<int64_t> counts(n);
            for (size_t k = 0; k < n; ++k) {
                counts[k] = branches[k].node->mutationCountAt(locus);
                branchCounters[k].add(counts[k]);
                if (counts[k] > 0) ++hitBranches;
            }
            hitCounter.add(hitBranches);
            pairCounter.add(std::min<int64_t>(counts[first], 3) * 4 +
                            std::min<int64_t>(counts[second], 3));
        }
    }
    const double threshold = 0.001 / static_cast<double>(n + 2);
    for (size_t k = 0; k < n; ++k) {
        const test_support::GoodnessOfFit fit = branchCounters[k].fit();
        EXPECT_GT(fit.pValue, threshold) << "branch " << k << ", mean " << means[k];
        EXPECT_EQ(fit.outsideSupport, 0);
    }
    EXPECT_GT(hitCounter.fit().pValue, threshold);
    EXPECT_GT(pairCounter.fit().pValue, threshold);
    EXPECT_EQ(hitCounter.fit().outsideSupport + pairCounter.fit().outsideSupport, 0);
}

// The record serves every locus only where each carries the same tree.
TEST(MutationPassTest, WalkRecordServesOnlyLociOfOneMarginalTree) {
    for (const bool recombining : {false, true}) {
        MutationTreeBuilder b(8, 4);
        TNode* root = eightTipsOverLongBranches(b, recombining);
        MutationWalk walk;
        EXPECT_EQ(walk.record(*root, 4), !recombining);
        EXPECT_EQ(walk.serves(), !recombining);
        // 15 nodes, of which every one but the root tops a branch.
        if (!recombining) {
            EXPECT_EQ(walk.branches().size(), 14u);
        }
    }
}

}  // namespace
