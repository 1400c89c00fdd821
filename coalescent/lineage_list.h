#pragma once
// The lineages of a deme, in order: an array of non-owning node pointers with
// the walking interface of TISimpleChain (first/next, elementAt, detachAt, ...).
// A lineage changes deme every few generations and a deme rarely holds more
// than two, so the first two entries live in the list itself: a move
// allocates nothing and touches no memory beyond the two demes.

#include <algorithm>
#include <cstdint>

#include "foundations/containers.h"

class TNode;

class TLineageList {
  public:
    TLineageList() = default;
    TLineageList(const TLineageList&) = delete;
    TLineageList& operator=(const TLineageList&) = delete;
    ~TLineageList() { releaseHeap(); }

    // Adds the node at the end and returns its position.
    int64_t append(TNode* node) {
        if (count_ == capacity_) grow(count_ + 1);
        nodes_[count_] = node;
        return count_++;
    }
    // Moves every node of other to the end, in order, and empties other.
    void appendAndEmpty(TLineageList& other) {
        if (count_ + other.count_ > capacity_) grow(count_ + other.count_);
        // Mostly one node: a store, not a call to the library's copy.
        if (other.count_ == 1) {
            nodes_[count_] = other.nodes_[0];
        } else {
            std::copy(other.nodes_, other.nodes_ + other.count_, nodes_ + count_);
        }
        count_ += other.count_;
        other.count_ = 0;
    }

    // Walking: first() puts the cursor on the first node, next() moves it on;
    // both return the node under the cursor, null past the end.
    TNode* first() const {
        cursor_ = 0;
        return current();
    }
    TNode* next() const {
        if (cursor_ < count_) ++cursor_;
        return current();
    }
    TNode* current() const { return cursor_ < count_ ? nodes_[cursor_] : nullptr; }

    // The node at pos (the cursor is left there), null when pos is out of range.
    TNode* elementAt(int64_t pos) const {
        if (!inRange(pos)) return nullptr;
        cursor_ = static_cast<uint32_t>(pos);
        return nodes_[cursor_];
    }
    // Removes the node at pos and returns it; null and no change out of range.
    TNode* detachAt(int64_t pos) {
        if (!inRange(pos)) return nullptr;
        TNode* node = nodes_[pos];
        removeAt(static_cast<uint32_t>(pos));
        return node;
    }
    // Empties the list; returns the old count.
    int64_t deleteChain() {
        const int64_t oldCount = count_;
        count_ = 0;
        cursor_ = 0;
        return oldCount;
    }
    // As TISimpleChain: the node at the lower of pos1 and pos2 is replaced by
    // newElem, the one at the higher position is removed; first and second
    // receive them. Positions out of range, or equal, print a message and
    // change nothing (returns 0).
    int returnTwoElemsAndReplaceFirstByNewElem(TNode*& first, TNode*& second, TNode*& newElem,
                                               const int& pos1, const int& pos2) {
        if (!twoDistinctRanksWithin(count(), pos1, pos2)) return 0;
        const uint32_t low = static_cast<uint32_t>(std::min(pos1, pos2));
        const uint32_t high = static_cast<uint32_t>(std::max(pos1, pos2));
        first = nodes_[low];
        nodes_[low] = newElem;
        second = nodes_[high];
        removeAt(high);
        return 1;
    }

    int64_t count() const { return count_; }
    bool empty() const { return count_ == 0; }

  private:
    static constexpr uint32_t kInlineCapacity = 2;

    bool inRange(int64_t pos) const { return pos >= 0 && pos < static_cast<int64_t>(count_); }
    void removeAt(uint32_t pos) {
        const uint32_t last = count_ - 1;
        // Mostly the last or next-to-last node: at most one store, no call.
        if (last - pos <= 1) {
            nodes_[pos] = nodes_[last];
        } else {
            shiftDown(pos);
        }
        --count_;
    }
    // The rare paths stay out of line, so that a move's common path saves no
    // registers for their calls.
    __attribute__((noinline)) void shiftDown(uint32_t pos) {
        std::copy(nodes_ + pos + 1, nodes_ + count_, nodes_ + pos);
    }
    // At least `needed` entries, doubling; the heap array is kept afterwards.
    __attribute__((noinline)) void grow(uint32_t needed) {
        const uint32_t capacity = std::max(needed, 2 * capacity_);
        TNode** larger = new TNode*[capacity];
        std::copy(nodes_, nodes_ + count_, larger);
        releaseHeap();
        nodes_ = larger;
        capacity_ = capacity;
    }
    void releaseHeap() {
        if (nodes_ != inline_) delete[] nodes_;
    }

    TNode** nodes_ = inline_;
    uint32_t count_ = 0;
    uint32_t capacity_ = kInlineCapacity;
    mutable uint32_t cursor_ = 0;
    TNode* inline_[kInlineCapacity] = {};
};
