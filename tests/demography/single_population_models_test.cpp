// Demographic models 1, 2 and 3 on hand-made worlds, checked against values
// worked out by hand and against a slow reference written out step by step.

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstdint>
#include <functional>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "app/settings.h"
#include "demography/cell.h"
#include "demography/model_parameters.h"
#include "history/state_db.h"
#include "foundations/exception.h"
#include "foundations/log.h"
#include "random/distributions.h"
#include "random/ran3.h"
#include "support/captured_output.h"

namespace {

using test_support::CapturedOutput;

// Puts the shared random state at a known start. It resets ran3 and the distribution caches, then
// makes one ran3 call with the negated seed. It also resets cell::_lidum, which the reference
// model 3 passes to poidev and bnldev. Two runs that start from the same seed therefore draw the
// same numbers.
void seedMainStream(int64_t seed) {
    reset_ran3_for_tests();
    reset_distribution_caches();
    int64_t idum = -seed;
    ran3(&idum);
    cell::_lidum = 1;
}

// Land cells of a hand-made grid ('#' land, anything else water), initialised
// as the world build does (adapted, above sea), linked both ways, listed row by
// row, with a one-layer history for generations 0..endTime. Every land cell
// starts with K = 100 and F = 0.5.
class HandWorld {
  public:
    // The map must not be empty, and every row must be at least as long as the first, because
    // columns_ comes from map[0]. Members are initialised in the order they are declared, not in
    // the order of this list. db is declared last, so rows_ and columns_ already hold their values
    // when db reads them. Declaring db above them would hand it values that are not yet set.
    HandWorld(const std::vector<std::string>& map, int endTime)
        : rows_(static_cast<int>(map.size())),
          columns_(static_cast<int>(map[0].size())),
          matrix_(static_cast<size_t>(rows_ * columns_), nullptr),
          db(nullptr, 1001, 500, rows_, columns_) {
        for (int r = 0; r < rows_; ++r) {
            for (int c = 0; c < columns_; ++c) {
                // Water leaves its matrix_ slot as nullptr, so the neighbour links toward it come
                // out null.
                if (map[static_cast<size_t>(r)][static_cast<size_t>(c)] != '#') continue;
                // owned_ keeps each cell alive. landCells and matrix_ only hold raw pointers into
                // it, so the world must outlive every pointer a test takes from it.
                owned_.push_back(std::make_unique<cell>());
                cell* x = owned_.back().get();
                // init() runs before row, column, K and F are set, so the values set after it are
                // the ones that stay.
                x->init();
                x->row = r;
                x->column = c;
                x->states[0].K = 100;
                x->states[0].F = 0.5f;
                // The slot is row-major: in kPlus, with three columns, the cell at (1, 2) goes to
                // slot 1 * 3 + 2 = 5.
                matrix_[static_cast<size_t>(r * columns_ + c)] = x;
                // landCells is filled in row order. This is what lets mixedWorld and
                // expectSameWorlds pair the cells of two worlds by index when both are built from
                // the same map.
                landCells.push_back(x);
            }
        }
        // Links are made in a second pass because, while the first pass runs, the south and east
        // neighbours of a cell do not exist yet.
        for (cell* x : landCells) {
            // at() returns nullptr both off the grid and on water, so edge cells and coast cells
            // get null neighbours.
            x->north = at(x->row - 1, x->column);
            x->south = at(x->row + 1, x->column);
            x->east = at(x->row, x->column + 1);
            x->west = at(x->row, x->column - 1);
        }
        // The history is built only after every land cell exists. Tests pass an endTime at least
        // as large as the number of generations they run.
        db.buildFor(landCells, 1, endTime, false);
    }
    cell* at(int r, int c) const {
        // Anything outside the grid is treated like water.
        if (r < 0 || c < 0 || r >= rows_ || c >= columns_) return nullptr;
        return matrix_[static_cast<size_t>(r * columns_ + c)];
    }

    // One generation as the generation loop runs it: the model on every cell
    // holding individuals, a zero record for the others, then the balances.
    // afterModels sees the balances before they are added.
    void runGeneration(const std::function<void(cell&)>& model,
                       const std::function<void()>& afterModels = {}) {
        // Model code reads the process-wide _States and _Current_time, so both are set each
        // generation. The counter is incremented first, so the first generation records at 1 and
        // leaves 0 for the initial state.
        cell::_States = &db;
        cell::_Current_time = ++generation;
        for (cell* c : landCells) {
            // A cell without individuals does not run the model but still gets a zero migration
            // record, so its history holds a value for every generation.
            if (c->states[0]._N_POP > 0) {
                model(*c);
            } else {
                db.setMigrationRArrive(generation, c, 0, 0, 0, 0, 0);
            }
        }
        // afterModels runs while BilanMigr still holds this generation's flows, before they are
        // folded into N.
        if (afterModels) afterModels();
        for (cell* c : landCells) {
            // Balances are added only after every model has run. A cell handled later therefore
            // sees this generation's immigrants only in BilanMigr, not in _N_POP, so they cannot
            // emigrate again in the same generation.
            c->states[0].add_BilanMigr_to_N(c);
            c->history->states(0).N().AddFast(c->states[0]._N_POP, generation);
        }
    }

    // The sum is kept in 64 bits because the populations of many cells can together exceed int.
    int64_t totalN() const {
        int64_t sum = 0;
        for (const cell* c : landCells) sum += c->states[0]._N_POP;
        return sum;
    }

    std::vector<cell*> landCells;
    int generation = 0;

  private:
    int rows_;
    int columns_;
    std::vector<cell*> matrix_;
    std::vector<std::unique_ptr<cell>> owned_;

