/*
 * Keeps each node's own bookkeeping: a per-thread count of live nodes that numbers them, the
 * arrays a node owns, retiring and reviving for the tree's pool, the migration record, and the
 * walks and counts over one locus' marginal tree. retire and revive work as a pair: a retired node
 * has already given its number back, so its destruction does not give it again, and revive takes a
 * fresh number as construction would. create_LocationAndTime_Vectors must run before
 * Store_Node_Migration can append; while a list is missing, every step is refused and logged.
 * count_desc moves down through nextNodeOnLocusTree, so counts are stored only at tips and at
 * nodes joining two carriers of the locus.
 */
#include "genetree/tree_node.h"

#include <new>

#include "app/settings.h"
#include "foundations/log.h"

thread_local MY_TArrayAsVector<int> TNode::hits(0, 10);
GammaRates TNode::mut_rates;
__thread double TNode::tree_length = 0.0;
__thread int32_t TNode::node_count = 0;
int32_t TNode::min_mic = 0;
int32_t TNode::max_mic = 0;
__thread int32_t TNode::num_linked_loci = 0;
__thread uint64_t TNode::_lastTraversal = 0;

namespace {

// A zero or negative num_linked_loci gives length 0, so the per-locus arrays become empty instead
// of taking a huge size from a negative int.
size_t perLocusLength() {
    return TNode::num_linked_loci > 0 ? static_cast<size_t>(TNode::num_linked_loci) : 0;
}

// More than one deme per cell makes a two-layer world, where each migration step also records a
// layer.
bool twoLayerWorld() {
    return NbDemePerCell > 1;
}

// A migration list in its fresh state, keeping one that already is.
void makeEmptyMigrationList(MY_TArrayAsVector<int>*& list) {
    // A list is kept only when it has the shape the code below gives it, and it is flushed only
    // when it holds items or has grown; any other list is replaced.
    if (list != nullptr && list->initialSize() == TNode::kMigrationListUpper + 1 &&
        list->growthStep() == TNode::kMigrationListGrowth) {
        if (list->count() != 0 || list->size() != list->initialSize()) list->Flush();
        return;
    }
    // The pointer is nulled before new, so a bad_alloc leaves it null and the caller's catch
    // cannot delete it a second time.
    delete list;
    list = nullptr;
    list = new MY_TArrayAsVector<int>(TNode::kMigrationListUpper, TNode::kMigrationListGrowth);
}

}  // namespace

TNode::TNode()
    : nodeNumber(0),
      leftTipList(nullptr),
      rightTipList(nullptr),
      data(nullptr),
      locationList(nullptr),
      timeList(nullptr),
      layerList(nullptr),
      traversalMark_(0),
      retired_(false) {
    initialiseFields();
    nodeNumber = ++node_count;  // last: a failed construction takes no number
}

TNode::~TNode() {
    // A retired node gave its number back in retire, so the count is lowered once per node.
    if (!retired_ && node_count > 0) --node_count;
    deleteTipLists();
    delete data;
    delete locationList;
    delete timeList;
    delete layerList;
}

void TNode::initialiseFields() {
    sampleCell = 0;
    sampleLayer = 0;
    layer = -1;
    demeNumber = -1;
    time = 0;
    siteCount = 0;
    mutationCount = 0;
    leftDescendant = nullptr;
    rightDescendant = nullptr;
    descendantCounts.clear();  // missing; the storage stays for reuse
    ancestor = nullptr;
    chainPosition = -1;
    coalescentFlag = kTipNode;
    randomState = 1;
    resetAncestralFlags();
    firstCarriedLocus = 0;
    lastCarriedLocus = num_linked_loci - 1;
    firstParent = nullptr;
    secondParent = nullptr;
    leftDescendantCount = 0;
    rightDescendantCount = 0;
}

void TNode::retire() {
    // The guard keeps the per-thread count from going below zero.
    if (!retired_ && node_count > 0) --node_count;
    retired_ = true;
}

void TNode::revive() {
    initialiseFields();
    retired_ = false;
    // The number is taken as the constructor takes it, so a reused node is numbered exactly as a
    // new one would be.
    nodeNumber = ++node_count;
    deleteTipLists();
    delete data;
    data = nullptr;
    // The migration lists are kept for create_LocationAndTime_Vectors to empty;
    // a one-layer world has no layer list.
    if (!twoLayerWorld()) {
        delete layerList;
        layerList = nullptr;
    }
}

