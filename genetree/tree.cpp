/*
 * Keeps a tree's nodes in one chain whose first sampleSize entries are the tips and whose later
 * entries are internal nodes, each storing its index in chainPosition. recycleInternalNodes moves
 * every entry past the tips into pool_, and addInternalNode takes from that pool before
 * allocating, so repeated runs reuse node objects. resetLocusRecords sizes the per-locus records,
 * and ResetMigrations readies the tips for a new run. The matching-node and weight lists are per
 * thread, shared by every tree that thread uses.
 */
#include "genetree/tree.h"

#include <new>

#include "app/settings.h"

// Thread-local scratch for the mutation-branch draw; the entries point into whichever tree last
// filled them.
thread_local MY_TIArrayAsVector<TNode> TTree::matchingNodes(0, 0, false);
thread_local MY_TArrayAsVector<double> TTree::nodeWeights(0, 0);
__thread int32_t TTree::sumActiveNodes = 0;

TTree::TTree() : sampleSize(0), ownsNodes(1), nodes(true), locusCount(0) {
    matchingNodes.setOwning(false);
}

TTree::~TTree() {
    // Whether deleting the chain frees its nodes follows ownsNodes; pooled nodes sit outside the
    // chain and are freed separately.
    nodes.setOwning(ownsNodes != 0);
    nodes.deleteChain();
    for (TNode* node : pool_) delete node;
}

// Starts a fresh chain of n tips with chainPosition 0 to n-1; on allocation failure the partly
// built chain is dropped and 0 returned.
int TTree::allocate_tree(const int& n) {
    sampleSize = n;
    nodes.deleteChain();
    try {
        for (int i = 0; i < n; ++i) {
            TNode* tip = new TNode();
            tip->chainPosition = i;
            tip->coalescentFlag = TNode::kTipNode;
            try {
                nodes.append(tip);
            } catch (const std::bad_alloc&) {
                delete tip;
                throw;
            }
        }
    } catch (const std::bad_alloc&) {
        nodes.deleteChain();
        return 0;
    }
    return 1;
}

TNode* TTree::appendNode(TNode* node, const int32_t& coalescentFlag) {
    try {
        // If append throws, the node is freed and the exception passes on, so a caller never holds
        // a node outside the chain.
        node->chainPosition = static_cast<int32_t>(nodes.append(node));
    } catch (const std::bad_alloc&) {
        delete node;
        throw;
    }
    node->coalescentFlag = coalescentFlag;
    return node;
}

TNode* TTree::addInternalNode(const int32_t& coalescentFlag) {
    TNode* node;
    if (pool_.empty()) {
        node = new TNode();
    } else {
        node = pool_.back();
        pool_.pop_back();
        try {
            node->revive();
        } catch (const std::bad_alloc&) {
            delete node;  // still retired: its number was already given back
            throw;
        }
    }
    node->create_LocationAndTime_Vectors();
    return appendNode(node, coalescentFlag);
}

void TTree::resetLocusRecords(const int& numLoci, const int& numLineages) {
    locusCount = numLoci;
    const size_t loci = numLoci > 0 ? static_cast<size_t>(numLoci) : 0;
    // One lineage count and one null root per locus; a negative numLoci leaves both empty.
    activeLineages.assign(loci, numLineages);
    roots.assign(loci, nullptr);
    // Multiplied in 64 bits, then narrowed: 20 lineages over 5 loci give 100.
    sumActiveNodes = static_cast<int32_t>(static_cast<int64_t>(numLineages) * numLoci);
}

int64_t TTree::totalActiveLineages() const {
    int64_t total = 0;
    for (int32_t count : activeLineages) total += count;
    return total;
}

void TTree::ResetNodeFlags() {
    TNode* tip = nodes.first();
    // Only the first sampleSize chain entries, the tips, are reset.
    for (int32_t i = 0; i < sampleSize && tip != nullptr; ++i, tip = nodes.next()) {
        tip->resetAncestralFlags();
        tip->reset_numDesc();
    }
}

void TTree::resetNodeMaxPos(const int& pos) {
    TNode* tip = nodes.first();
    for (int32_t i = 0; i < sampleSize && tip != nullptr; ++i, tip = nodes.next()) {
        tip->lastCarriedLocus = pos;
    }
}

void TTree::recycleInternalNodes() {
    const int64_t tips = sampleSize > 0 ? sampleSize : 0;
    // Always detaching at index tips shifts the next internal node into that slot: a chain of 10
    // with 4 tips takes six detaches.
    while (nodes.count() > tips) {
        TNode* node = nodes.detachAt(tips);
        node->retire();
        try {
            pool_.push_back(node);
        } catch (const std::bad_alloc&) {
            delete node;
        }
    }
}

void TTree::ResetMigrations(const int& time, const int& layer) {
    const bool twoLayers = NbDemePerCell > 1;
    // The nodes about to be dropped must not stay reachable from what remains.
    recycleInternalNodes();
    for (TNode*& root : roots) root = nullptr;
    // Flushed because getRootNodeForMutation draws again from a non-empty list, which would still
    // name recycled nodes.
    matchingNodes.Flush();

    TNode* tip = nodes.first();
    for (int32_t i = 0; i < sampleSize && tip != nullptr; ++i, tip = nodes.next()) {
        tip->ancestor = nullptr;
        tip->firstParent = nullptr;
        tip->secondParent = nullptr;
        // Tips whose migration lists were never made get them now, so their
        // first step can be recorded.
        const bool complete = tip->locationList != nullptr && tip->timeList != nullptr &&
                              (!twoLayers || tip->layerList != nullptr);
        if (complete) {
            tip->locationList->Flush();
            tip->timeList->Flush();
            if (twoLayers) tip->layerList->Flush();
        } else {
            tip->create_LocationAndTime_Vectors();
        }
        // Each tip's list restarts with its sampling cell at the given time and layer.
        tip->Store_Node_Migration(tip->sampleCell, time, layer);
    }
}

// Points at each of the size nodes in block and clears their descendants and time; a null block,
// non-positive size or failed allocation leaves an empty list.
TListNode::TListNode(int size, TNode* block) : numNodes(0), nodeList(nullptr), capacity(0) {
    if (block == nullptr || size <= 0) return;
    try {
        nodeList = new TNode*[static_cast<size_t>(size)];
    } catch (const std::bad_alloc&) {
        return;
    }
    for (int i = 0; i < size; ++i) {
        nodeList[i] = &block[i];
        block[i].leftDescendant = nullptr;
        block[i].rightDescendant = nullptr;
        block[i].time = 0;
    }
    numNodes = size;
}

TListNode::~TListNode() {
    delete[] nodeList;
}
