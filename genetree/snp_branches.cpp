// Descendant counts and the weighted draw of the branch that receives a
// single-nucleotide polymorphism.

#include <vector>

#include "genetree/tree.h"
#include "random/random_draws.h"

namespace {

// Returns one uniform value from Draws::uniform, handing it a local seed variable.
template <class Draws>
double nextUniform() {
    int64_t idum = 1;
    return Draws::uniform(&idum);
}

}  // namespace

// Runs count_desc from each counted locus' root so that descendantCount is current before the
// branch lists read it; loci without a root are skipped, and the result is always 1.
int TTree::countAllNodeDescendentsForSNPs(bool recombination) {
    // Without recombination every locus shares the tree of locus 0, and the
    // branch lists read only that locus' counts.
    const int counted = recombination ? locusCount : (locusCount > 0 ? 1 : 0);
    for (int locus = 0; locus < counted; ++locus) {
        TNode* root = rootOf(locus);
        if (root != nullptr) root->count_desc(locus);
    }
    return 1;
}

namespace {

// The thread's lists (thread_local, of another file) are handed in, looked up
// once per traversal rather than once per node.
void collectIfFrequent(TNode* node, double frequency, double weight, const double& minFreq,
                       double& total, MY_TIArrayAsVector<TNode>& nodes,
                       MY_TArrayAsVector<double>& weights) {
    if (minFreq <= frequency) {
        nodes.Add(node);
        weights.Add(weight);
        total += weight;
    }
}

}  // namespace

// Node first, then its left subtree, then its right one. A node reached again
// through another recombination path is not listed twice.
void TTree::getListofMatchingNodesNoRec(TNode* node, const double& minFreq, double& total) {
    if (node == nullptr || sampleSize <= 0) return;
    // Bumping the shared counter gives this pass a stamp no node carries yet, so marks left by
    // earlier passes need no clearing.
    const uint64_t pass = ++TNode::_lastTraversal;
    MY_TIArrayAsVector<TNode>& matching = matchingNodes;
    MY_TArrayAsVector<double>& weights = nodeWeights;
    std::vector<TNode*> pending{node};
    while (!pending.empty()) {
        TNode* current = pending.back();
        pending.pop_back();
        if (current->traversalMark_ == pass) continue;
        current->traversalMark_ = pass;
        // With 3 of 10 sampled tips below it, frequency is 0.3 and the node is listed when minFreq
        // is at most 0.3.
        const double frequency = static_cast<double>(current->descendantCount(0)) / sampleSize;
        // Weight is the branch length above the node; the root has no ancestor and gets 0, so it
        // adds nothing to the cumulative sum.
        const double weight = current->ancestor != nullptr
                                  ? static_cast<double>(current->ancestor->time - current->time)
                                  : 0.0;
        collectIfFrequent(current, frequency, weight, minFreq, total, matching, weights);
        // Right is pushed before left so left is popped first, giving the node, left, right order.
        if (current->rightDescendant != nullptr) pending.push_back(current->rightDescendant);
        if (current->leftDescendant != nullptr) pending.push_back(current->leftDescendant);
    }
}

// Preorder over one locus' tree: each child is replaced by what nextNodeOnLocusTree returns for
// the locus, and its weight is measured from this node's time, passed down as parentTime.
void TTree::getListofMatchingNodesRec(TNode* node, const int& locus, const double& minFreq,
                                      double& total, const int64_t& parentTime) {
    if (node == nullptr || sampleSize <= 0) return;
    const double frequency = static_cast<double>(node->descendantCount(locus)) / sampleSize;
    collectIfFrequent(node, frequency, static_cast<double>(parentTime - node->time), minFreq, total,
                      matchingNodes, nodeWeights);
    if (node->leftDescendant != nullptr) {
        getListofMatchingNodesRec(node->leftDescendant->nextNodeOnLocusTree(locus), locus, minFreq,
                                  total, node->time);
    }
    if (node->rightDescendant != nullptr) {
        getListofMatchingNodesRec(node->rightDescendant->nextNodeOnLocusTree(locus), locus, minFreq,
                                  total, node->time);
    }
}

template <class Draws>
TNode* TTree::getRootNodeForMutation(int locus, const double& minFreq, bool recombination) {
    TNode* root = rootOf(locus);
    MY_TIArrayAsVector<TNode>& matching = matchingNodes;
    MY_TArrayAsVector<double>& weights = nodeWeights;
    const MY_TIArrayAsVector<TNode>& listed = matching;
    // A list left by an earlier call is drawn from again as it is.
    if (listed.empty()) {
        const int n = sampleSize;
        matching.Flush();
        // Room for 2n-1 weights, the node count of a binary tree with n tips.
        matching.Resize(2 * static_cast<int64_t>(n));
        weights.Reallocate(2 * n - 1);
        double total = 0.0;
        if (recombination) {
            if (root != nullptr) getListofMatchingNodesRec(root, locus, minFreq, total, root->time);
        } else {
            if (n == 0) {
                // Every return path makes exactly one draw, so the draw sequence advances the same
                // whether or not a branch is found.
                nextUniform<Draws>();
                return nullptr;
            }
            getListofMatchingNodesNoRec(root, minFreq, total);
        }
        if (total != 0.0) {
            if (listed.empty()) {
                nextUniform<Draws>();
                return nullptr;
            }
            // Normalizing makes the weights sum to 1: weights 6, 2, 2 give total 10 and become
            // 0.6, 0.2, 0.2.
            for (int i = 0; i < weights.count(); ++i) weights[i] /= total;
        }
    }
    // Picks the first entry whose running sum reaches u: with 0.6, 0.2, 0.2 and u of 0.7 the sums
    // are 0.6 then 0.8, so the second node is returned.
    const double u = nextUniform<Draws>();
    double cumulative = 0.0;
    for (int i = 0; i < weights.count() && i < listed.count(); ++i) {
        cumulative += weights[i];
        if (cumulative >= u) return listed[i];
    }
    return nullptr;
}

// Lets withRandomDraws supply a draws object whose type selects the template instance to run.
TNode* TTree::getRootNodeForMutation(int locus, const double& minFreq, bool recombination) {
    return withRandomDraws([&](auto draws) {
        return getRootNodeForMutation<decltype(draws)>(locus, minFreq, recombination);
    });
}

// Explicit instances for both draw types, so callers in other files can link against them.
template TNode* TTree::getRootNodeForMutation<SpecifiedDraws>(int, const double&, bool);
template TNode* TTree::getRootNodeForMutation<FastDraws>(int, const double&, bool);
