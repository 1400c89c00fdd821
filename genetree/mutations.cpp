// Mutations dropped along the branches of one locus' marginal tree: the
// allelic state of every node at that locus, under the locus' data type.
//
// The subtree is walked from an explicit stack (a genealogy of thousands of
// genes can be a single chain), in the order a depth-first recursion takes:
// a node, then its left subtree, then its right one. The order matters, since
// every draw comes from the one main stream.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <new>
#include <utility>
#include <vector>

#include "genetree/mutation_walk.h"
#include "genetree/tree_node.h"
#include "random/distributions.h"
#include "random/random_draws.h"

namespace {

// The node's data list with exactly numLoci entries (new ones 0), and its site
// count; false when memory runs out, the node then left without data.
bool prepareData(TNode& node, int numLoci) {
    const int wanted = numLoci > 0 ? numLoci : 0;
    node.siteCount = wanted;
    if (node.data != nullptr && node.data->count() == wanted) return true;
    try {
        // A list left by a chromosome of another length is fitted to this one.
        if (node.data == nullptr) node.data = new MY_TArrayAsVector<int>(wanted - 1, 10);
        MY_TArrayAsVector<int>& states = *node.data;
        if (states.count() > wanted || states.size() < wanted) states.Resize(wanted);
        while (states.count() < wanted) states.Add(0);
    } catch (const std::bad_alloc&) {
        delete node.data;
        node.data = nullptr;
        node.siteCount = 0;
        return false;
    }
    return true;
}

int saturated(int64_t value) {
    constexpr int64_t low = std::numeric_limits<int>::min();
    constexpr int64_t high = std::numeric_limits<int>::max();
    return static_cast<int>(std::min(std::max(value, low), high));
}

// What one mutation does to a state at a locus.
template <class Draws>
struct MutationModel {
    Mut_Type type;
    double geometricParam;
    float transitionProportion;
    int rangeConstraint;
    int64_t* idum;

    int dnaMutation(int state) const {
        const double w = Draws::uniform(idum);
        if (w < transitionProportion) {
            switch (state) {
                case 0:
                    return 1;
                case 1:
                    return 0;
                case 2:
                    return 3;
                case 3:
                    return 2;
                default:
                    return state;
            }
        }
        const double u = Draws::uniform(idum);
        if (state == 0 || state == 1) return u < 0.5 ? 2 : 3;
        if (state == 2 || state == 3) return u < 0.5 ? 0 : 1;
        return state;
    }

    // Generalised stepwise: a step of geometric length.
    int generalisedStep(int state) const {
        const int64_t step = static_cast<int64_t>(Draws::geometricCount(geometricParam)) + 1;
        const int64_t from = state;
        if (rangeConstraint == 0) {
            return saturated(Draws::uniform(idum) < 0.5 ? from + step : from - step);
        }
        int64_t to;
        if (state == TNode::min_mic) {
            to = from + step;
        } else if (state == TNode::max_mic) {
            to = from - step;
        } else {
            to = Draws::uniform(idum) < 0.5 ? from - step : from + step;
        }
        return static_cast<int>(
            std::min<int64_t>(std::max<int64_t>(to, TNode::min_mic), TNode::max_mic));
    }

    // Strict stepwise: one step; at a bound of the range it goes inwards.
    int strictStep(int state) const {
        const int64_t from = state;
        if (rangeConstraint != 0) {
            if (state == TNode::min_mic) return saturated(from + 1);
            if (state == TNode::max_mic) return saturated(from - 1);
        }
        return saturated(Draws::uniform(idum) < 0.5 ? from - 1 : from + 1);
    }

    int apply(int state) const {
        switch (type) {
            case RFLP:
                return 1 - state;
            case DNA:
                return dnaMutation(state);
            case MICROSAT:
                return geometricParam > 0 ? generalisedStep(state) : strictStep(state);
            default:
                return state;
        }
    }
};

// Number of mutations on a branch of the given expected number.
// (The specified draws give a float count: widened, compared and converted
// exactly as before.)
template <class Draws>
int64_t poissonCount(double expected, int64_t* idum) {
    const double drawn = Draws::poisson(static_cast<float>(expected), idum);
    // Beyond any real count; keeps the conversion defined.
    constexpr double limit = static_cast<double>(1e15f);
    if (!(drawn > 0.0)) return 0;
    return static_cast<int64_t>(std::min(drawn, limit));
}

// poissonCount with the branch's mean as a float and its bound known (the
// specified draws below the direct method's limit).
int64_t poissonCountWithBound(float mean, float bound, int64_t* idum) {
    const double drawn = mean < kPoissonDirectLimit
                             ? static_cast<double>(poidevWithBound(bound, idum))
                             : static_cast<double>(poidev(mean, idum));
    constexpr double limit = static_cast<double>(1e15f);
    if (!(drawn > 0.0)) return 0;
    return static_cast<int64_t>(std::min(drawn, limit));
}

struct PendingBranch {
    TNode* node;
    const TNode* ancestor;
};

// The children of node that carry locus, in the order the walk takes them
// (pushed right first, so that the left subtree comes off the stack first).
template <class Push>
void pushCarryingDescendants(TNode& node, int locus, Push push) {
    if (node.rightDescendant != nullptr && node.rightDescendant->carries(locus)) {
        push(node.rightDescendant);
    }
    if (node.leftDescendant != nullptr && node.leftDescendant->carries(locus)) {
        push(node.leftDescendant);
    }
}

// The loci 0 .. numLoci - 1 are carried by node all alike (all or none).
bool carriesAllAlike(const TNode& node, int numLoci) {
    const bool first = node.carries(0);
    for (int locus = 1; locus < numLoci; ++locus) {
        if (node.carries(locus) != first) return false;
    }
    return true;
}

}  // namespace

