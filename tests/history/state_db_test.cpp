/*
 * Tests the per-cell demographic history store. A StateDB built over a list of land cells gives
 * each cell one StateOfDemes entry, reached through the cell's dbIndex and history pointer. Each
 * entry holds, per layer, a population series and four immigrant series, plus series for migrants
 * between layers. The tests write distinct values through the series and migration setters and
 * read them back through the cell getters. They also check the 16-bit bounds and error texts, the
 * colonisation-date search, the size estimates and refusals, and the World path that reads the
 * settings, builds the store and fills generation zero. HandWorld supplies hand-made grids, and
 * WorldHistoryTest saves and restores the global NbDemePerCell and cell::_Current_time around each
 * test.
 */
#include "history/state_db.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdio>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "app/settings.h"
#include "app/world.h"
#include "demography/cell.h"
#include "foundations/exception.h"
#include "foundations/log.h"
#include "support/captured_output.h"

namespace {

using test_support::CapturedOutput;

// Land cells of a small hand-made grid ('#' land, '.' water), linked both ways
// and listed in row, then column order, as the world build lists them.
class HandWorld {
public:
    // The map needs at least one row, and every row as long as the first, because columns_ comes
    // from map[0] and every slot is found as r * columns_ + c.
    explicit HandWorld(const std::vector<std::string>& map) : rows_(static_cast<int>(map.size())) {
        columns_ = static_cast<int>(map[0].size());
        // One slot per grid position, left null for water, so at() returns null both off the grid
        // and on water. For example, row 0 of "#.#" fills slots 0 and 2 and leaves slot 1 null.
        matrix_.resize(static_cast<size_t>(rows_ * columns_), nullptr);
        for (int r = 0; r < rows_; ++r) {
            for (int c = 0; c < columns_; ++c) {
                if (map[static_cast<size_t>(r)][static_cast<size_t>(c)] != '#') continue;
                // owned_ keeps every cell alive for the HandWorld's lifetime. landCells and
                // matrix_ only hold raw pointers, which dangle once the HandWorld is gone.
                owned_.push_back(std::make_unique<cell>());
                cell* x = owned_.back().get();
                x->row = r;
                x->column = c;
                matrix_[static_cast<size_t>(r * columns_ + c)] = x;
                landCells.push_back(x);
            }
        }
        // Linking waits until every cell exists, since a south or east neighbour is only created
        // later in the loops. Edges and water give null neighbours.
        for (cell* x : landCells) {
            x->north = at(x->row - 1, x->column);
            x->south = at(x->row + 1, x->column);
            x->east = at(x->row, x->column + 1);
            x->west = at(x->row, x->column - 1);
        }
    }
    cell* at(int r, int c) const {
        if (r < 0 || c < 0 || r >= rows_ || c >= columns_) return nullptr;
        return matrix_[static_cast<size_t>(r * columns_ + c)];
    }