void TNode::deleteTipLists() {
    delete leftTipList;
    delete rightTipList;
    leftTipList = nullptr;
    rightTipList = nullptr;
}

int TNode::Store_Node_Migration(const int& cell, const int& generation, const int& stepLayer) {
    const bool withLayer = twoLayerWorld();
    // The check comes before any Add, so the lists never get out of step with one another.
    if (locationList == nullptr || timeList == nullptr || (withLayer && layerList == nullptr)) {
        threadLog() << "TNode::Store_Node_Migration: Impossible to add migration into the DB :"
            << nodeNumber << " at time " << generation << "\n";
        return 0;
    }
    locationList->Add(cell);
    timeList->Add(generation);
    if (withLayer) layerList->Add(stepLayer);
    return 1;
}

void TNode::create_LocationAndTime_Vectors() {
    try {
        makeEmptyMigrationList(locationList);
        makeEmptyMigrationList(timeList);
        if (twoLayerWorld()) makeEmptyMigrationList(layerList);
    } catch (const std::bad_alloc&) {
        delete locationList;
        delete timeList;
        delete layerList;
        locationList = nullptr;
        timeList = nullptr;
        layerList = nullptr;
    }
}

// Example: a recombination node with only a left descendant goes left; a node whose two
// descendants do not both carry the locus takes the carrying side, or the right side when neither
// carries it.
TNode* TNode::nextNodeOnLocusTree(const int& locus) {
    TNode* node = this;
    for (;;) {
        TNode* left = node->leftDescendant;
        TNode* right = node->rightDescendant;
        if (left == nullptr && right == nullptr) return node;
        if (left != nullptr && right != nullptr) {
            const bool leftCarries = left->carries(locus);
            if (leftCarries && right->carries(locus)) return node;
            node = leftCarries ? left : right;
        } else {
            node = left != nullptr ? left : right;
        }
    }
}

int TNode::count_desc(const int& locus) {
    leftDescendantCount = 0;
    rightDescendantCount = 0;
    // Counts missing, or left shorter by an earlier chromosome: num_linked_loci zeros.
    if (descendantCounts.size() < perLocusLength()) descendantCounts.resize(perLocusLength(), 0);
    if (leftDescendant != nullptr) {
        leftDescendantCount = leftDescendant->nextNodeOnLocusTree(locus)->count_desc(locus);
    }
    if (rightDescendant != nullptr) {
        rightDescendantCount = rightDescendant->nextNodeOnLocusTree(locus)->count_desc(locus);
    }
    const bool isTip = leftDescendant == nullptr && rightDescendant == nullptr;
    const int count = isTip ? 1 : leftDescendantCount + rightDescendantCount;
    // For a negative or too-large locus the count is still returned, but nothing is stored.
    if (locus >= 0 && static_cast<size_t>(locus) < descendantCounts.size()) {
        descendantCounts[static_cast<size_t>(locus)] = count;
    }
    return count;
}

int TNode::reset_numDesc() {
    try {
        descendantCounts.assign(perLocusLength(), 0);
    } catch (const std::bad_alloc&) {
        // Swapping with an empty vector frees the storage, so the counts read as missing and
        // descendantCount gives 0.
        std::vector<int32_t>().swap(descendantCounts);
        threadLog() << "\nTNode::reset_numDesc: unable to allocate memory\n";
        return 0;
    }
    return 1;
}

void TNode::resetAncestralFlags() {
    ancestralFlags.assign(perLocusLength(), 1);
}

int TNode::resetAncestry() {
    resetAncestralFlags();
    firstCarriedLocus = 0;
    lastCarriedLocus = num_linked_loci - 1;
    return reset_numDesc();
}

double TNode::update_recombination_proba(const int& first, const int& last,
                                         const MY_TArrayAsVector<double>* rates) const {
    double sum = 0.0;
    if (rates == nullptr) return sum;
    // Loci beyond the rate array contribute nothing.
    const int end = last < rates->size() ? last : rates->size();
    for (int i = first < 0 ? 0 : first; i < end; ++i) sum += (*rates)[i];
    return sum;
}

int TNode::count_polym_sites() {
    int polymorphic = 0;
    for (int i = 0; i < hits.count(); ++i) {
        if (hits[i] != 0) ++polymorphic;
    }
    return polymorphic;
}
