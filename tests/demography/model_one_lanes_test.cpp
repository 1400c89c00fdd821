// The eight-cell settle of the kernel against the plain sums: each cell's
// arrivals are what its neighbours sent it, and its size becomes size +
// arrivals - emigrants, whether a group's senders are loaded side by side or
// gathered one by one.
#include "demography/model_one_lanes.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

namespace {

using model_one_lanes::EightSenders;
using model_one_lanes::findEightSenders;

// A grid of land and sea, the land cells numbered row by row, with what each
// land cell sends each way (north, west, south, east) laid out as the kernel
// keeps it: an array of the cells per direction plus one entry, the north's
// last (what nobody sends, 0). from[k x cells + i] is where cell i's arrivals
// of series k (from the north, south, east, west) lie in that array.
struct LandGrid {
    size_t cells = 0;
    std::vector<uint32_t> from;
    std::vector<int32_t> sent;
    std::vector<int32_t> size;
};

LandGrid coastalGrid(int rows, int columns, unsigned seed) {
    std::mt19937 random(seed);
    // Land in runs along the rows, broken by bays, so that groups of eight
    // cells meet every mix of neighbours.
    std::vector<int> number(static_cast<size_t>(rows * columns), -1);
    LandGrid grid;
    for (int r = 0; r < rows; ++r) {
        for (int c = 0; c < columns; ++c) {
            if (random() % 100 < 80) {
                number[static_cast<size_t>(r * columns + c)] = static_cast<int>(grid.cells++);
            }
        }
    }
    const size_t count = grid.cells;
    const size_t stride = count + 1;
    const uint32_t nobody = static_cast<uint32_t>(count);
    grid.from.assign(4 * count, nobody);
    // Direction d (north, west, south, east) of cell i enters the neighbour's
    // series from the south, east, north, west: slots 1, 2, 0, 3.
    const size_t slotOf[4] = {1, 2, 0, 3};
    const int rowStep[4] = {-1, 0, 1, 0};
    const int columnStep[4] = {0, -1, 0, 1};
    for (int r = 0; r < rows; ++r) {
        for (int c = 0; c < columns; ++c) {
            const int i = number[static_cast<size_t>(r * columns + c)];
            if (i < 0) continue;
            for (int d = 0; d < 4; ++d) {
                const int nr = r + rowStep[d];
                const int nc = c + columnStep[d];
                if (nr < 0 || nr >= rows || nc < 0 || nc >= columns) continue;
                const int j = number[static_cast<size_t>(nr * columns + nc)];
                if (j < 0) continue;
                grid.from[slotOf[d] * count + static_cast<size_t>(j)] =
                    static_cast<uint32_t>(static_cast<size_t>(d) * stride + static_cast<size_t>(i));
            }
        }
    }
    grid.sent.assign(4 * stride, 0);
    grid.size.resize(count);
    std::uniform_int_distribution<int32_t> amount(0, 5000);
    for (size_t d = 0; d < 4; ++d) {
        for (size_t i = 0; i < count; ++i) grid.sent[d * stride + i] = amount(random);
    }
    for (size_t i = 0; i < count; ++i) grid.size[i] = 30000 + amount(random);
    return grid;
}

struct Settled {
    std::vector<int32_t> arrivals[4];
    std::vector<int32_t> size;
    std::vector<int32_t> sizeRow;
};

// The eight-cell settle over every group; cells past the last group keep
// what they had (-7 in the rows).
Settled settleInLanes(const LandGrid& grid, const EightSenders* groups) {
    Settled out;
    for (auto& row : out.arrivals) row.assign(grid.cells, -7);
    out.sizeRow.assign(grid.cells, -7);
    out.size = grid.size;
    int32_t* const rows[4] = {out.arrivals[0].data(), out.arrivals[1].data(),
                              out.arrivals[2].data(), out.arrivals[3].data()};
    const model_one_lanes::SettleArrays arrays{
        grid.sent.data(),   grid.from.data(), out.size.data(), rows,
        out.sizeRow.data(), grid.cells,       grid.cells + 1,  groups};
    const size_t stopped = model_one_lanes::settleEights(arrays, 0, grid.cells, false);
    EXPECT_EQ(stopped, grid.cells / 8 * 8) << "every group's values are in range";
    return out;
}

Settled settlePlainly(const LandGrid& grid) {
    Settled out;
    const size_t count = grid.cells;
    for (auto& row : out.arrivals) row.assign(count, -7);
    out.sizeRow.assign(count, -7);
    out.size = grid.size;
    for (size_t i = 0; i < count / 8 * 8; ++i) {
        int64_t in = 0;
        int64_t own = 0;
        for (size_t k = 0; k < 4; ++k) {
            out.arrivals[k][i] = grid.sent[grid.from[k * count + i]];
            in += out.arrivals[k][i];
            own += grid.sent[k * (count + 1) + i];
        }
        out.size[i] = static_cast<int32_t>(grid.size[i] + in - own);
        out.sizeRow[i] = out.size[i];
    }
    return out;
}

TEST(ModelOneLanesTest, SettleLoadsOrGathersTheSendersAsThePlainSums) {
    if (!model_one_lanes::avx2Available()) GTEST_SKIP() << "no AVX2 on this processor";
    for (const unsigned seed : {1u, 2u, 3u}) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        const LandGrid grid = coastalGrid(23, 37, seed);
        const std::vector<EightSenders> groups = findEightSenders(
            grid.from.data(), grid.cells, grid.sent.size(), static_cast<uint32_t>(grid.cells));
        ASSERT_EQ(groups.size(), grid.cells / 8);
        // The grid must give both kinds of group for the comparison to mean anything.
        int loaded = 0;
        int gathered = 0;
        for (const EightSenders& g : groups) {
            for (int k = 0; k < 4; ++k) ((g.sideBySide >> k & 1) != 0 ? loaded : gathered)++;
        }
        EXPECT_GT(loaded, 10);
        EXPECT_GT(gathered, 10);

        const Settled plain = settlePlainly(grid);
        for (const EightSenders* plan :
             {groups.data(), static_cast<const EightSenders*>(nullptr)}) {
            SCOPED_TRACE(plan != nullptr ? "side by side loaded" : "all gathered");
            const Settled lanes = settleInLanes(grid, plan);
            for (size_t k = 0; k < 4; ++k) EXPECT_EQ(lanes.arrivals[k], plain.arrivals[k]) << k;
            EXPECT_EQ(lanes.size, plain.size);
            EXPECT_EQ(lanes.sizeRow, plain.sizeRow);
        }
    }
}