    std::vector<cell*> landCells;

private:
    int rows_;
    int columns_ = 0;
    std::vector<cell*> matrix_;
    std::vector<std::unique_ptr<cell>> owned_;
};

// All land, so the centre cell has four neighbours and each corner has two.
const std::vector<std::string> kThreeByThree = {"###", "###", "###"};

TEST(StateDBTest, EveryLandCellGetsExactlyOneEntryAtItsListPosition) {
    // Seven land cells: two in the first row, three in the second and two in the third.
    HandWorld world({"#.#", "###", ".##"});
    // 99 is not a valid position, so the checks below prove that buildFor overwrites dbIndex.
    for (cell* c : world.landCells) c->dbIndex = 99;
    StateDB db(nullptr, 2, 500, 3, 3);  // capacity below the cell count
    db.buildFor(world.landCells, 2, 4, false);

    ASSERT_EQ(db.numberOfEntries(), static_cast<int>(world.landCells.size()));
    for (size_t i = 0; i < world.landCells.size(); ++i) {
        cell* c = world.landCells[i];
        EXPECT_EQ(c->dbIndex, static_cast<int>(i));
        ASSERT_EQ(c->history, &db.entry(static_cast<int>(i)));
        EXPECT_EQ(c->history->ownerCell, c);
        // buildFor leaves the entry's row and column at -1; the World test near the end shows them
        // filled when the initial densities are stored.
        EXPECT_EQ(c->history->row, -1);
        EXPECT_EQ(c->history->column, -1);
    }
}

// endTime is the last generation, so a series holds endTime + 1 values; shortMode selects 16-bit
// storage.
struct LayoutCase {
    const char* name;
    int layers;
    int endTime;
    bool shortMode;
};

class StateDBLayoutTest : public ::testing::TestWithParam<LayoutCase> {};

// Every (cell, layer, series, generation) is its own slot: distinct values
// written everywhere read back unchanged, and a fresh history reads 0.
TEST_P(StateDBLayoutTest, EverySeriesOfEveryCellIsItsOwnZeroedStorage) {
    const LayoutCase& p = GetParam();
    HandWorld world({"##.", "###"});
    StateDB db(nullptr, 1001, 500, 2, 3);
    db.buildFor(world.landCells, p.layers, p.endTime, p.shortMode);
    // Generations 0 through endTime inclusive, so an endTime of 0 still keeps one generation.
    EXPECT_EQ(db.generations(), p.endTime + 1);

    const HistorySeries all[] = {kSeriesN, kSeriesFromNorth, kSeriesFromSouth, kSeriesFromEast,
                                 kSeriesFromWest};
    // Packs the coordinates into one value that is distinct for every slot, as long as t < 256 and
    // series < 8. For example, cell 1, layer 1, series 2, t 3 gives ((1*2+1)*8+2)*256+3 = 6659.
    auto code = [&](size_t c, int layer, int series, int t) {
        return static_cast<int>(((c * 2 + static_cast<size_t>(layer)) * 8 + series) * 256) + t;
    };
    for (size_t c = 0; c < world.landCells.size(); ++c) {
        StateOfDemes& e = *world.landCells[c]->history;
        for (int layer = 0; layer < p.layers; ++layer) {
            for (HistorySeries s : all) {
                // The view is returned by value, yet AddFast writes reach the store, as the
                // read-back pass proves.
                TimeStoFull series = e.states(layer).series(s);
                EXPECT_EQ(series.size(), p.endTime + 1);
                EXPECT_EQ(series.shortMode(), p.shortMode);
                for (int t = 0; t <= p.endTime; ++t) {
                    // Each value is read before it is written, which checks that storage starts at
                    // zero. AddFast takes the value first and the generation second.
                    EXPECT_EQ(series.value(t), 0);
                    series.AddFast(code(c, layer, s, t), t);
                }
            }
            // Only distinct layer pairs have a between-layer series. 5 + other keeps their codes
            // apart from the five per-layer series.
            for (int other = 0; other < p.layers; ++other) {
                if (other == layer) continue;
                for (int t = 0; t <= p.endTime; ++t) {
                    EXPECT_EQ(e.get_migrBetweenDemes(layer, other, t), 0);
                    e.set_migrBetweenDemes(layer, other, code(c, layer, 5 + other, t), t);
                }
            }
        }
    }
    // Read back only after every write, so two slots sharing storage would show up as an
    // overwritten value.
    for (size_t c = 0; c < world.landCells.size(); ++c) {
        const cell& x = *world.landCells[c];
        for (int layer = 0; layer < p.layers; ++layer) {
            for (int t = 0; t <= p.endTime; ++t) {
                EXPECT_EQ(x.getN(t, layer), code(c, layer, kSeriesN, t));
                EXPECT_EQ(x.getmN(t, layer), code(c, layer, kSeriesFromNorth, t));
                EXPECT_EQ(x.getmS(t, layer), code(c, layer, kSeriesFromSouth, t));
                EXPECT_EQ(x.getmE(t, layer), code(c, layer, kSeriesFromEast, t));
                EXPECT_EQ(x.getmW(t, layer), code(c, layer, kSeriesFromWest, t));
                for (int other = 0; other < p.layers; ++other) {
                    if (other == layer) continue;
                    EXPECT_EQ(x.history->get_migrBetweenDemes(layer, other, t),
                              code(c, layer, 5 + other, t));
                }
            }
        }
    }
}

// The cases cover a single generation, both value widths, and lengths past 64 generations. For
// example, 130 generations leave two beyond a multiple of 64.
INSTANTIATE_TEST_SUITE_P(Layouts, StateDBLayoutTest,
                         ::testing::Values(LayoutCase{"OneLayerEndTimeZero", 1, 0, false},
                                           LayoutCase{"TwoLayersEndTimeZero", 2, 0, true},
                                           LayoutCase{"OneLayer32Bit", 1, 9, false},
                                           LayoutCase{"TwoLayers32Bit", 2, 9, false},
                                           LayoutCase{"TwoLayers16Bit", 2, 9, true},
                                           // Beyond the 64-generation staging ring: stores
                                           // reach packed generations in every order.
                                           LayoutCase{"OneLayerAcrossPackedBlocks", 1, 200, false},
                                           LayoutCase{"TwoLayersAcrossPackedBlocks", 2, 129, true}),
                         [](const auto& testCase) { return std::string(testCase.param.name); });

// setMigrationRArrive takes the emigrants sent north, south, east and west. Each count is stored
// as the receiving neighbour's immigrants from the opposite side.
TEST(StateDBTest, EmigrantsAreStoredAsTheNeighboursImmigrantsFromTheOppositeSide) {
    HandWorld world(kThreeByThree);
    StateDB db(nullptr, 1001, 500, 3, 3);
    db.buildFor(world.landCells, 1, 3, false);
    db.setMigrationRArrive(2, world.at(1, 1), 0, 11, 12, 13, 14);
    EXPECT_EQ(world.at(0, 1)->getmS(2, 0), 11);  // sent north
    EXPECT_EQ(world.at(2, 1)->getmN(2, 0), 12);  // sent south
    EXPECT_EQ(world.at(1, 2)->getmW(2, 0), 13);  // sent east
    EXPECT_EQ(world.at(1, 0)->getmE(2, 0), 14);  // sent west

    // A corner cell sends only where it has neighbours; nothing lands elsewhere.
    db.setMigrationRArrive(1, world.at(0, 0), 0, 21, 22, 23, 24);
    // The corner (0, 0) has no north or west neighbour, so 21 and 24 are dropped: 22 reaches (1,
    // 0) and 23 reaches (0, 1).
    EXPECT_EQ(world.at(1, 0)->getmN(1, 0), 22);
    EXPECT_EQ(world.at(0, 1)->getmW(1, 0), 23);
    int nonZero = 0;
    for (cell* c : world.landCells) {
        for (int t = 0; t <= 3; ++t) {
            nonZero += (c->getmN(t, 0) != 0) + (c->getmS(t, 0) != 0) + (c->getmE(t, 0) != 0) +
                       (c->getmW(t, 0) != 0) + (c->getN(t, 0) != 0);
        }
    }
    // Four values from the centre plus two from the corner. A misrouted or doubled write would
    // change this count.
    EXPECT_EQ(nonZero, 6);
    // The top row has no north neighbour: its from-north series stays 0.
    for (int t = 0; t <= 3; ++t) EXPECT_EQ(world.at(0, 0)->getmN(t, 0), 0);
}

TEST(StateDBTest, BetweenLayerSeriesFollowTheIndexRuleAndRefuseTheSameLayer) {
    HandWorld world({"##"});
    StateDB db(nullptr, 1001, 500, 1, 2);
    db.buildFor(world.landCells, 2, 2, false);
    // Between-layer blocks follow the two layers' per-layer series: pair (0, 1) comes first, then
    // (1, 0).
    EXPECT_EQ(db.betweenLayersBlock(0, 1), 2 * kSeriesPerLayer + 0);
    EXPECT_EQ(db.betweenLayersBlock(1, 0), 2 * kSeriesPerLayer + 1);

    cell* c = world.landCells[1];
    db.setMigrationRArrive_BetweenDemes(1, c, 0, 1, 5);
    db.setMigrationRArrive_BetweenDemes(1, c, 1, 0, 7);
    db.setMigrationRArrive_BetweenDemes(1, nullptr, 0, 1, 9);  // nothing, no crash
    EXPECT_EQ(c->history->get_migrBetweenDemes(0, 1, 1), 5);
    EXPECT_EQ(c->history->get_migrBetweenDemes(1, 0, 1), 7);
    EXPECT_EQ(world.landCells[0]->history->get_migrBetweenDemes(0, 1, 1), 0);

    // Captures only from here, so the comparison below sees just the three refusal lines.
    CapturedOutput log;
    // A same-layer pair is refused, whether it is written through the StateDB here or on the entry
    // directly below. Each refused write logs one set line; the read logs a get line and returns
    // 0.
    db.setMigrationRArrive_BetweenDemes(1, c, 1, 1, 3);
    c->history->set_migrBetweenDemes(0, 0, 3, 1);
    EXPECT_EQ(c->history->get_migrBetweenDemes(1, 1, 1), 0);
    const std::string setLine =
        "StateOfDemes::set_migrBetweenDemes(const int& i, const int& j): Try to set a migration "
        "between the same deme (i=j!!!)\n";
    EXPECT_EQ(log.log(), setLine + setLine +
                              "StateOfDemes::get_migrBetweenDemes(const int& i, const int& j): Try "
                              "to get a migration between the same deme (i=j!!!)\n");
    // The refused writes must not have landed in any population series either.
    for (int layer = 0; layer < 2; ++layer) {
        for (int t = 0; t <= 2; ++t) EXPECT_EQ(c->getN(t, layer), 0) << "nothing stored";
    }
}

TEST(StateDBTest, WithOneLayerNothingIsKeptBetweenLayers) {
    HandWorld world({"#"});
    StateDB db(nullptr, 1001, 500, 1, 1);
    db.buildFor(world.landCells, 1, 2, true);
    StateOfDemes& e = *world.landCells[0]->history;
    // With one layer there is no between-layer block. The write is dropped, the read gives 0, and
    // N is untouched.
    e.set_migrBetweenDemes(0, 1, 4, 1);
    EXPECT_EQ(e.get_migrBetweenDemes(0, 1, 1), 0);
    EXPECT_EQ(world.landCells[0]->getN(1, 0), 0);
}

struct ShortValueCase {
    const char* name;
    int value;
    bool fits;
};

class ShortModeTest : public ::testing::TestWithParam<ShortValueCase> {};

// Values within the 16-bit range are stored exactly. Any other value throws a TException whose
// message names the value, the series, the layer, the cell, the generation and the setting to
// change, and the slot keeps 0.
TEST_P(ShortModeTest, KeepsWhatFitsAndStopsTheRunOtherwise) {
    const ShortValueCase& p = GetParam();
    HandWorld world({"##", "##"});
    StateDB db(nullptr, 1001, 500, 2, 2);
    db.buildFor(world.landCells, 2, 6, true);
    // buildFor leaves the entry's row and column at -1, so "row 1, column 0" in the message must
    // come from the owning cell.
    cell* target = world.at(1, 0);
    if (p.fits) {
        target->history->states(1).N().AddFast(p.value, 5);
        EXPECT_EQ(target->getN(5, 1), p.value);
        return;
    }
    try {
        target->history->states(1).N().AddFast(p.value, 5);
        FAIL() << "no error for " << p.value;
    } catch (const TException& e) {
        const std::string message = e.message().c_str();
        for (const std::string& part :
             {std::to_string(p.value), std::string("number of individuals, layer 1"),
              std::string("cell (row 1, column 0)"), std::string("generation 5"),
              std::string("AllowShortIntForNumberOfIndividuals")}) {
            EXPECT_NE(message.find(part), std::string::npos) << message;
        }
    }
    EXPECT_EQ(target->getN(5, 1), 0) << "nothing wrapped into the store";
}

// The bounds of a 16-bit signed value, plus one step past each side and one far above.
INSTANTIATE_TEST_SUITE_P(Values, ShortModeTest,
                         ::testing::Values(ShortValueCase{"Largest", 32767, true},
                                           ShortValueCase{"Smallest", -32768, true},
                                           ShortValueCase{"OneAbove", 32768, false},
                                           ShortValueCase{"OneBelow", -32769, false},
                                           ShortValueCase{"FarAbove", 100000, false}),
                         [](const auto& testCase) { return std::string(testCase.param.name); });

// An emigrant count that does not fit is reported against the receiving cell. What (0, 0) sends
// east is stored in (0, 1)'s from-west series, hence "row 0, column 1".
TEST(ShortModeTest, MigrantsThatDoNotFitNameTheReceivingCell) {
    HandWorld world({"##"});
    StateDB db(nullptr, 1001, 500, 1, 2);
    db.buildFor(world.landCells, 2, 3, true);
    try {
        db.setMigrationRArrive(2, world.at(0, 0), 1, 0, 0, 40000, 0);
        FAIL() << "no error";
    } catch (const TException& e) {
        const std::string message = e.message().c_str();
        EXPECT_NE(message.find("immigrants from the west, layer 1"), std::string::npos) << message;
        EXPECT_NE(message.find("cell (row 0, column 1)"), std::string::npos) << message;
    }
    try {
        db.setMigrationRArrive_BetweenDemes(2, world.at(0, 1), 1, 0, -40000);
        FAIL() << "no error";
    } catch (const TException& e) {
        EXPECT_NE(std::string(e.message().c_str()).find("migrants from layer 1 to layer 0"),
                  std::string::npos);
    }
}

// In 32-bit mode, values far outside the 16-bit range, both positive and negative, are kept
// exactly.
TEST(StateDBTest, ThirtyTwoBitModeKeepsLargeValues) {
    HandWorld world({"#"});
    StateDB db(nullptr, 1001, 500, 1, 1);
    db.buildFor(world.landCells, 1, 1, false);
    world.landCells[0]->history->states(0).N().AddFast(INT_MAX, 1);
    world.landCells[0]->history->states(0).fromEast().AddFast(-100000, 0);
    EXPECT_EQ(world.landCells[0]->getN(1, 0), INT_MAX);
    EXPECT_EQ(world.landCells[0]->getmE(0, 0), -100000);
}

// The date is the first generation whose N is above 0 in the asked layer, and -1 when there is
// none. A default cell with no history entry also gives -1.
TEST(StateDBTest, DateOfColonizationIsTheFirstOccupiedGeneration) {
    HandWorld world({"###"});
    StateDB db(nullptr, 1001, 500, 1, 3);
    db.buildFor(world.landCells, 2, 10, false);
    cell* source = world.landCells[0];
    cell* reached = world.landCells[1];
    cell* never = world.landCells[2];
    for (int t = 0; t <= 10; ++t) source->history->states(0).N().AddFast(5, t);
    for (int t = 7; t <= 10; ++t) reached->history->states(0).N().AddFast(t, t);
    // Layer 1 is searched on its own: a cell can be colonised at 7 in layer 0 and at 10 in layer
    // 1.
    reached->history->states(1).N().AddFast(1, 10);
    never->history->states(0).fromWest().AddFast(3, 4);  // migrants alone do not colonise

    EXPECT_EQ(source->findDateOfColonization(0), 0);
    EXPECT_EQ(reached->findDateOfColonization(0), 7);
    EXPECT_EQ(reached->findDateOfColonization(1), 10);
    EXPECT_EQ(never->findDateOfColonization(0), -1);
    cell outside;
    EXPECT_EQ(outside.findDateOfColonization(0), -1);
}

// The search skips packed chunks whose values never exceed 0 (zeros,
// negatives), reads inside the others, and finds values still staged.
TEST(StateDBTest, DateOfColonizationAcrossPackedChunksAndTheStagingRing) {
    HandWorld world({"#####"});
    StateDB db(nullptr, 1001, 500, 1, 5);
    db.buildFor(world.landCells, 1, 300, false);
    const std::vector<cell*>& c = world.landCells;
    auto setN = [](cell* at, int t, int value) { at->history->states(0).N().AddFast(value, t); };
    // The cell holds 0 or -2 in every one of the 301 generations, so the search answers -1.
    for (int t = 0; t <= 300; ++t) setN(c[4], t, t % 3 == 0 ? 0 : -2);  // never above 0
    setN(c[0], 200, 1);
    // The first 64 generations hold only -5 and 0, and generation 64 holds -1. The first positive
    // value is at generation 127, which also checks the chunk after that.
    for (int t = 0; t < 64; ++t) setN(c[1], t, -5);
    setN(c[1], 63, 0);
    setN(c[1], 64, -1);
    setN(c[1], 127, 4);
    setN(c[2], 290, 9);  // generations 256 to 300 are still staged
    setN(c[3], 5, 1);
    const int expected[] = {200, 127, 290, 5, -1};
    // The search runs twice: once while the last generations are still staged, and again after
    // finishWriting has packed everything. It must give the same dates both times.
    for (bool finished : {false, true}) {
        if (finished) db.finishWriting();
        for (size_t i = 0; i < c.size(); ++i) {
            EXPECT_EQ(c[i]->findDateOfColonization(0), expected[i])
                << "cell " << i << (finished ? ", all packed" : ", last generations staged");
        }
    }
}

struct BytesCase {
    uint64_t cells;
    int layers;
    int endTime;
    bool shortMode;
    uint64_t bytes;
};

// The size is cells x generations x value bytes x series. There are 5 series with one layer and 12
// with two: 5 per layer plus one per ordered pair. For example, 1000 x 100 x 4 x 5 = 2,000,000
// bytes. A product beyond 64 bits saturates at UINT64_MAX.
TEST(StateDBTest, HistorySizeCountsEverySeries) {
    const BytesCase cases[] = {
        {1000, 1, 99, false, 1000ull * 100 * 4 * 5},
        {1000, 2, 99, false, 1000ull * 100 * 4 * 12},
        {1000, 2, 99, true, 1000ull * 100 * 2 * 12},
        {7, 1, 0, true, 7ull * 2 * 5},
        {1ull << 40, 2, INT_MAX - 1, false, UINT64_MAX},  // does not even fit 64 bits
    };
    for (const BytesCase& c : cases) {
        EXPECT_EQ(StateDB::historyBytes(c.cells, c.layers, c.endTime, c.shortMode), c.bytes)
            << c.cells << " cells, " << c.layers << " layers, EndTime " << c.endTime;
    }
}

// The packed history needs, whatever its values, a row table entry and a
// header of 8 bytes per cell for every 64 generations of every series, plus
// the staging ring of 64 generations.
TEST(StateDBTest, LeastHistorySizeCountsHeadersAndTheStagingRing) {
    // Size of one row table entry: a raw pointer, an owning array pointer and a size.
    const uint64_t entry = sizeof(uint64_t*) + sizeof(std::unique_ptr<uint64_t[]>) + sizeof(size_t);
    // 1000 cells, one layer, 128 generations: 2 rows per series.
    EXPECT_EQ(StateDB::leastHistoryBytes(1000, 1, 127),
              5 * 2 * (entry + (1000 + 3) * 8) + 1000ull * 64 * 5 * 4);
    // Two layers, 10 generations: one row per series, a ring of 10 generations.
    EXPECT_EQ(StateDB::leastHistoryBytes(7, 2, 9), 12 * (entry + (7 + 3) * 8) + 7ull * 10 * 12 * 4);
    // Here too, a size that overflows 64 bits saturates at UINT64_MAX.
    EXPECT_EQ(StateDB::leastHistoryBytes(1ull << 62, 2, INT_MAX - 1), UINT64_MAX);
}

// For both widths, a size that cannot be allocated throws TOutOfMemory. The allocation failure is
// logged once, and the store is left unallocated with 0 generations.
TEST(StateDBTest, AHistoryLargerThanTheMachineIsRefusedWithWhatToChange) {
    HandWorld world({std::string(100, '#')});
    for (bool shortMode : {false, true}) {
        StateDB db(nullptr, 1001, 500, 1, 100);
        CapturedOutput log;
        try {
            db.buildFor(world.landCells, 2, (1 << 30) - 1, shortMode);  // 159 GiB of headers
            FAIL() << "a history of a hundred gigabytes was accepted";
        } catch (const TOutOfMemory& e) {
            const std::string message = e.message().c_str();
            // The headers' size depends on the word size (159.00 GiB on 64-bit).
            char least[96];
            // The least size is computed with leastHistoryBytes, so the expected text holds on any
            // word size.
            std::snprintf(least, sizeof least, "The demographic history needs at least %.2f GiB",
                          static_cast<double>(StateDB::leastHistoryBytes(100, 2, (1 << 30) - 1)) /
                              (1024.0 * 1024.0 * 1024.0));
            for (const std::string& part :
                 {std::string(least),
                  std::string("12 series x 100 land cells x 1073741824 generations"),
                  std::string("smaller EndTime"), std::string("coarser grid")}) {
                EXPECT_NE(message.find(part), std::string::npos) << message;
            }
            // The 16-bit form no longer saves memory: it is not offered.
            EXPECT_EQ(message.find("AllowShortIntForNumberOfIndividuals"), std::string::npos)
                << message;
        }
        EXPECT_EQ(log.log(), "ERROR{TimeStoFull::AllocateTimeStoFullMemory}: Cannot allocate memory!\n");
        EXPECT_FALSE(db.allocated());
        EXPECT_EQ(db.generations(), 0);
    }
}

// 11.7 GiB fits a 64-bit size and this machine, but not a 32-bit address
// space: refused before anything is allocated, naming the limit.
TEST(StateDBTest, A32BitBuildRefusesAHistoryBeyondItsAddressSpace) {
    // Only a build with pointers narrower than 8 bytes runs this test.
    if (sizeof(void*) >= 8) GTEST_SKIP() << "32-bit builds only";
    HandWorld world({std::string(1000, '#')});
    StateDB db(nullptr, 1001, 500, 1, 1000);
    CapturedOutput log;
    try {
        db.buildFor(world.landCells, 1, 20000000 - 1, false);  // 5 x 312500 rows of 8 kB
        FAIL() << "a history of 11.7 GiB was accepted by a 32-bit build";
    } catch (const TOutOfMemory& e) {
        const std::string message = e.message().c_str();
        // The refusal gives the needed size and the 3.00 GiB limit, and the log shows the same
        // single allocation failure as on 64-bit.
        EXPECT_NE(message.find("needs at least 11.7"), std::string::npos) << message;
        EXPECT_NE(message.find("a 32-bit program can address at most 3.00 GiB"), std::string::npos)
            << message;
    }
    EXPECT_EQ(log.log(), "ERROR{TimeStoFull::AllocateTimeStoFullMemory}: Cannot allocate memory!\n");
    EXPECT_FALSE(db.allocated());
}

TEST(StateDBTest, ANegativeEndTimeIsRefused) {
    HandWorld world({"#"});
    StateDB db(nullptr, 1001, 500, 1, 1);
    // A negative EndTime is refused before anything is allocated.
    EXPECT_THROW(db.buildFor(world.landCells, 1, -1, false), TException);
    EXPECT_FALSE(db.allocated());
}

TEST(StateDBTest, AWorldWithoutLandCellsHoldsNothing) {
    StateDB db(nullptr, 1001, 500, 0, 0);
    // An empty cell list is valid: the store counts as allocated and holds no entries.
    db.buildFor({}, 2, 50, false);
    EXPECT_TRUE(db.allocated());
    EXPECT_EQ(db.numberOfEntries(), 0);
}

// --- Through the World -------------------------------------------------------

// A World with a small grid of land cells ('#'), linked, as the build leaves it
// just before the history is created.
class WorldHistoryTest : public ::testing::Test {
protected:
    // NbDemePerCell is a global that tests change, so it is saved here and restored in TearDown;
    // the current time is reset to 0 as well.
    void SetUp() override { savedLayers_ = NbDemePerCell; }
    void TearDown() override {
        NbDemePerCell = savedLayers_;
        cell::_Current_time = 0;
    }