bool MutationWalk::enabled = true;
bool MutationWalk::splitsLocusTotals = true;

bool MutationWalk::record(TNode& root, int numLoci) {
    root_ = &root;
    serves_ = false;
    boundsKnown_ = false;
    branches_.clear();
    cumulativeLengths_.clear();
    if (numLoci < 1 || !prepareData(root, numLoci)) return false;
    // Whatever locus the walk follows, the same nodes come: every child it
    // looks at carries all loci or none.
    bool alike = true;
    static thread_local std::vector<PendingBranch> pending;
    pending.clear();
    auto pushFrom = [&](TNode& node) {
        for (TNode* child : {node.rightDescendant, node.leftDescendant}) {
            if (child != nullptr && !carriesAllAlike(*child, numLoci)) alike = false;
        }
        pushCarryingDescendants(node, 0, [&](TNode* child) {
            pending.push_back(PendingBranch{child, &node});
        });
    };
    pushFrom(root);
    while (!pending.empty() && alike) {
        const PendingBranch branch = pending.back();
        pending.pop_back();
        TNode& node = *branch.node;
        if (!prepareData(node, numLoci)) return false;
        branches_.push_back(Branch{&node, &(*node.data)[0], &(*branch.ancestor->data)[0],
                                   branch.ancestor->time - node.time});
        pushFrom(node);
    }
    int64_t sum = 0;
    for (const Branch& branch : branches_) {
        sum += std::max<int64_t>(branch.length, 0);
        cumulativeLengths_.push_back(sum);
    }
    serves_ = alike;
    return serves_;
}

void MutationWalk::prepareBounds(double rate) {
    if (boundsKnown_ && rate == boundsRate_) return;
    means_.resize(branches_.size());
    bounds_.resize(branches_.size());
    for (size_t k = 0; k < branches_.size(); ++k) {
        // The mean as the plain walk computes it.
        const double expected = static_cast<double>(branches_[k].length) * rate;
        means_[k] = static_cast<float>(expected);
        bounds_[k] = means_[k] < kPoissonDirectLimit ? poissonDirectBound(means_[k]) : 0.0f;
    }
    boundsKnown_ = true;
    boundsRate_ = rate;
}

template <class Draws>
int64_t TNode::add_mutations(int64_t* idum, const int& count, const int& locus, const int& numLoci,
                             const Mut_Type& type, const double& rate, const double& geometricParam,
                             const float& alpha, const float& transitionProportion,
                             const int& rangeConstraint, const TNode* ancestorNode) {
    return addMutationsBelow<Draws>(nullptr, idum, count, locus, numLoci, type, rate,
                                    geometricParam, alpha, transitionProportion, rangeConstraint,
                                    ancestorNode);
}

template <class Draws>
int64_t TNode::add_mutations_along(MutationWalk& walk, int64_t* idum, const int& locus,
                                   const int& numLoci, const Mut_Type& type, const double& rate,
                                   const double& geometricParam, const float& alpha,
                                   const float& transitionProportion, const int& rangeConstraint) {
    return addMutationsBelow<Draws>(&walk, idum, 0, locus, numLoci, type, rate, geometricParam,
                                    alpha, transitionProportion, rangeConstraint, nullptr);
}

