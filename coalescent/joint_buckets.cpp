// The joint trace's lineages by deme (see joint_buckets.h).

#include "coalescent/joint_buckets.h"

#include <algorithm>
#include <cstring>

void JointBuckets::reset(size_t cells) {
    slotOf_.assign(cells, -1);
    buckets_.clear();
    freeSlots_.clear();
    occupied_.clear();
    placed_.clear();
    poolEnd_ = 0;
}

uint32_t JointBuckets::newBucket(int32_t cell) {
    uint32_t slot = 0;
    if (!freeSlots_.empty()) {
        slot = freeSlots_.back();
        freeSlots_.pop_back();
    } else {
        slot = static_cast<uint32_t>(buckets_.size());
        buckets_.emplace_back();
    }
    buckets_[slot] = Bucket{cell, 0, 0, 0, false};
    slotOf_[static_cast<size_t>(cell)] = static_cast<int32_t>(slot);
    return slot;
}

void JointBuckets::reserve(int32_t cell, uint32_t n) {
    int32_t slot = slotOf_[static_cast<size_t>(cell)];
    if (slot < 0) slot = static_cast<int32_t>(newBucket(cell));
    const Bucket& b = buckets_[static_cast<size_t>(slot)];
    if (b.capacity - b.count < n) grow(static_cast<uint32_t>(slot), b.count + n);
}

void JointBuckets::grow(uint32_t slot, uint32_t capacity) {
    Bucket& b = buckets_[slot];
    if (poolEnd_ + capacity + kReadPast > pool_.size()) {
        pool_.resize(std::max(pool_.size() + pool_.size() / 4, poolEnd_ + capacity + kReadPast));
    }
    std::copy_n(pool_.data() + b.start, b.count, pool_.data() + poolEnd_);
    b.start = static_cast<uint32_t>(poolEnd_);
    b.capacity = capacity;
    b.relocated = true;
    placed_.emplace_back(slot, b.start);
    poolEnd_ += capacity;
}

void JointBuckets::endGeneration() {
    // The buckets left in place keep their order; those placed at the end
    // follow in the order placed (a bucket placed twice, at its last place).
    size_t kept = 0;
    for (const uint32_t slot : occupied_) {
        Bucket& b = buckets_[slot];
        if (b.relocated) continue;
        if (b.count == 0) {
            slotOf_[static_cast<size_t>(b.cell)] = -1;
            freeSlots_.push_back(slot);
            continue;
        }
        occupied_[kept++] = slot;
    }
    occupied_.resize(kept);
    size_t held = 0;
    for (const uint32_t slot : occupied_) held += buckets_[slot].capacity;
    for (const std::pair<uint32_t, uint32_t>& placed : placed_) {
        Bucket& b = buckets_[placed.first];
        if (b.start != placed.second) continue;
        b.relocated = false;
        if (b.count == 0) {
            slotOf_[static_cast<size_t>(b.cell)] = -1;
            freeSlots_.push_back(placed.first);
            continue;
        }
        occupied_.push_back(placed.first);
        held += b.capacity;
    }
    placed_.clear();
    // Every move appends at the pool's end once its bucket is full; the
    // space left behind is taken back once it is a quarter of what is held.
    if (poolEnd_ > held + held / 4 + 4096) compact();
}

void JointBuckets::compact() {
    // In the order of their starts, each bucket moves down (never past its
    // old start, its capacity not growing), keeping some room to grow.
    size_t end = 0;
    for (const uint32_t slot : occupied_) {
        Bucket& b = buckets_[slot];
        const uint32_t capacity =
            std::min(b.capacity, std::max(kFirstCapacity, b.count + b.count / 2));
        if (end != b.start) {
            std::memmove(pool_.data() + end, pool_.data() + b.start, b.count * sizeof(Entry));
        }
        b.start = static_cast<uint32_t>(end);
        b.capacity = capacity;
        end += capacity;
    }
    poolEnd_ = end;
}