    // Sets the World's size, allocates every grid cell, keeps the land, then links neighbours the
    // way the build does.
    void makeGrid(const std::vector<std::string>& map) {
        const int rows = static_cast<int>(map.size());
        const int columns = static_cast<int>(map[0].size());
        world_.nrows = rows;
        world_.ncols = columns;
        world_.grid.allocateAll(rows, columns);
        std::vector<char> land;
        for (const std::string& line : map) {
            // One char per grid position, row by row: 1 for land, 0 for water.
            for (char c : line) land.push_back(c == '#');
        }
        world_.grid.keepLand(land);
        // Only the kept land cells are linked.
        for (cell* c : world_.grid.landCells) {
            c->north = world_.grid.atOrNull(c->row - 1, c->column);
            c->south = world_.grid.atOrNull(c->row + 1, c->column);
            c->east = world_.grid.atOrNull(c->row, c->column + 1);
            c->west = world_.grid.atOrNull(c->row, c->column - 1);
        }
    }

    World world_;
    int savedLayers_ = 1;
};

TEST_F(WorldHistoryTest, BuildsOneEntryPerLandCellAndStoresGenerationZero) {
    NbDemePerCell = 2;
    // EndTime 4 gives 5 generations. The layer count comes from NbDemePerCell and is not read from
    // the settings.
    world_.Settings["EndTime"] = "4";
    world_.Settings["ChosenDemographicModel"] = "21";
    makeGrid({"##.", "###"});
    ASSERT_EQ(world_.BuildDB(), 1);
    StateDB& db = *world_.history;
    ASSERT_EQ(db.numberOfEntries(), 5);
    EXPECT_EQ(db.generations(), 5);
    EXPECT_EQ(db.layers(), 2);
    EXPECT_FALSE(db.shortMode());

    cell* corner = world_.grid.at(1, 0);
    corner->states[1]._N_POP = 30;
    // Stale values are planted so the call below can be seen to clear generation 0.
    world_.grid.at(0, 0)->history->states(1).fromSouth().AddFast(9, 0);  // stale value
    world_.grid.at(1, 1)->history->set_migrBetweenDemes(1, 0, 8, 0);
    // Afterwards generation 0 holds each cell's population, every migration series of generation 0
    // reads 0, and each entry carries its cell's row and column.
    ASSERT_EQ(world_.AddInitialDensitiesToDB(1), 1);

    for (cell* c : world_.grid.landCells) {
        EXPECT_EQ(c->history->row, c->row);
        EXPECT_EQ(c->history->column, c->column);
        EXPECT_EQ(c->getN(0, 1), c == corner ? 30 : 0);
        EXPECT_EQ(c->getmN(0, 1) + c->getmS(0, 1) + c->getmE(0, 1) + c->getmW(0, 1), 0);
        EXPECT_EQ(c->history->get_migrBetweenDemes(1, 0, 0), 0);
    }
}

// BuildDB needs EndTime and throws the quoted message without it. An EndTime of 0 is accepted.
// AddInitialDensitiesToDB throws when ChosenDemographicModel is absent.
TEST_F(WorldHistoryTest, RequiredSettingsAreReadWhenTheHistoryNeedsThem) {
    makeGrid({"#"});
    try {
        world_.BuildDB();
        FAIL() << "no EndTime, yet a history was built";
    } catch (const TException& e) {
        EXPECT_STREQ(e.message().c_str(), "The parameter 'EndTime' is not defined in the inputfile!");
    }
    world_.Settings["EndTime"] = "0";
    ASSERT_EQ(world_.BuildDB(), 1);
    EXPECT_THROW(world_.AddInitialDensitiesToDB(0), TException);  // ChosenDemographicModel
}

struct ShortSettingCase {
    const char* name;
    const char* value;  // null: key absent
    bool shortMode;
};

class WorldHistoryModeTest : public WorldHistoryTest,
                             public ::testing::WithParamInterface<ShortSettingCase> {};

// Only the value "1" selects 16-bit storage; an absent key, "0" and "2" all keep 32 bits.
TEST_P(WorldHistoryModeTest, SixteenBitsOnlyWhenTheSettingIsOne) {
    world_.Settings["EndTime"] = "2";
    if (GetParam().value != nullptr) {
        world_.Settings["AllowShortIntForNumberOfIndividuals"] = GetParam().value;
    }
    makeGrid({"##"});
    ASSERT_EQ(world_.BuildDB(), 1);
    EXPECT_EQ(world_.history->shortMode(), GetParam().shortMode);
}

INSTANTIATE_TEST_SUITE_P(Settings, WorldHistoryModeTest,
                         ::testing::Values(ShortSettingCase{"Absent", nullptr, false},
                                           ShortSettingCase{"One", "1", true},
                                           ShortSettingCase{"Zero", "0", false},
                                           ShortSettingCase{"Two", "2", false}),
                         [](const auto& testCase) { return std::string(testCase.param.name); });

}  // namespace