  public:
    // db is public so tests can read and store series directly. It stays last for the
    // initialisation order noted at the constructor.
    StateDB db;
};

// Every process-wide value the models read, set for a test and restored after.
class ModelTest : public ::testing::Test {
  protected:
    // The models read static cell fields and the UsingBairdLattice flag. SetUp saves them, points
    // _Settings at this fixture's settings, and seeds the stream with 4242 so every test starts
    // from the same random state.
    void SetUp() override {
        savedSettings_ = cell::_Settings;
        savedStates_ = cell::_States;
        savedTime_ = cell::_Current_time;
        savedBaird_ = UsingBairdLattice;
        UsingBairdLattice = false;
        cell::_Settings = &settings;
        cell::_lidum = 1;
        seedMainStream(4242);
    }
    // TearDown restores the saved values so later tests are unaffected. _lidum is reset to 1
    // rather than restored.
    void TearDown() override {
        cell::_Settings = savedSettings_;
        cell::_States = savedStates_;
        cell::_Current_time = savedTime_;
        UsingBairdLattice = savedBaird_;
        cell::_lidum = 1;
    }
    // The rates are written as text with 9 significant digits, which is enough for any float to
    // read back as the same float. For example, 0.3f is written as 0.300000012 and becomes 0.3f
    // again after the reference casts it back to float.
    void setRates(float growth, float migration) {
        std::ostringstream g;
        std::ostringstream m;
        g.precision(9);
        m.precision(9);
        g << growth;
        m << migration;
        settings["GrowthRate"] = g.str().c_str();
        settings["MigrationRate"] = m.str().c_str();
    }

    // These are the settings cell::_Settings points to for the whole test, and the ones setRates
    // and readModelParameters use.
    TSettings settings;
    // Captures log output, so a test can check that no "_N_POP<0" message was written.
    CapturedOutput log;