template <class Draws>
int64_t TNode::addMutationsBelow(MutationWalk* walk, int64_t* idum, const int& count,
                                 const int& locus, const int& numLoci, const Mut_Type& type,
                                 const double& rate, const double& geometricParam,
                                 const float& /*alpha*/, const float& transitionProportion,
                                 const int& rangeConstraint, const TNode* ancestorNode) {
    if (locus < 0 || locus >= numLoci) return 0;
    // Bound once: every use of the thread's counts (thread_local, of another
    // file) would otherwise call its initialisation check.
    MY_TArrayAsVector<int>& locusHits = hits;
    while (locusHits.count() <= locus) locusHits.Add(0);
    const MutationModel<Draws> model{type, geometricParam, transitionProportion, rangeConstraint,
                                     idum};

    // One node: its state from the ancestor (or drawn at the root) and its
    // own mutations. False when its data cannot be made: its subtree is skipped.
    // (Inline at both calls, as the branches' loop is the pass's hot path.)
    auto mutateNode = [&](TNode & node, int64_t mutations, const TNode* above)
        __attribute__((always_inline)) {
        if (!prepareData(node, numLoci)) return false;
        int state = 0;
        if (above != nullptr) {
            if (above->data != nullptr && locus < above->data->count()) {
                state = (*above->data)[locus];
            }
        } else if (type == RFLP) {
            state = static_cast<int>(2.0 * Draws::uniform(idum));
        } else if (type == DNA) {
            state = static_cast<int>(4.0 * Draws::uniform(idum));
        }
        node.mutationCount = mutations;
        node.setMutationCountAt(locus, mutations);
        for (int64_t m = 0; m < mutations; ++m) {
            ++locusHits[locus];
            state = model.apply(state);
        }
        (*node.data)[locus] = state;
        return true;
    };

    static thread_local std::vector<PendingBranch> pending;  // kept: no allocation per call
    pending.clear();
    auto pushDescendants = [&](TNode& node) {
        // Right first, so that the left subtree comes off the stack first.
        if (node.rightDescendant != nullptr && node.rightDescendant->carries(locus)) {
            pending.push_back(PendingBranch{node.rightDescendant, &node});
        }
        if (node.leftDescendant != nullptr && node.leftDescendant->carries(locus)) {
            pending.push_back(PendingBranch{node.leftDescendant, &node});
        }
    };

    if (!mutateNode(*this, count, ancestorNode)) return 0;
    int64_t total = count;
    if (walk != nullptr) {
        // The plain walk's steps, branch by branch, on the recorded list (under
        // the fast draws, with the branches' counts placed beforehand).
        constexpr bool kSpecified = Draws::kMethod == RandomDrawMethod::Specified;
        if (kSpecified) walk->prepareBounds(rate);
        const std::vector<MutationWalk::Branch>& branches = walk->branches();
        const float* means = kSpecified ? walk->means().data() : nullptr;
        const float* bounds = kSpecified ? walk->bounds().data() : nullptr;
        int* const hitsOfLocus = &locusHits[locus];
        // Under the fast draws: the locus' count of mutations at rate times
        // the total length, each mutation then on a branch drawn with
        // probability proportional to its length. Independent Poisson counts
        // per branch and one Poisson total split so have the same joint law.
        int64_t* placed = nullptr;
        if (!kSpecified && MutationWalk::splitsLocusTotals) {
            const std::vector<int64_t>& cumulative = walk->cumulativeLengths();
            const int64_t totalLength = cumulative.empty() ? 0 : cumulative.back();
            const int64_t locusCount =
                poissonCount<Draws>(static_cast<double>(totalLength) * rate, idum);
            static thread_local std::vector<int64_t> counts;  // all 0 between calls
            counts.resize(branches.size(), 0);
            for (int64_t m = 0; m < locusCount; ++m) {
                const int64_t at = Draws::below(totalLength);
                ++counts[static_cast<size_t>(
                    std::upper_bound(cumulative.begin(), cumulative.end(), at) -
                    cumulative.begin())];
            }
            placed = counts.data();
        }
        // Summed in a register in the same order, the same bits as tree_length
        // += each (the thread's variable is otherwise reloaded around each call).
        double length = tree_length;
        for (size_t k = 0; k < branches.size(); ++k) {
            const MutationWalk::Branch& branch = branches[k];
            const double expected = static_cast<double>(branch.length) * rate;
            length += expected;
            int64_t mutations;
            if (placed != nullptr) {
                mutations = std::exchange(placed[k], 0);
            } else if (kSpecified) {
                mutations = poissonCountWithBound(means[k], bounds[k], idum);
            } else {
                mutations = poissonCount<Draws>(expected, idum);
            }
            TNode& node = *branch.node;
            int state = branch.aboveStates[locus];
            node.mutationCount = mutations;
            // (A record with no entry from this locus on stays as it is
            // when there is no mutation: what setMutationCountAt would do.)
            if (mutations != 0 ||
                (!node.locusMutations.empty() && node.locusMutations.back().locus >= locus)) {
                node.setMutationCountAt(locus, mutations);
            }
            for (int64_t m = 0; m < mutations; ++m) {
                ++*hitsOfLocus;
                state = model.apply(state);
            }
            branch.states[locus] = state;
            total += mutations;
        }
        tree_length = length;
        return total;
    }
    pushDescendants(*this);
    while (!pending.empty()) {
        const PendingBranch branch = pending.back();
        pending.pop_back();
        const double expected =
            static_cast<double>(branch.ancestor->time - branch.node->time) * rate;
        tree_length += expected;
        const int64_t mutations = poissonCount<Draws>(expected, idum);
        if (!mutateNode(*branch.node, mutations, branch.ancestor)) continue;
        total += mutations;
        pushDescendants(*branch.node);
    }
    return total;
}

