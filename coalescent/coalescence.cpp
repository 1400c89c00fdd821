// Coalescence within one deme for one generation. Two methods: a single event
// drawn with the pairwise probability while coalescences are rare, and, when
// at least one is expected, every lineage drawing its parent individual.

#include <algorithm>

#include "app/settings.h"
#include "coalescent/deme.h"
#include "coalescent/deme_collection.h"
#include "foundations/log.h"
#include "random/random_draws.h"

namespace {

// Used by both coalescence methods when size is 0: each logs this and returns 0 coalescences
// without drawing, leaving the lineages as they were.
void reportEmptyDeme(int32_t listIndex) {
    threadLog() << "TDeme::coalesce_curNumLineages() : deme size of population " << listIndex
        << " is zero !" << std::endl;
}

}  // namespace

// Chooses the method from the expected number of pair coalescences k(k-1)/2 / size. A deme of size
// 0 fails the first test and goes to multipleCoalescentEvents, which reports it and returns 0.
template <class Draws>
int TDeme::coalesce(const int64_t& s, const int64_t& g, TTree& tree) {
    // Either method leaves a single lineage alone without a draw or a message;
    // most demes hold one.
    if (numLineages <= 1) return 0;
    // Held as a double so that k(k-1) cannot overflow an int for large lineage counts.
    const double k = numLineages;
    // Example: 10 lineages in size 100 expect 45/100 = 0.45 coalescences, below 1, so at most one
    // event; 20 lineages expect 190/100 = 1.9, so every lineage draws a parent.
    if (size != 0 && 1.0 > k * (k - 1.0) / 2.0 * (1.0 / size)) {
        return singleCoalescentEvent<Draws>(s, g, tree);
    }
    return multipleCoalescentEvents<Draws>(s, g, tree);
}

// Links node with both children, then merges what each locus carries: node carries a locus
// wherever either child does.
void TDeme::joinUnder(TNode* node, TNode* left, TNode* right, int64_t s, int64_t g,
                      int32_t cellIndex, int32_t layer, int32_t rootDemeNumber, TTree& tree) {
    node->leftDescendant = left;
    node->rightDescendant = right;
    for (TNode* child : {left, right}) {
        child->ancestor = node;
        child->firstParent = node;
        child->secondParent = nullptr;
    }
    node->time = s;
    if (NbDemePerCell > 1) node->layer = layer;
    node->Store_Node_Migration(cellIndex, static_cast<int>(g), layer);

    const size_t loci = std::min({tree.activeLineages.size(), node->ancestralFlags.size(),
                                  left->ancestralFlags.size(), right->ancestralFlags.size()});
    for (size_t l = 0; l < loci; ++l) {
        const uint8_t leftCarries = left->ancestralFlags[l];
        const uint8_t rightCarries = right->ancestralFlags[l];
        node->ancestralFlags[l] = static_cast<uint8_t>(leftCarries | rightCarries);
        // Only when both children carry locus l does that locus lose a lineage; where one child
        // carries it, node just passes it up.
        if (leftCarries != 0 && rightCarries != 0) {
            --TTree::sumActiveNodes;
            // Example: the active count of locus l drops from 2 to 1, so node is that locus's root
            // and takes rootDemeNumber as its deme number.
            if (--tree.activeLineages[l] == 1) {
                tree.roots[l] = node;
                node->demeNumber = rootDemeNumber;
            }
        }
    }
    node->firstCarriedLocus = std::min(left->firstCarriedLocus, right->firstCarriedLocus);
    node->lastCarriedLocus = std::max(left->lastCarriedLocus, right->lastCarriedLocus);
}

TNode* TDeme::coalesceLineages(TNode* left, TNode* right, const int& lowerPosition,
                               const int& higherPosition, const int64_t& s, const int64_t& g,
                               TTree& tree) {
    TNode* node = tree.addInternalNode(TNode::kCoalescenceNode);
    TNode* atLower = nullptr;
    TNode* atHigher = nullptr;
    // Both entries leave the list and node takes the place of one of them; callers keep
    // lowerPosition below higherPosition.
    lineages.returnTwoElemsAndReplaceFirstByNewElem(atLower, atHigher, node, lowerPosition,
                                                    higherPosition);
    // Two lineages became one, both in this deme and in the thread's total.
    --numLineages;
    --totNumActiveLineages;

    joinUnder(node, left, right, s, g, cellIndex, layer, listIndex, tree);
    return node;
}