  private:
    TSettings* savedSettings_ = nullptr;
    StateDB* savedStates_ = nullptr;
    int savedTime_ = 0;
    bool savedBaird_ = false;
};

// The values 1 to 3 let expected[model - 1] pick each model's column.
enum Model { kModel1 = 1, kModel2 = 2, kModel3 = 3 };

// Models 2 and 3 share one function, and its second argument selects between them. Any value other
// than 1 or 2 falls to the default and runs model 3.
int applyModel(Model model, cell& c, const TModelParameters& p) {
    switch (model) {
        case kModel1:
            return c.iterateDensity_BaseModel_MigrMax_fast(0, p);
        case kModel2:
            return c.iterateDensity_BaseModel_x6_MigrMax_simple_pdir_strong(0, false, true, p);
        default:
            return c.iterateDensity_BaseModel_x6_MigrMax_simple_pdir_strong(0, true, true, p);
    }
}

// Builds the parameters directly, without going through the settings. Fields other than the two
// rates keep their defaults.
TModelParameters rates(float growth, float migration) {
    TModelParameters p;
    p.growthRate = growth;
    p.migrationRate = migration;
    return p;
}

// A centre cell with its four neighbours, which have no other neighbour.
const std::vector<std::string> kPlus = {".#.", "###", ".#."};

// --- Parameters ----------------------------------------------------------------

TEST_F(ModelTest, RatesAreReadAsFloatsAndAMissingKeyIsTheUsualFatalError) {
    settings["GrowthRate"] = "0.1";
    settings["MigrationRate"] = "0.3";
    const TModelParameters p = readModelParameters(settings);
    EXPECT_EQ(p.growthRate, 0.1f);
    EXPECT_EQ(p.migrationRate, 0.3f);

    // For each key, the settings hold only the other key, so the error must name exactly the
    // missing one. If nothing is thrown, the ADD_FAILURE line is reached and marks the test
    // failed.
    for (const char* key : {"GrowthRate", "MigrationRate"}) {
        TSettings missing;
        missing[key == std::string("GrowthRate") ? "MigrationRate" : "GrowthRate"] = "0.2";
        try {
            readModelParameters(missing);
            ADD_FAILURE() << key << " missing was accepted";
        } catch (const TException& e) {
            EXPECT_EQ(std::string(e.message().c_str()),
                      std::string("The parameter '") + key + "' is not defined in the inputfile!");
        }
    }
}

// --- Growth ----------------------------------------------------------------------

struct GrowthCase {
    const char* name;
    // n and remainder are the starting _N_POP and growthRemainder, k is K and r is the growth
    // rate. The expected fields are the values after one call.
    int n;
    float remainder;
    int k;
    float r;
    int expectedN;
    float expectedRemainder;
};

class GrowthTest : public ModelTest, public ::testing::WithParamInterface<GrowthCase> {};

// An isolated cell: the growth is all that happens. Expected values are the
// float/double evaluation of ((1 + r) x) / ((r / K) x + 1) with the products and
// r / K in float and the "+ 1" and the division in double.
TEST_P(GrowthTest, GrowthOfModels1And2IsTheLogisticStepToTheLastBit) {
    const GrowthCase& g = GetParam();
    // Model 3 is left out because it follows growth with a Poisson draw of the population, so its
    // result is not this exact value.
    for (Model model : {kModel1, kModel2}) {
        // Each model gets a fresh one-cell world, so model 2 does not start from the result of
        // model 1.
        HandWorld world({"#"}, 2);
        cell& c = *world.landCells[0];
        c.states[0]._N_POP = g.n;
        c.states[0].growthRemainder = g.remainder;
        c.states[0].K = g.k;
        // applyModel is called here outside runGeneration, so the static time and database must be
        // set by hand.
        cell::_States = &world.db;
        cell::_Current_time = 1;
        // The migration rate plays no part: the lone cell has no neighbour, so the call returns 0
        // and no balance changes.
        EXPECT_EQ(applyModel(model, c, rates(g.r, 0.5f)), 0) << "no neighbour to enter";
        EXPECT_EQ(c.states[0]._N_POP, g.expectedN) << "model " << model;
        EXPECT_EQ(c.states[0].growthRemainder, g.expectedRemainder) << "model " << model;
        EXPECT_EQ(c.states[0].BilanMigr, 0);
    }
}

// FromTen: x = 10, so 2 * 10 / (0.01 * 10 + 1) = 18.18..., which gives N = 18 and keeps 0.18... as
// the remainder. TruncatedTowardZero: -10 / (-0.02 * 10 + 1) = -12.5, which truncates to -12 and
// leaves a remainder of -0.5. AboveKDeclines: 300 / 2.5 = 120, exactly.
INSTANTIATE_TEST_SUITE_P(
    Cases, GrowthTest,
    ::testing::Values(GrowthCase{"FromTen", 10, 0.0f, 100, 1.0f, 18, 0.18181800842285156f},
                      GrowthCase{"RemainderAddedBack", 18, 0.18181800842285156f, 100, 1.0f, 30,
                                 0.7692298889160156f},
                      // All-float or all-double arithmetic gives a remainder of 0.27345848...
                      GrowthCase{"FloatDoubleMix", 3, 0.0f, 37, 0.1f, 3, 0.27345871925354004f},
                      GrowthCase{"NoGrowthKeepsN", 10, 0.3f, 100, 0.0f, 10, 0.3000001907348633f},
                      GrowthCase{"AboveKDeclines", 150, 0.0f, 100, 1.0f, 120, 0.0f},
                      GrowthCase{"TruncatedTowardZero", 10, 0.0f, 100, -2.0f, -12, -0.5f},
                      // 0 / 0: nobody survives and no NaN is carried on.
                      GrowthCase{"ZeroOverZeroIsEmpty", 100, 0.0f, 100, -1.0f, 0, 0.0f},
                      // B rounds to 2^31 in float: saturated instead of an undefined conversion.
                      GrowthCase{"BeyondIntSaturates", INT_MAX, 0.0f, INT_MAX, 1.0f, INT_MAX - 1,
                                 0.0f}),
    [](const auto& testCase) { return std::string(testCase.param.name); });

// The first generation runs before the remainder is captured, because that step turns 0.3f into
// 0.30000019 (see NoGrowthKeepsN). After that, 50 more generations must keep N and the remainder
// bit for bit.
TEST_F(ModelTest, ZeroGrowthRateCarriesPopulationAndRemainderUnchangedForEver) {
    HandWorld world({"#"}, 60);
    cell& c = *world.landCells[0];
    c.states[0]._N_POP = 10;
    c.states[0].growthRemainder = 0.3f;
    const TModelParameters p = rates(0.0f, 0.5f);
    world.runGeneration([&](cell& x) { x.iterateDensity_BaseModel_MigrMax_fast(0, p); });
    const float carried = c.states[0].growthRemainder;
    for (int g = 0; g < 50; ++g) {
        world.runGeneration([&](cell& x) { x.iterateDensity_BaseModel_MigrMax_fast(0, p); });
        ASSERT_EQ(c.states[0]._N_POP, 10);
        ASSERT_EQ(c.states[0].growthRemainder, carried);
    }
}

// --- What each model returns and leaves ---------------------------------------

struct ReturnCase {
    const char* name;
    // k is the cell's K, and neighbourOpen decides whether the east cell keeps F = 0.5 or is
    // closed with F = 0. n is the starting population and m the migration rate used for models 1
    // and 2.
    int k;
    bool neighbourOpen;
    int n;
    float m;
    float m3;         // model 3 draws its emigrants; a rate of 0 keeps them at 0
    int expected[3];  // models 1, 2, 3
    // Whether the call must change N, with r = 1 in every case.
    bool grows;
};

class ReturnTest : public ModelTest, public ::testing::WithParamInterface<ReturnCase> {};

TEST_P(ReturnTest, ReturnValueGrowthAndRecordsOfEveryModel) {
    const ReturnCase& rc = GetParam();
    for (Model model : {kModel1, kModel2, kModel3}) {
        // Two cells: c on the west, and its only neighbour to the east.
        HandWorld world({"##"}, 2);
        cell& c = *world.landCells[0];
        cell& east = *world.landCells[1];
        c.states[0]._N_POP = rc.n;
        c.states[0].K = rc.k;
        // A non-zero remainder lets the test tell a call that skipped growth from one that grew.
        c.states[0].growthRemainder = 0.25f;
        // F = 0 closes the east cell, since a neighbour is entered only with F strictly between 0
        // and 1.
        if (!rc.neighbourOpen) east.states[0].F = 0.0f;
        cell::_States = &world.db;
        cell::_Current_time = 1;
        // A 77 is stored in the east cell's from-west series first. The later check for 0 then
        // proves the model wrote a zero record, not that the slot was simply left empty.
        world.db.store(StateDB::seriesBlock(0, kSeriesFromWest), 1, east.dbIndex, 77);
        seedMainStream(99);

        const float m = model == kModel3 ? rc.m3 : rc.m;
        EXPECT_EQ(applyModel(model, c, rates(1.0f, m)), rc.expected[model - 1])
            << "model " << model;
        EXPECT_EQ(east.getmW(1, 0), 0) << "a zero record is written, model " << model;
        // For the cases without growth, the model is run again from seed 99. The first number
        // drawn after that run must equal the first number drawn after a fresh seed, which proves
        // the model took nothing from the stream.
        if (!rc.grows) {
            EXPECT_EQ(c.states[0]._N_POP, rc.n) << "model " << model;
            EXPECT_EQ(c.states[0].growthRemainder, 0.25f) << "model " << model;
            // probe is only the argument ran3 is given. The numbers come from the main stream that
            // seedMainStream set.
            int64_t probe = 1;
            seedMainStream(99);
            const double first = ran3(&probe);
            seedMainStream(99);
            applyModel(model, c, rates(1.0f, m));
            EXPECT_EQ(ran3(&probe), first) << "nothing drawn, model " << model;
        } else {
            EXPECT_NE(c.states[0]._N_POP, rc.n) << "model " << model;
        }
        // No balance moves in any case. In EmigrantsBelowOne, 9 + 0.25 grows to 18, and 18 * 0.05
        // = 0.9 truncates to 0. Model 3 uses a rate of 0, so its Poisson draw is 0.
        EXPECT_EQ(c.states[0].BilanMigr, 0);
        EXPECT_EQ(east.states[0].BilanMigr, 0);
    }
}

// The expected values show the rule: 0 when K is below 1 or no neighbour is open, and 1 as soon as
// a neighbour is open, even if nobody leaves.
INSTANTIATE_TEST_SUITE_P(
    Cases, ReturnTest,
    ::testing::Values(ReturnCase{"KZeroKeepsN", 0, true, 10, 0.5f, 0.5f, {0, 0, 0}, false},
                      ReturnCase{"KUndefinedKeepsN", -1, true, 10, 0.5f, 0.5f, {0, 0, 0}, false},
                      ReturnCase{"NoOpenNeighbour", 1000, false, 10, 0.5f, 0.5f, {0, 0, 0}, true},
                      // 18 grown individuals x 0.05 = 0.9 emigrants
                      ReturnCase{"EmigrantsBelowOne", 1000, true, 9, 0.05f, 0.0f, {1, 1, 1}, true}),
    [](const auto& testCase) { return std::string(testCase.param.name); });

// --- Emigration -------------------------------------------------------------------

struct DirectionCase {
    const char* name;
    int row, column;        // the only neighbour that can be entered
    HistorySeries arrival;  // its series that records the centre's emigrants
    // The centre's State field that holds model 1's leftover fraction toward that neighbour.
    float State::*accumulator;
};

class DirectionTest : public ModelTest, public ::testing::WithParamInterface<DirectionCase> {};

// 10 individuals x 0.25 = 2.5 emigrants: 2 go the one open way, the half waits
// in that direction's accumulator (model 1).
TEST_P(DirectionTest, EmigrantsGoToTheOpenNeighbourAndAreRecordedAsItsImmigrants) {
    const DirectionCase& d = GetParam();
    for (Model model : {kModel1, kModel2, kModel3}) {
        HandWorld world(kPlus, 2);
        cell& centre = *world.at(1, 1);
        centre.states[0]._N_POP = 10;
        for (cell* c : world.landCells) {
            // Every arm except the target gets F = 0, which closes it.
            if (c != &centre && c != world.at(d.row, d.column)) c->states[0].F = 0.0f;
        }
        cell& target = *world.at(d.row, d.column);
        cell::_States = &world.db;
        cell::_Current_time = 1;
        seedMainStream(7);
        // Model 3 draws its own numbers; with r = 0 model 1 and 2 keep N = 10.
        ASSERT_EQ(applyModel(model, centre, rates(0.0f, 0.25f)), 1);
        // With r = 0, N stays 10 under models 1 and 2. Under model 3, N is whatever its Poisson
        // draw of the population gave.
        const int grown = centre.states[0]._N_POP;
        // For model 1 the count is known (floor of 2.5 is 2), and the balance check below verifies
        // it. The other models read the count back from the centre's balance.
        const int sent = model == kModel1 ? 2 : -centre.states[0].BilanMigr;
        if (model != kModel3) {
            EXPECT_EQ(sent, 2) << "model " << model;
        }
        EXPECT_LE(sent, grown);
        EXPECT_EQ(centre.states[0].BilanMigr, -sent) << "model " << model;
        EXPECT_EQ(target.states[0].BilanMigr, sent) << "model " << model;
        // The target's arrival series at generation 1 must hold exactly the number the centre
        // sent.
        EXPECT_EQ(world.db.read(StateDB::seriesBlock(0, d.arrival), 1, target.dbIndex), sent)
            << "model " << model;
        const float State::*all[] = {&State::remainderN, &State::remainderW, &State::remainderS,
                                     &State::remainderE};
        for (const float State::*a : all) {
            // Only model 1 keeps fractions, with 0.5 in the open direction's accumulator. Models 2
            // and 3 leave all four at 0.
            const float expected = model == kModel1 && a == d.accumulator ? 0.5f : 0.0f;
            EXPECT_EQ(centre.states[0].*a, expected) << "model " << model;
        }
        for (cell* c : world.landCells) {
            if (c != &centre && c != &target) {
                EXPECT_EQ(c->states[0].BilanMigr, 0);
            }
        }
    }
}

// Each neighbour records the centre's emigrants in the series named after the side they came from:
// the north cell records them as arrivals from the south.
INSTANTIATE_TEST_SUITE_P(
    Directions, DirectionTest,
    ::testing::Values(DirectionCase{"North", 0, 1, kSeriesFromSouth, &State::remainderN},
                      DirectionCase{"West", 1, 0, kSeriesFromEast, &State::remainderW},
                      DirectionCase{"South", 2, 1, kSeriesFromNorth, &State::remainderS},
                      DirectionCase{"East", 1, 2, kSeriesFromWest, &State::remainderE}),
    [](const auto& testCase) { return std::string(testCase.param.name); });

struct SequenceCase {
    const char* name;
    int n;
    float m;
    const char* open;                // letters of the open directions among N, W, S, E
    std::vector<int> perGeneration;  // emigrants to each open neighbour
    // The value each open direction's accumulator must hold after the last generation. Closed
    // directions must stay at 0.
    float finalAccumulator;
};

class Model1SequenceTest : public ModelTest, public ::testing::WithParamInterface<SequenceCase> {};

// Equal frictions share E = n m equally; the fractions pile up in the
// accumulators, which give a migrant only above 1 (exactly 1.0 gives none).
TEST_P(Model1SequenceTest, FractionalEmigrantsAccumulateAcrossGenerations) {
    const SequenceCase& s = GetParam();
    // The history's endTime equals the number of generations the test runs.
    HandWorld world(kPlus, static_cast<int>(s.perGeneration.size()));
    cell& centre = *world.at(1, 1);
    struct Arm {
        char letter;
        cell* c;
        HistorySeries arrival;
        float State::*accumulator;
    };
    const Arm arms[] = {{'N', world.at(0, 1), kSeriesFromSouth, &State::remainderN},
                        {'W', world.at(1, 0), kSeriesFromEast, &State::remainderW},
                        {'S', world.at(2, 1), kSeriesFromNorth, &State::remainderS},
                        {'E', world.at(1, 2), kSeriesFromWest, &State::remainderE}};
    for (const Arm& a : arms) {
        // Closed arms get F = 1, which is not strictly below 1, so they are never entered.
        if (std::string(s.open).find(a.letter) == std::string::npos) a.c->states[0].F = 1.0f;
    }
    cell::_States = &world.db;
    const TModelParameters p = rates(0.0f, s.m);
    for (size_t g = 0; g < s.perGeneration.size(); ++g) {
        cell::_Current_time = static_cast<int>(g) + 1;
        // Balances are never added back here, so N is reset by hand. With r = 0 and a zero
        // remainder, growth leaves N unchanged.
        centre.states[0]._N_POP = s.n;  // the same population every generation
        centre.iterateDensity_BaseModel_MigrMax_fast(0, p);
    }
    for (const Arm& a : arms) {
        const bool isOpen = std::string(s.open).find(a.letter) != std::string::npos;
        for (size_t g = 0; g < s.perGeneration.size(); ++g) {
            const int t = static_cast<int>(g) + 1;
            // Each arm's arrival series is checked generation by generation. A closed arm must
            // read 0 every time.
            EXPECT_EQ(world.db.read(StateDB::seriesBlock(0, a.arrival), t, a.c->dbIndex),
                      isOpen ? s.perGeneration[g] : 0)
                << a.letter << " at generation " << t;
        }
        EXPECT_EQ(centre.states[0].*a.accumulator, isOpen ? s.finalAccumulator : 0.0f) << a.letter;
    }
}

// A migrant taken from an accumulator removes 1 from it. In HalfAndQuarterSteps, 1.5 sends one and
// keeps 0.5, which with the next 0.75 makes 1.25. WholeShares splits 100 * 0.2 = 20 into 10 per
// side with no fraction. ExactlyOneEmigrant sends 4 * 0.25 = 1 south with nothing left over.
INSTANTIATE_TEST_SUITE_P(
    Cases, Model1SequenceTest,
    ::testing::Values(
        // E = 0.5 is below one emigrant: nothing is sent or accumulated.
        SequenceCase{"BelowOneEmigrant", 10, 0.05f, "WE", {0, 0, 0}, 0.0f},
        // E = 1.5: 0.75 per side; the accumulator runs 0.75, 1.5, 1.25, 1.0, 1.75.
        SequenceCase{"HalfAndQuarterSteps", 10, 0.15f, "WE", {0, 1, 1, 0, 1}, 0.75f},
        // E = 2 over four: 0.5 per side; 1.0 twice without a migrant.
        SequenceCase{"AccumulatorAtExactlyOne", 8, 0.25f, "NWSE", {0, 0, 1, 0, 1}, 0.5f},
        SequenceCase{"WholeShares", 100, 0.2f, "WE", {10, 10}, 0.0f},
        // E = 1 exactly is one emigrant.
        SequenceCase{"ExactlyOneEmigrant", 4, 0.25f, "S", {1, 1}, 0.0f}),
    [](const auto& testCase) { return std::string(testCase.param.name); });

struct ClosedCase {
    const char* name;
    // Changes the chosen neighbour so that it should be closed.
    std::function<void(cell&)> close;
    // Set only for the one reason models 2 and 3 ignore: they enter neighbours that are not
    // adapted, while model 1 requires adaptation.
    bool enteredByModels2And3;
};

class ClosedNeighbourTest : public ModelTest, public ::testing::WithParamInterface<ClosedCase> {};

// 300 individuals x 0.3 = 90 emigrants (30 to each of three open neighbours
// under model 1). The closed one is rotated around the centre.
TEST_P(ClosedNeighbourTest, ClosedNeighboursAreNeverEntered) {
    const ClosedCase& cc = GetParam();
    // Positions of the north, west, south and east neighbours in kPlus.
    const int around[4][2] = {{0, 1}, {1, 0}, {2, 1}, {1, 2}};
    for (Model model : {kModel1, kModel2, kModel3}) {
        for (const auto& position : around) {
            // A fresh world for every model and position, so earlier balances do not leak into the
            // next run.
            HandWorld world(kPlus, 5);
            cell& centre = *world.at(1, 1);
            cell& closed = *world.at(position[0], position[1]);
            cc.close(closed);
            cell::_States = &world.db;
            seedMainStream(11);
            for (int g = 1; g <= 5; ++g) {
                cell::_Current_time = g;
                // N is reset to 300 each generation, since balances are never applied. With r = 0,
                // growth keeps it at 300.
                centre.states[0]._N_POP = 300;
                applyModel(model, centre, rates(0.0f, 0.3f));
            }
            // The closed cell's balance sums all five generations, so any single entry at all
            // would show.
            const int received = closed.states[0].BilanMigr;
            const bool entered = model != kModel1 && cc.enteredByModels2And3;
            if (entered) {
                EXPECT_GT(received, 0) << "model " << model;
            } else {
                EXPECT_EQ(received, 0) << "model " << model;
            }
            if (model == kModel1) {
                for (cell* c : world.landCells) {
                    if (c != &centre && c != &closed) {
                        // 300 * 0.3 = 90 emigrants split over three neighbours of equal friction
                        // 0.5, giving 30 each per generation and 150 over five generations.
                        EXPECT_EQ(c->states[0].BilanMigr, 5 * 30);
                    }
                }
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Reasons, ClosedNeighbourTest,
    ::testing::Values(ClosedCase{"FrictionZero", [](cell& c) { c.states[0].F = 0.0f; }, false},
                      ClosedCase{"FrictionOne", [](cell& c) { c.states[0].F = 1.0f; }, false},
                      ClosedCase{"FrictionAboveOne", [](cell& c) { c.states[0].F = 1.5f; }, false},
                      ClosedCase{"FrictionNegative", [](cell& c) { c.states[0].F = -0.5f; }, false},
                      ClosedCase{"CapacityZero", [](cell& c) { c.states[0].K = 0; }, false},
                      ClosedCase{"CapacityUndefined", [](cell& c) { c.states[0].K = -1; }, false},
                      ClosedCase{"NotAdapted", [](cell& c) { c.adapted = false; }, true}),
    [](const auto& testCase) { return std::string(testCase.param.name); });

// Rates far outside any sensible range must still give defined counts: a NaN
// rate sends nobody, an enormous one saturates the counts and the balances.
TEST_F(ModelTest, AbsurdMigrationRatesGiveDefinedCounts) {
    for (Model model : {kModel1, kModel2, kModel3}) {
        HandWorld world(kPlus, 1);
        cell& centre = *world.at(1, 1);
        centre.states[0]._N_POP = 10;
        cell::_States = &world.db;
        cell::_Current_time = 1;
        // A NaN rate still returns 1, because the neighbours are open, yet nobody leaves.
        EXPECT_EQ(applyModel(model, centre, rates(0.0f, std::nanf(""))), 1) << "model " << model;
        EXPECT_EQ(centre.states[0].BilanMigr, 0) << "model " << model;
    }
    HandWorld world(kPlus, 1);
    cell& centre = *world.at(1, 1);
    centre.states[0]._N_POP = 10;
    cell::_States = &world.db;
    cell::_Current_time = 1;
    // A rate of 1e30 gives each of the four arms an enormous share. Each count saturates at
    // INT_MAX - 1. The centre's total loss would overflow int, so its balance must stop at INT_MIN
    // instead of wrapping.
    centre.iterateDensity_BaseModel_MigrMax_fast(0, rates(0.0f, 1e30f));
    EXPECT_EQ(centre.states[0].BilanMigr, INT_MIN);
    for (cell* c : world.landCells) {
        if (c == &centre) continue;
        EXPECT_EQ(c->states[0].BilanMigr, INT_MAX - 1);
    }
    // The north neighbour's from-south record holds the same saturated count as its balance.
    EXPECT_EQ(world.at(0, 1)->getmS(1, 0), INT_MAX - 1);
}

// --- Slow reference -------------------------------------------------------------
//
// The models written out plainly from their description: rates read from the
// settings at every call, open neighbours gathered into a list, one expression
// per formula.
namespace reference {

// Rates are read again at every call through getdoubleParameter and narrowed to float. Because
// setRates wrote 9 digits, they equal the floats that readModelParameters gives the fast models.
float migrationRate() {
    return static_cast<float>(cell::_Settings->getdoubleParameter("MigrationRate", true));
}
float growthRate() {
    return static_cast<float>(cell::_Settings->getdoubleParameter("GrowthRate", true));
}

// One enterable neighbour: its side as a letter, the cell, and its friction.
struct Open {
    char direction;
    cell* c;
    float f;
};

// The order N, W, S, E is kept. It fixes the order of the friction sum and the order of model 3's
// binomial draws, which the fast models must match bit for bit.
std::vector<Open> openNeighbours(cell& c, bool adaptedRequired) {
    std::vector<Open> open;
    const std::vector<std::pair<char, cell*>> order = {
        {'N', c.north}, {'W', c.west}, {'S', c.south}, {'E', c.east}};
    for (const auto& [direction, n] : order) {
        if (n == nullptr) continue;
        if (n->states[0].K <= 0) continue;
        // Written as a negated test so that a NaN friction is rejected as well, along with 0, 1
        // and anything outside that range.
        if (!(n->states[0].F > 0 && n->states[0].F < 1)) continue;
        if (adaptedRequired && !n->adapted) continue;
        open.push_back({direction, n, n->states[0].F});
    }
    return open;
}

// x, r / K and the products are float. The 1.0 lifts the denominator and the division to double,
// and the result is narrowed back to float. The int cast truncates toward zero, and the remainder
// keeps the sign of b.
int grow(State& s, float r) {
    const float x = s._N_POP + s.growthRemainder;
    const float b = ((1 + r) * x) / ((r / s.K) * x + 1.0);
    const int n = static_cast<int>(b);
    s.growthRemainder = b - n;
    return n;
}

// The cell loses the total, and each open neighbour gains the count for its own side. A call with
// all zeros still writes a record. The record takes its counts in the order north, south, east,
// west.
void record(cell& c, const std::vector<Open>& open, int north, int south, int east, int west) {
    c.states[0].BilanMigr -= north + south + east + west;
    for (const Open& o : open) {
        o.c->states[0].BilanMigr += o.direction == 'N'   ? north
                                    : o.direction == 'S' ? south
                                    : o.direction == 'E' ? east
                                                         : west;
    }
    cell::_States->setMigrationRArrive(cell::_Current_time, &c, 0, north, south, east, west);
}

void model1(cell& c) {
    const float m = migrationRate();
    const float r = growthRate();
    State& s = c.states[0];
    // K below 1 returns before growth, so neither N nor the remainder changes.
    if (s.K < 1) return record(c, {}, 0, 0, 0, 0);
    const int n = grow(s, r);
    s._N_POP = n;
    const std::vector<Open> open = openNeighbours(c, true);
    if (open.empty()) return record(c, {}, 0, 0, 0, 0);
    float sum = 0;
    // Shares are weighted by the inverse of friction. For frictions 0.5 and 0.2, the sum is 2 + 5
    // = 7, so the shares are 1 / 3.5 = 0.286 and 1 / 1.4 = 0.714.
    for (const Open& o : open) sum += 1 / o.f;
    const float e = n * m;
    // When fewer than one whole emigrant would leave, nothing is sent and no fraction is added to
    // the accumulators, as BelowOneEmigrant expects.
    if (static_cast<int>(e) < 1) return record(c, open, 0, 0, 0, 0);
    int north = 0, west = 0, south = 0, east = 0;
    for (const Open& o : open) {
        const float p = 1 / (o.f * sum);
        const float x = p * e;
        // The floor goes to the update together with its fraction. The count is read only after
        // the update, which the accumulator cases show can raise it by one.
        int count = static_cast<int>(std::floor(x));
        const float fraction = x - count;
        switch (o.direction) {
            case 'N':
                s.updateFractionalMigr_N(count, fraction);
                north = count;
                break;
            case 'W':
                s.updateFractionalMigr_W(count, fraction);
                west = count;
                break;
            case 'S':
                s.updateFractionalMigr_S(count, fraction);
                south = count;
                break;
            default:
                s.updateFractionalMigr_E(count, fraction);
                east = count;
                break;
        }
    }
    record(c, open, north, south, east, west);
}

void model3(cell& c) {
    const float m = migrationRate();
    const float r = growthRate();
    State& s = c.states[0];
    if (s.K < 1) return record(c, {}, 0, 0, 0, 0);
    int n = grow(s, r);
    // Model 3 replaces the grown population with a Poisson draw around it, then allows neighbours
    // that are not adapted.
    n = static_cast<int>(poidev(n, &cell::_lidum));
    s._N_POP = n;
    const std::vector<Open> open = openNeighbours(c, false);
    if (open.empty()) return record(c, {}, 0, 0, 0, 0);
    float sum = 0;
    for (const Open& o : open) sum += 1 / o.f;
    float p[4] = {0, 0, 0, 0};  // N, W, S, E
    bool isOpen[4] = {false, false, false, false};
    for (const Open& o : open) {
        const int i = o.direction == 'N' ? 0 : o.direction == 'W' ? 1 : o.direction == 'S' ? 2 : 3;
        p[i] = 1 / (o.f * sum);
        isOpen[i] = true;
    }
    // Emigrants are a Poisson draw with mean n m, capped at n, so a cell never sends more than it
    // holds.
    const int drawn = static_cast<int>(poidev(n * m, &cell::_lidum));
    const int t = drawn < n ? drawn : n;
    if (t < 1) return record(c, open, 0, 0, 0, 0);
    int left = t;
    int count[4] = {0, 0, 0, 0};
    // The draw goes side by side. North takes a binomial share p[0] of all emigrants. Each later
    // side takes its share relative to the sides still left, and east gets the rest. A closed side
    // has p = 0 and drops out of the later denominators.
    if (isOpen[0]) left -= count[0] = static_cast<int>(bnldev(p[0], left));
    if (isOpen[1]) left -= count[1] = static_cast<int>(bnldev(p[1] / (p[1] + p[2] + p[3]), left));
    if (isOpen[2]) left -= count[2] = static_cast<int>(bnldev(p[2] / (p[2] + p[3]), left));
    if (isOpen[3]) count[3] = left;
    // The counts are stored in N, W, S, E order but record wants north, south, east, west, hence
    // indices 0, 2, 3, 1.
    record(c, open, count[0], count[2], count[3], count[1]);
}

}  // namespace reference

// A 6 x 7 world with water, cells of every kind (K of 0 and -1, frictions 0, 1
// and in between, cells not adapted), seeded in three places. At generation 40
// K, F and adaptation change on a third of the cells.
std::unique_ptr<HandWorld> mixedWorld(int endTime) {
    // 38 land cells in all, so the seeded indices 0, 20 and 33 exist.
    auto world = std::make_unique<HandWorld>(
        std::vector<std::string>{"###.###", "#######", "##.####", "#######", ".######", "####.##"},
        endTime);
    std::mt19937 layout(2024);  // raw outputs only: the same sequence everywhere
    const int capacities[] = {0, -1, 1, 3, 40, 150, 150, 500, 800, 2000};
    const float frictions[] = {0.0f, 1.0f, 0.05f, 0.2f, 0.3f, 0.37f, 0.5f, 0.71f, 0.9f, 0.999f};
    for (cell* c : world->landCells) {
        // Three raw draws per cell, in a fixed order, give two calls the same layout. Capacities
        // of 0 and -1 and frictions of 0 and 1 produce closed cells.
        c->states[0].K = capacities[layout() % 10];
        c->states[0].F = frictions[layout() % 10];
        c->adapted = layout() % 4 != 0;
    }
    // These three cells are overwritten with K = 500 and 60 individuals, whatever the layout gave
    // them.
    for (int i : {0, 20, 33}) {
        cell* c = world->landCells[static_cast<size_t>(i)];
        c->states[0].K = 500;
        c->states[0]._N_POP = 60;
    }
    return world;
}

// Every third cell, starting at the first, changes. A positive K is halved and any other K becomes
// 300. F of 1 or more becomes 0.4 and any other F is halved. Adaptation is flipped. Closed cells
// can open this way, and open ones can close.
void changeEnvironment(HandWorld& world) {
    for (size_t i = 0; i < world.landCells.size(); i += 3) {
        cell* c = world.landCells[i];
        c->states[0].K = c->states[0].K > 0 ? c->states[0].K / 2 : 300;
        c->states[0].F = c->states[0].F >= 1.0f ? 0.4f : c->states[0].F * 0.5f;
        c->adapted = !c->adapted;
    }
}

// Cells are paired by index, which needs both worlds built from the same map. An ASSERT only
// leaves this helper, so the caller must check HasFatalFailure afterwards.
void expectSameWorlds(const HandWorld& fast, const HandWorld& slow, int generation) {
    for (size_t i = 0; i < fast.landCells.size(); ++i) {
        const cell& a = *fast.landCells[i];
        const cell& b = *slow.landCells[i];
        const State& x = a.states[0];
        const State& y = b.states[0];
        ASSERT_EQ(x._N_POP, y._N_POP) << "cell " << i << " generation " << generation;
        ASSERT_EQ(a.getN(generation, 0), b.getN(generation, 0)) << "cell " << i;
        ASSERT_EQ(x.growthRemainder, y.growthRemainder) << "cell " << i << " gen " << generation;
        ASSERT_EQ(x.remainderN, y.remainderN) << "cell " << i << " generation " << generation;
        ASSERT_EQ(x.remainderW, y.remainderW) << "cell " << i << " generation " << generation;
        ASSERT_EQ(x.remainderS, y.remainderS) << "cell " << i << " generation " << generation;
        ASSERT_EQ(x.remainderE, y.remainderE) << "cell " << i << " generation " << generation;
        ASSERT_EQ(a.getmN(generation, 0), b.getmN(generation, 0)) << "cell " << i;
        ASSERT_EQ(a.getmS(generation, 0), b.getmS(generation, 0)) << "cell " << i;
        ASSERT_EQ(a.getmE(generation, 0), b.getmE(generation, 0)) << "cell " << i;
        ASSERT_EQ(a.getmW(generation, 0), b.getmW(generation, 0)) << "cell " << i;
    }
}

struct ReferenceCase {
    const char* name;
    Model model;
    float growth;
    float migration;
};

class ReferenceTest : public ModelTest, public ::testing::WithParamInterface<ReferenceCase> {};

TEST_P(ReferenceTest, FastModelMatchesTheSlowReferenceOverManyGenerations) {
    const ReferenceCase& rc = GetParam();
    constexpr int kGenerations = 150;
    // The rates go into the settings because the reference reads them there, while the fast path
    // gets them from readModelParameters.
    setRates(rc.growth, rc.migration);
    auto fast = mixedWorld(kGenerations);
    auto slow = mixedWorld(kGenerations);
    // Only models 1 and 3 have a reference. Any model other than 1 gets model3.
    const std::function<void(cell&)> referenceModel =
        rc.model == kModel1 ? reference::model1 : reference::model3;

    // The worlds run side by side, each continuing its own copy of the stream.
    struct Stream {
        // Holds one world's copy of the main stream and of _lidum. enter installs the copy and
        // leave saves it back, so both worlds use the same numbers even though they take turns.
        ran3_detail::MainStream state;
        int64_t lidum;
        void enter() const {
            ran3_detail::mainStream = state;
            cell::_lidum = lidum;
        }
        void leave() {
            state = ran3_detail::mainStream;
            lidum = cell::_lidum;
        }
    };
    seedMainStream(31337);
    // Both copies start from the same seeded state.
    Stream fastStream{ran3_detail::mainStream, cell::_lidum};
    Stream slowStream = fastStream;
    int64_t migrants = 0;
    for (int g = 1; g <= kGenerations; ++g) {
        // The environment changes before generation 40's models run, identically in both worlds.
        if (g == 40) {
            changeEnvironment(*fast);
            changeEnvironment(*slow);
        }
        fastStream.enter();
        const TModelParameters p = readModelParameters(settings);
        fast->runGeneration([&](cell& c) { applyModel(rc.model, c, p); });
        fastStream.leave();
        slowStream.enter();
        slow->runGeneration(referenceModel);
        slowStream.leave();

        expectSameWorlds(*fast, *slow, g);
        // The check stops the test after the first mismatch the helper reported.
        if (HasFatalFailure()) return;
        for (const cell* c : fast->landCells) {
            // Migrants are counted from the fast world's records, so the test shows that real
            // flows were compared.
            migrants += c->getmN(g, 0) + c->getmS(g, 0) + c->getmE(g, 0) + c->getmW(g, 0);
        }
    }
    // Not a comparison of empty worlds.
    EXPECT_GT(fast->totalN(), 2000);
    EXPECT_GT(migrants, 5000);
}

INSTANTIATE_TEST_SUITE_P(Models, ReferenceTest,
                         ::testing::Values(ReferenceCase{"Model1", kModel1, 0.8f, 0.3f},
                                           ReferenceCase{"Model1SlowGrowth", kModel1, 0.05f, 0.07f},
                                           ReferenceCase{"Model3", kModel3, 0.8f, 0.3f}),
                         [](const auto& testCase) { return std::string(testCase.param.name); });

// --- Models 2 and 3 over many generations ------------------------------------------

class StochasticModelTest : public ModelTest, public ::testing::WithParamInterface<Model> {};

// Per call: the cell loses exactly what its neighbours gain and the history
// records; model 2 sends trunc(n m) (all of it with an open east), model 3 never
// more than the grown population. Per generation: the balances sum to zero and
// no population turns negative.
TEST_P(StochasticModelTest, InvariantsHoldOverManyGenerations) {
    const Model model = GetParam();
    constexpr int kGenerations = 200;
    auto world = mixedWorld(kGenerations);
    const TModelParameters p = rates(0.6f, 0.8f);
    seedMainStream(5);
    int64_t emigrantsTotal = 0;
    for (int g = 1; g <= kGenerations; ++g) {
        world->runGeneration(
            [&](cell& c) {
                // The neighbours are listed north, south, east, west, matching the arrival series
                // below: the north neighbour records arrivals from the south.
                cell* const around[4] = {c.north, c.south, c.east, c.west};
                int before[4];
                for (int d = 0; d < 4; ++d)
                    before[d] = around[d] ? around[d]->states[0].BilanMigr : 0;
                const int ownBefore = c.states[0].BilanMigr;
                // The open test is taken before the call. It checks K and F but not adaptation,
                // which model 2 ignores.
                const bool eastOpen = c.east && c.east->states[0].K > 0 &&
                                      c.east->states[0].F > 0 && c.east->states[0].F < 1;
                applyModel(model, c, p);
                // What the cell sent is the drop in its own balance during this one call.
                const int sent = ownBefore - c.states[0].BilanMigr;
                const int n = c.states[0]._N_POP;
                int gained = 0;
                const HistorySeries arrival[4] = {kSeriesFromSouth, kSeriesFromNorth,
                                                  kSeriesFromWest, kSeriesFromEast};
                for (int d = 0; d < 4; ++d) {
                    if (!around[d]) continue;
                    // A neighbour's gain in this call must equal its arrival record for this
                    // generation.
                    const int got = around[d]->states[0].BilanMigr - before[d];
                    ASSERT_GE(got, 0);
                    ASSERT_EQ(
                        world->db.read(StateDB::seriesBlock(0, arrival[d]), g, around[d]->dbIndex),
                        got);
                    gained += got;
                }
                ASSERT_EQ(gained, sent);
                ASSERT_GE(n, 0);
                ASSERT_LE(sent, n);
                // For model 2, the emigrants are trunc(n m) in float. All of them leave when east
                // is open, and never more than that otherwise. K below 1 sends nothing, so those
                // cells are skipped.
                if (model == kModel2 && c.states[0].K >= 1) {
                    const int expected = static_cast<int>(static_cast<float>(n) * p.migrationRate);
                    if (eastOpen) {
                        ASSERT_EQ(sent, expected);
                    } else {
                        ASSERT_LE(sent, expected);
                    }
                }
                emigrantsTotal += sent;
            },
            [&] {
                int64_t sum = 0;
                for (const cell* c : world->landCells) sum += c->states[0].BilanMigr;
                ASSERT_EQ(sum, 0) << "generation " << g;
            });
        if (HasFatalFailure()) return;
    }
    EXPECT_EQ(log.log().find("_N_POP<0"), std::string::npos);
    EXPECT_GT(emigrantsTotal, 10000);
    EXPECT_GT(world->totalN(), 2000);
}

TEST_P(StochasticModelTest, SameSeedSameHistoryOtherSeedOtherHistory) {
    const Model model = GetParam();
    const TModelParameters p = rates(0.6f, 0.5f);
    // Builds a fresh world, seeds it and runs 80 generations. It then collects N, mN and mE for
    // generations 0 to 80 of every cell, so two runs compare whole histories.
    auto run = [&](int64_t seed) {
        auto world = mixedWorld(80);
        seedMainStream(seed);
        for (int g = 1; g <= 80; ++g) {
            world->runGeneration([&](cell& c) { applyModel(model, c, p); });
        }
        std::vector<int> history;
        for (const cell* c : world->landCells) {
            for (int g = 0; g <= 80; ++g) {
                history.push_back(c->getN(g, 0));
                history.push_back(c->getmN(g, 0));
                history.push_back(c->getmE(g, 0));
            }
        }
        return history;
    };
    const std::vector<int> first = run(123);
    EXPECT_EQ(run(123), first);
    EXPECT_NE(run(321), first);
}

// Test names become Model2 and Model3.
INSTANTIATE_TEST_SUITE_P(Models, StochasticModelTest, ::testing::Values(kModel2, kModel3),
                         [](const auto& testCase) {
                             return "Model" + std::to_string(testCase.param);
                         });

// Model 3: even when the Poisson draw of emigrants exceeds the population (a
// rate of 1 and few individuals), the cell sends at most what it has.
TEST_F(ModelTest, Model3NeverSendsMoreThanTheGrownPopulation) {
    HandWorld world(kPlus, 400);
    cell& centre = *world.at(1, 1);
    cell::_States = &world.db;
    seedMainStream(17);
    const TModelParameters p = rates(0.0f, 1.0f);
    int capped = 0;
    for (int g = 1; g <= 400; ++g) {
        cell::_Current_time = g;
        // Each generation resets N to 3 and the balance to 0, so every call starts alike and sent
        // is this call's loss alone.
        centre.states[0]._N_POP = 3;
        centre.states[0].BilanMigr = 0;
        centre.iterateDensity_BaseModel_x6_MigrMax_simple_pdir_strong(0, true, true, p);
        const int sent = -centre.states[0].BilanMigr;
        ASSERT_LE(sent, centre.states[0]._N_POP) << "generation " << g;
        // Counts the calls where the cap took hold: everything grown was sent, so the draw reached
        // at least N.
        if (sent == centre.states[0]._N_POP && sent > 0) ++capped;
    }
    EXPECT_GT(capped, 50);
}

}  // namespace
