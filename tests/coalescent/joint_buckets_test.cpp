// The joint trace's lineages by deme (coalescent/joint_buckets.h) against a
// plain list per cell, over enough generations of moves for buckets to grow,
// be freed, be made again and for the pool to be compacted many times.

#include "coalescent/joint_buckets.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <utility>
#include <vector>

namespace {

using Entry = JointBuckets::Entry;

bool same(const Entry& a, const Entry& b) {
    return a.chromosome == b.chromosome && a.node == b.node;
}

TEST(JointBucketsTest, KeepEachDemesLineagesInOrderThroughMovesGrowthAndCompaction) {
    constexpr int kCells = 300;
    constexpr int kGenerations = 150;
    std::mt19937 random(20261214);
    JointBuckets buckets;
    buckets.reset(kCells);
    std::vector<std::vector<Entry>> expected(kCells);
    // Two sampled demes, their buckets made at once, then one arrival more.
    for (const int cell : {7, 150}) {
        buckets.reserve(cell, 6000);
        for (uint32_t c = 0; c < 6000; ++c) {
            buckets.add(cell, c % 512, static_cast<int32_t>(c));
            expected[cell].push_back(Entry{c % 512, static_cast<int32_t>(c)});
        }
    }
    buckets.add(7, 3, -1);
    expected[7].push_back(Entry{3, -1});
    buckets.endGeneration();

    for (int g = 0; g < kGenerations; ++g) {
        SCOPED_TRACE(g);
        // Every deme with lineages is occupied once, in the order of its
        // lineages' places, with exactly its lineages in order.
        size_t occupied = 0;
        for (const std::vector<Entry>& list : expected) occupied += list.empty() ? 0 : 1;
        ASSERT_EQ(buckets.occupied().size(), occupied);
        const Entry* previousEnd = nullptr;
        for (const int32_t cell : buckets.occupied()) {
            const JointBuckets::Bucket& b = buckets.bucket(cell);
            const std::vector<Entry>& list = expected[static_cast<size_t>(cell)];
            ASSERT_EQ(b.count, list.size()) << "cell " << cell;
            ASSERT_LE(b.count, b.capacity);
            const Entry* const e = buckets.entries(b);
            if (previousEnd != nullptr) {
                ASSERT_GE(e, previousEnd);
            }
            previousEnd = e + b.capacity;
            for (uint32_t i = 0; i < b.count; ++i) ASSERT_TRUE(same(e[i], list[i])) << i;
        }
        // A generation: about a third move (to a cell at most two away, or
        // anywhere now and then, so demes empty and fill again), the stayers
        // packed in place as the tracer does.
        std::vector<std::pair<int32_t, Entry>> moves;
        for (const int32_t cell : buckets.occupied()) {
            JointBuckets::Bucket& b = buckets.bucket(cell);
            Entry* const e = buckets.entries(b);
            std::vector<Entry>& list = expected[static_cast<size_t>(cell)];
            uint32_t kept = 0;
            for (uint32_t i = 0; i < b.count; ++i) {
                const unsigned draw = random() % 100;
                if (draw < 67) {
                    e[kept++] = e[i];
                    continue;
                }
                const int32_t to =
                    draw < 97 ? (cell + kCells + static_cast<int32_t>(draw % 5) - 2) % kCells
                              : static_cast<int32_t>(random() % kCells);
                moves.emplace_back(to, e[i]);
            }
            b.count = kept;
            list.assign(e, e + kept);
        }
        for (const std::pair<int32_t, Entry>& move : moves) {
            buckets.add(move.first, move.second.chromosome, move.second.node);
            expected[static_cast<size_t>(move.first)].push_back(move.second);
        }
        buckets.endGeneration();
    }
}

}  // namespace
