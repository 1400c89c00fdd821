#pragma once
// The lineages of the chromosomes traced together (joint_trace.h), kept by
// deme from one generation to the next: each occupied deme has a bucket, a
// run of one pool. A lineage that stays is compacted within its own bucket;
// one that moves is added to its destination's bucket at the end of the
// generation, so the work of a generation beyond the step itself is per move.
// The buckets are processed in the order of their places in the pool, so the
// lineages are read in turn.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

class JointBuckets {
  public:
    struct Entry {
        uint32_t chromosome;  // position in the group
        int32_t node;
    };
    struct Bucket {
        int32_t cell;  // history index of the deme's cell
        uint32_t start;
        uint32_t count;
        uint32_t capacity;
        bool relocated;  // moved to the pool's end during this generation's arrivals
    };

    // Entries past a bucket's last that may be read (not written): the pool
    // holds them.
    static constexpr size_t kReadPast = 3;
    // The first capacity of a bucket, in lineages.
    static constexpr uint32_t kFirstCapacity = 8;

    // Empty buckets for cells 0 .. cells - 1.
    void reset(size_t cells);

    // The occupied buckets' slots, in the order the demes are processed (that
    // of their places in the pool).
    const std::vector<uint32_t>& occupied() const { return occupied_; }
    Bucket& bucket(uint32_t slot) { return buckets_[slot]; }
    Entry* entries(const Bucket& b) { return pool_.data() + b.start; }
    // The r-th occupied bucket, then its first lineages, fetched ahead.
    void prefetchBucket(size_t r) const { __builtin_prefetch(&buckets_[occupied_[r]]); }
    void prefetchLineages(size_t r) const {
        const uint32_t slot = occupied_[r];
        const Entry* const e = pool_.data() + buckets_[slot].start;
        __builtin_prefetch(e);
        __builtin_prefetch(e + 8);
        __builtin_prefetch(e + 16);
    }

    // Room for n lineages arriving in the deme of cell (the sampled genes:
    // their buckets made at once rather than grown).
    void reserve(int32_t cell, uint32_t n);
    // A lineage arrives in the deme of cell (for the next generation).
    void add(int32_t cell, uint32_t chromosome, int32_t node) {
        int32_t slot = slotOf_[static_cast<size_t>(cell)];
        if (slot < 0) slot = static_cast<int32_t>(newBucket(cell));
        Bucket& b = buckets_[static_cast<size_t>(slot)];
        if (b.count == b.capacity) {
            grow(static_cast<uint32_t>(slot), std::max(kFirstCapacity, 2 * b.capacity));
        }
        pool_[b.start + b.count++] = Entry{chromosome, node};
    }
    // What add(cell, ...) reads, fetched ahead: the cell's slot, then its
    // bucket, then the bucket's end.
    void prefetchSlot(int32_t cell) const {
        __builtin_prefetch(&slotOf_[static_cast<size_t>(cell)]);
    }
    void prefetchArrival(int32_t cell) const {
        const int32_t slot = slotOf_[static_cast<size_t>(cell)];
        if (slot >= 0) __builtin_prefetch(&buckets_[static_cast<size_t>(slot)]);
    }
    void prefetchArrivalEnd(int32_t cell) const {
        const int32_t slot = slotOf_[static_cast<size_t>(cell)];
        if (slot < 0) return;
        const Bucket& b = buckets_[static_cast<size_t>(slot)];
        __builtin_prefetch(pool_.data() + b.start + b.count, 1);
    }
    // After the generation's arrivals: emptied buckets are freed, the new ones
    // join the processing order, the pool is compacted once a quarter of it
    // lies unused.
    void endGeneration();

  private:
    uint32_t newBucket(int32_t cell);
    void grow(uint32_t slot, uint32_t capacity);
    void compact();

    std::vector<Entry> pool_;
    size_t poolEnd_ = 0;
    std::vector<Bucket> buckets_;
    std::vector<int32_t> slotOf_;  // by cell, -1 when not occupied
    std::vector<uint32_t> freeSlots_;
    std::vector<uint32_t> occupied_;
    // The buckets placed at the pool's end by this generation's arrivals (new
    // or grown), in the order placed, with the start they were given.
    std::vector<std::pair<uint32_t, uint32_t>> placed_;
};
