// The joint trace's lineages by deme (see joint_buckets.h).

#include "coalescent/joint_buckets.h"

#include <algorithm>
#include <cstring>

void JointBuckets::reset(size_t cells) {
    static_assert(sizeof(Bucket) == 16, "a bucket takes a quarter of a cache line");
    buckets_.assign(cells, Bucket{0, 0, 0, 0});
    occupied_.clear();
    placed_.clear();
    poolEnd_ = 0;
}

void JointBuckets::reserve(int32_t cell, uint32_t n) {
    const Bucket& b = buckets_[static_cast<size_t>(cell)];
    if (b.capacity - b.count < n) grow(cell, b.count + n);
}

void JointBuckets::grow(int32_t cell, uint32_t capacity) {
    Bucket& b = buckets_[static_cast<size_t>(cell)];
    if (poolEnd_ + capacity + kReadPast > pool_.size()) {
        pool_.resize(std::max(pool_.size() + pool_.size() / 4, poolEnd_ + capacity + kReadPast));
    }
    std::copy_n(pool_.data() + b.start, b.count, pool_.data() + poolEnd_);
    b.start = static_cast<uint32_t>(poolEnd_);
    b.capacity = capacity;
    b.relocated = 1;
    placed_.emplace_back(cell, b.start);
    poolEnd_ += capacity;
}

void JointBuckets::endGeneration() {
    // The buckets left in place keep their order; those placed at the end
    // follow in the order placed (a bucket placed twice, at its last place).
    size_t kept = 0;
    size_t held = 0;
    for (const int32_t cell : occupied_) {
        Bucket& b = buckets_[static_cast<size_t>(cell)];
        if (b.relocated != 0) continue;
        if (b.count == 0) {
            release(cell);
            continue;
        }
        occupied_[kept++] = cell;
        held += b.capacity;
    }
    occupied_.resize(kept);
    for (const std::pair<int32_t, uint32_t>& placed : placed_) {
        Bucket& b = buckets_[static_cast<size_t>(placed.first)];
        if (b.start != placed.second) continue;
        b.relocated = 0;
        if (b.count == 0) {
            release(placed.first);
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
    for (const int32_t cell : occupied_) {
        Bucket& b = buckets_[static_cast<size_t>(cell)];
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