template <class Draws>
int TDeme::singleCoalescentEvent(const int64_t& s, const int64_t& g, TTree& tree) {
    // After a first equal draw, up to 50 redraws look for a second, distinct lineage; when all of
    // them fail, one more draw is taken and the generation has no coalescence.
    constexpr int kMaxRedraws = 50;
    const int k = numLineages;
    if (k <= 1) return 0;
    if (size == 0) {
        reportEmptyDeme(listIndex);
        return 0;
    }
    // Pairwise rate times pair count: coalRate 0.01 and 10 lineages give p = 0.01 * 45 = 0.45, and
    // the event happens when the draw is at most p.
    const double p = coalRate * 0.5 * k * (k - 1);
    if (p == 0) return 0;
    if (Draws::uniform(&idum) > p) return 0;
    const int i = static_cast<int>(Draws::uniform(&idum) * k);
    int j = static_cast<int>(Draws::uniform(&idum) * k);
    for (int redraws = 0; j == i; ++redraws) {
        if (redraws == kMaxRedraws) {
            Draws::uniform(&idum);
            return 0;
        }
        j = static_cast<int>(Draws::uniform(&idum) * k);
    }
    // coalesceLineages needs the two positions in order; the lineage at the lower one becomes the
    // left descendant.
    const int lower = std::min(i, j);
    const int higher = std::max(i, j);
    coalesceLineages(lineages.elementAt(lower), lineages.elementAt(higher), lower, higher, s, g,
                     tree);
    return 1;
}

// Parents are drawn with replacement among size individuals; the lineages that share a parent end
// up as one node.
template <class Draws>
int TDeme::multipleCoalescentEvents(const int64_t& s, const int64_t& g, TTree& tree) {
    const int k = numLineages;
    if (k <= 1) return 0;
    if (size == 0) {
        reportEmptyDeme(listIndex);
        return 0;
    }
    parentDraws_.clear();
    int32_t order = 0;
    for (TNode* node = lineages.first(); node != nullptr; node = lineages.next()) {
        parentDraws_.push_back(
            ParentDraw{static_cast<int64_t>(Draws::uniform(&idum) * size), order++, node});
    }
    // Lineages with the same parent stay in list order.
    std::sort(parentDraws_.begin(), parentDraws_.end(),
              [](const ParentDraw& a, const ParentDraw& b) {
                  // Example: parents 3, 7, 3, 3 drawn for A, B, C, D sort to A, C, D (parent 3),
                  // then B; A and C merge into N, which takes C's entry, then N merges with D,
                  // giving 2 coalescences.
                  return a.parent != b.parent ? a.parent < b.parent : a.order < b.order;
              });
    int coalescences = 0;
    for (size_t e = 1; e < parentDraws_.size(); ++e) {
        ParentDraw& earlier = parentDraws_[e - 1];
        ParentDraw& later = parentDraws_[e];
        if (later.parent != earlier.parent) continue;
        // Positions are searched afresh for each pair, because every merge shifts the list; the
        // walk stops once both are found.
        int earlierPosition = -1;
        int laterPosition = -1;
        int position = 0;
        for (TNode* node = lineages.first();
             node != nullptr && (earlierPosition < 0 || laterPosition < 0);
             node = lineages.next(), ++position) {
            if (node == earlier.node) earlierPosition = position;
            if (node == later.node) laterPosition = position;
        }
        // The merged lineage takes the later entry's place, so a third lineage
        // with the same parent joins it next.
        later.node =
            coalesceLineages(later.node, earlier.node, std::min(earlierPosition, laterPosition),
                             std::max(earlierPosition, laterPosition), s, g, tree);
        ++coalescences;
    }
    return coalescences;
}

// The untemplated overloads run the template with the run's method of drawing; the type of the
// lambda's argument selects the instantiation.
int TDeme::coalesce(const int64_t& s, const int64_t& g, TTree& tree) {
    return withRandomDraws([&](auto draws) { return coalesce<decltype(draws)>(s, g, tree); });
}

int TDeme::singleCoalescentEvent(const int64_t& s, const int64_t& g, TTree& tree) {
    return withRandomDraws(
        [&](auto draws) { return singleCoalescentEvent<decltype(draws)>(s, g, tree); });
}

int TDeme::multipleCoalescentEvents(const int64_t& s, const int64_t& g, TTree& tree) {
    return withRandomDraws(
        [&](auto draws) { return multipleCoalescentEvents<decltype(draws)>(s, g, tree); });
}

// Explicit instantiations for both methods of drawing, so that code in other files can call the
// templated coalesce.
template int TDeme::coalesce<SpecifiedDraws>(const int64_t&, const int64_t&, TTree&);
template int TDeme::coalesce<FastDraws>(const int64_t&, const int64_t&, TTree&);