// One group of eight cells with the senders given for its series 0 (the
// others from nobody), in a sent array of `entries` entries.
struct SendersCase {
    const char* what;
    std::vector<uint32_t> senders;  // 8 lanes; 99 is nobody
    size_t entries;
    bool sideBySide;
    int32_t first;
    uint8_t receiving;
};

TEST(ModelOneLanesTest, FindsSendersSideBySideOnlyWhereOneLoadReachesThemAll) {
    const uint32_t n = 99;
    const std::vector<SendersCase> cases = {
        {"nobody sends", {n, n, n, n, n, n, n, n}, 400, true, 0, 0x00},
        {"a run", {50, 51, 52, 53, 54, 55, 56, 57}, 400, true, 50, 0xff},
        {"a run with bays", {n, 51, 52, n, 54, 55, n, n}, 400, true, 50, 0x36},
        {"a run broken", {50, 51, 52, 53, 70, 71, 72, 73}, 400, false, 0, 0},
        {"one sender out of step", {50, 51, 52, 53, 54, 55, 56, 50}, 400, false, 0, 0},
        {"a load before the array", {n, 0, 1, 2, 3, 4, 5, 6}, 400, false, 0, 0},
        {"a load at its start", {0, 1, 2, 3, 4, 5, 6, 7}, 400, true, 0, 0xff},
        {"a load past its end", {393, 394, 395, 396, 397, 398, n, n}, 400, false, 0, 0},
        {"a load up to its end", {392, 393, 394, 395, 396, 397, n, n}, 400, true, 392, 0x3f},
    };
    for (const SendersCase& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<uint32_t> from(4 * 8, n);
        std::copy(c.senders.begin(), c.senders.end(), from.begin());
        const std::vector<EightSenders> groups = findEightSenders(from.data(), 8, c.entries, n);
        ASSERT_EQ(groups.size(), 1u);
        const EightSenders& g = groups[0];
        EXPECT_EQ((g.sideBySide & 1) != 0, c.sideBySide);
        if (c.sideBySide) {
            EXPECT_EQ(g.first[0], c.first);
            EXPECT_EQ(g.receiving[0], c.receiving);
        }
        EXPECT_EQ(g.sideBySide & 0xe, 0xe) << "the series nobody sends into are loaded (as 0)";
        for (int k = 1; k < 4; ++k) EXPECT_EQ(g.receiving[k], 0);
    }
}

}  // namespace