int64_t TNode::add_mutations(int64_t* idum, const int& count, const int& locus, const int& numLoci,
                             const Mut_Type& type, const double& rate, const double& geometricParam,
                             const float& alpha, const float& transitionProportion,
                             const int& rangeConstraint, const TNode* ancestorNode) {
    return withRandomDraws([&](auto draws) {
        return add_mutations<decltype(draws)>(idum, count, locus, numLoci, type, rate,
                                              geometricParam, alpha, transitionProportion,
                                              rangeConstraint, ancestorNode);
    });
}

template int64_t TNode::add_mutations_along<SpecifiedDraws>(MutationWalk&, int64_t*, const int&,
                                                            const int&, const Mut_Type&,
                                                            const double&, const double&,
                                                            const float&, const float&, const int&);
template int64_t TNode::add_mutations_along<FastDraws>(MutationWalk&, int64_t*, const int&,
                                                       const int&, const Mut_Type&, const double&,
                                                       const double&, const float&, const float&,
                                                       const int&);
template int64_t TNode::add_mutations<SpecifiedDraws>(int64_t*, const int&, const int&, const int&,
                                                      const Mut_Type&, const double&, const double&,
                                                      const float&, const float&, const int&,
                                                      const TNode*);
template int64_t TNode::add_mutations<FastDraws>(int64_t*, const int&, const int&, const int&,
                                                 const Mut_Type&, const double&, const double&,
                                                 const float&, const float&, const int&,
                                                 const TNode*);

int TNode::new_Add_SNP_Mutation(const int& locus, TNode*& target, int ancestralState,
                                int otherState, int numLoci) {
    if (locus < 0 || locus >= numLoci) return 0;
    struct Visit {
        TNode* node;
        int state;
        int other;  // the right side's state unless the left one is the target
    };
    static thread_local std::vector<Visit> pending;  // kept: no allocation per call
    pending.clear();
    pending.push_back(Visit{this, ancestralState, otherState});
    int result = 1;
    while (!pending.empty()) {
        const Visit visit = pending.back();
        pending.pop_back();
        TNode& node = *visit.node;
        if (!prepareData(node, numLoci)) {
            if (&node == this) result = 0;
            continue;
        }
        (*node.data)[locus] = visit.state;
        if (node.leftDescendant == nullptr || node.rightDescendant == nullptr) continue;
        TNode* left = node.leftDescendant->nextNodeOnLocusTree(locus);
        TNode* right = node.rightDescendant->nextNodeOnLocusTree(locus);
        const bool leftIsTarget = left == target;
        const bool rightIsTarget = right == target;
        // The mutation sits on the branch above the target.
        if (leftIsTarget) left->setMutationCountAt(locus, 1);
        if (rightIsTarget) right->setMutationCountAt(locus, 1);
        const int rightSide = leftIsTarget ? visit.other : visit.state;
        const int rightState = rightIsTarget ? 1 : rightSide;
        const int leftState = leftIsTarget ? 1 : visit.state;
        pending.push_back(Visit{right, rightState, rightState});
        pending.push_back(Visit{left, leftState, leftState});
    }
    return result;
}

int64_t TNode::mutationCountAt(int locus) const {
    if (locusMutations.empty()) return mutationCount;
    const auto at = std::lower_bound(
        locusMutations.begin(), locusMutations.end(), locus,
        [](const LocusMutations& entry, int wanted) { return entry.locus < wanted; });
    return at != locusMutations.end() && at->locus == locus ? at->count : 0;
}

void TNode::setMutationCountAt(int locus, int64_t count) {
    // A pass goes through the loci in rising order: the record goes at the end.
    if (locusMutations.empty() || locusMutations.back().locus < locus) {
        if (count != 0) locusMutations.push_back(LocusMutations{locus, count});
        return;
    }
    const auto at = std::lower_bound(
        locusMutations.begin(), locusMutations.end(), locus,
        [](const LocusMutations& entry, int wanted) { return entry.locus < wanted; });
    if (at != locusMutations.end() && at->locus == locus) {
        if (count != 0) {
            at->count = count;
        } else {
            locusMutations.erase(at);
        }
    } else if (count != 0) {
        locusMutations.insert(at, LocusMutations{locus, count});
    }
}

void TNode::clearMutationCounts() {
    locusMutations.clear();
    mutationCount = 0;
}
