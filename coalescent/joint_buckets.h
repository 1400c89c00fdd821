#pragma once
// The lineages of the chromosomes traced together (joint_trace.h), kept by
// deme from one generation to the next: each occupied deme has a bucket, a
// run of one pool. A lineage that stays is compacted within its own bucket;
// one that moves is added to its destination's bucket at the end of the
// generation, so the work of a generation beyond the step itself is per move.
// The buckets are processed in the order of their places in the pool, so the
// lineages are read in turn. A bucket is found by its cell's history index
// directly (one load fewer than through a table of slots, on every arrival
// and every deme).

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
    // (16 bytes: a cache line holds four whole buckets.)
    struct Bucket {
        uint32_t start;
        uint32_t count;
        uint32_t capacity;   // 0: the deme holds no bucket
        uint32_t relocated;  // moved to the pool's end during this generation's arrivals
    };

    // Entries past a bucket's last that may be read (not written): the pool
    // holds them.
    static constexpr size_t kReadPast = 3;
    // The first capacity of a bucket, in lineages.
    static constexpr uint32_t kFirstCapacity = 8;

    // Empty buckets for cells 0 .. cells - 1.
    void reset(size_t cells);

    // The occupied demes' cells (history indices), in the order the demes are
    // processed (that of their places in the pool).
    const std::vector<int32_t>& occupied() const { return occupied_; }
    Bucket& bucket(int32_t cell) { return buckets_[static_cast<size_t>(cell)]; }
    Entry* entries(const Bucket& b) { return pool_.data() + b.start; }
    // The r-th occupied bucket, then its first lineages, fetched ahead.
    void prefetchBucket(size_t r) const {
        __builtin_prefetch(&buckets_[static_cast<size_t>(occupied_[r])]);
    }
    void prefetchLineages(size_t r) const {
        const Entry* const e = pool_.data() + buckets_[static_cast<size_t>(occupied_[r])].start;
        __builtin_prefetch(e);
        __builtin_prefetch(e + 8);
        __builtin_prefetch(e + 16);
    }

    // Room for n lineages arriving in the deme of cell (the sampled genes:
    // their buckets made at once rather than grown).
    void reserve(int32_t cell, uint32_t n);
    // A lineage arrives in the deme of cell (for the next generation).
    // (A deme without a bucket has none of its capacity: it is made here.)
    void add(int32_t cell, uint32_t chromosome, int32_t node) {
        Bucket& b = buckets_[static_cast<size_t>(cell)];
        if (b.count == b.capacity) grow(cell, std::max(kFirstCapacity, 2 * b.capacity));
        pool_[b.start + b.count++] = Entry{chromosome, node};
    }
    // What add(cell, ...) reads, fetched ahead: the cell's bucket, then the
    // bucket's end.
    void prefetchArrival(int32_t cell) const {
        __builtin_prefetch(&buckets_[static_cast<size_t>(cell)]);
    }
    void prefetchArrivalEnd(int32_t cell) const {
        const Bucket& b = buckets_[static_cast<size_t>(cell)];
        __builtin_prefetch(pool_.data() + b.start + b.count, 1);
    }
    // After the generation's arrivals: emptied buckets are freed, the new ones
    // join the processing order, the pool is compacted once a quarter of it
    // lies unused.
    void endGeneration();

  private:
    void grow(int32_t cell, uint32_t capacity);
    void release(int32_t cell) { buckets_[static_cast<size_t>(cell)] = Bucket{0, 0, 0, 0}; }
    void compact();

    std::vector<Entry> pool_;
    size_t poolEnd_ = 0;
    std::vector<Bucket> buckets_;  // by cell
    std::vector<int32_t> occupied_;
    // The buckets placed at the pool's end by this generation's arrivals (new
    // or grown), in the order placed, with the start they were given.
    std::vector<std::pair<int32_t, uint32_t>> placed_;
};
