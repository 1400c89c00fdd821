// The kernel of models 1, 2 and 3 against the cell-by-cell models it replaces:
// the same world simulated both ways, from the same seed, must leave the same
// history, to the last value, the same cells, the same log, and fail with the
// same message. The worlds are the 1-degree Europe landscape of the small
// example with everything that makes the generation loop hand the cells back
// and forth (end of coastal adaptation, table changes, later sources, a second
// layer, climate and sea level) and the 16-bit history.

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "app/settings.h"
#include "demography/demography_world_fixture.h"
#include "app/world.h"
#include "demography/cell.h"
#include "demography/single_population_kernel.h"
#include "history/state_db.h"
#include "foundations/exception.h"
#include "foundations/log.h"
#include "random/distributions.h"
#include "random/ran3.h"
#include "random/random_draws.h"
#include "support/captured_output.h"
#include "support/test_support.h"

namespace {

const std::string kRoot = std::string(VASTRID2_FIXTURES) + "/../../";
const std::string kSmall = kRoot + "examples/small/";
const std::string kLgm = std::string(VASTRID2_FIXTURES) + "/e2e/lgm/";

struct Outcome {
    int simulated = -1;
    std::string error;  // message of a fatal error
    std::string log;
    std::vector<int> history;  // every series of every cell at every generation
    std::vector<float> cells;  // N, remainders and balance of every layer of every cell
    bool mainStreamDrawn = false;  // the specified stream moved during the simulation
    long long finalPopulation = 0;
    int occupiedCells = 0;
};

// Builds the world of the settings file and simulates it, the kernel on or
// off, with the draw method given.
Outcome simulate(const std::string& settingsPath, bool kernel,
                 RandomDrawMethod method = RandomDrawMethod::Specified) {
    demography_test::resetDemographyGlobals();
    SinglePopulationKernel::enabled = kernel;
    setRandomDrawMethod(method);

    Outcome outcome;
    {
        test_support::CapturedOutput capture;
        auto world = std::make_unique<World>();
        world->Settings.fileName = settingsPath.c_str();
        world->Settings.readParameters(settingsPath.c_str(), 0, nullptr, 0);
        try {
            EXPECT_EQ(world->BuildWorld(), 1) << capture.log();
        } catch (const TException& e) {
            ADD_FAILURE() << "the world build failed: " << e.message().c_str();
            return outcome;
        }
        cell::_Settings = &world->Settings;
        // The World seeds the stream from the clock: both runs draw from this seed.
        initialize_ran3_from_setting(12345);
        fast_draws::seed(12345);
        const ran3_detail::MainStream before = ran3_detail::mainStream;
        try {
            outcome.simulated = world->SimulateWorld();
        } catch (const TException& e) {
            outcome.error = e.message().c_str();
        }
        const ran3_detail::MainStream& after = ran3_detail::mainStream;
        outcome.mainStreamDrawn =
            after.inext != before.inext || after.inextp != before.inextp ||
            !std::equal(std::begin(after.ma), std::end(after.ma), std::begin(before.ma));
        const StateDB& history = *world->history;
        const int blocks = NbDemePerCell * kSeriesPerLayer + NbDemePerCell * (NbDemePerCell - 1);
        for (int b = 0; b < blocks; ++b) {
            for (int t = 0; t <= history.endTime(); ++t) {
                for (int i = 0; i < history.numberOfEntries(); ++i) {
                    outcome.history.push_back(history.read(b, t, i));
                }
            }
        }
        for (const cell* land : world->grid.landCells) {
            for (int l = 0; l < NbDemePerCell; ++l) {
                const State& s = land->states[l];
                outcome.cells.insert(outcome.cells.end(),
                                     {static_cast<float>(s._N_POP), s.growthRemainder, s.remainderN,
                                      s.remainderW, s.remainderS, s.remainderE,
                                      static_cast<float>(s.BilanMigr)});
                outcome.finalPopulation += s._N_POP;
                if (s._N_POP > 0) ++outcome.occupiedCells;
            }
        }
        // The clock-seeded line of the World's construction differs run by run.
        for (const std::string& line : test_support::splitLines(capture.log())) {
            if (line.rfind("Random generator initialized", 0) != 0) outcome.log += line + "\n";
        }
    }
    SinglePopulationKernel::enabled = true;
    setRandomDrawMethod(RandomDrawMethod::Specified);
    cell::_Settings = nullptr;
    cell::_States = nullptr;
    cell::delete_m_vector();
    NbDemePerCell = 1;
    UsingBairdLattice = false;
    cell::_Current_time = 0;
    return outcome;
}

struct KernelCase {
    const char* name;
    std::string settings;      // lines after the common ones (they override them)
    std::string population;    // the population file
    bool expectError = false;  // the run stops with a fatal error
};

std::string commonSettings(const test_support::ScratchDir& dir) {
    return "PresVegetationFile=" + kSmall + "europe_1deg_veg_present.asc\nHydroFile=" + kSmall +
           "europe_1deg_rivers.asc\nVeg2KFile=" + dir.file("k_list.txt") +
           "\nVeg2FFile=" + dir.file("f_list.txt") + "\nFrictionChoice=0\n"
           "RiverFrictionChangeFactor=0.8\nRiverCarCapChangeFactor=1.5\nDoublePopulationMode=0\n"
           "ChosenDemographicModel=1\nGrowthRate=0.3\nMigrationRate=0.25\nEndTime=150\n"
           "GenerationTime=25\nPopDensityFile=" + dir.file("population.txt") +
           "\nTauValue=100\nArrivalCellFile=" + dir.file("cells.col") +
           "\nNumGeneticSimulations=0\n";
}

void PrintTo(const KernelCase& c, std::ostream* out) { *out << c.name; }

const std::string kLevant = "Levant 100 33.51 36.29 0 0 0 0 0 0\n";

class SinglePopulationKernelTest : public ::testing::TestWithParam<KernelCase> {};

void expectSameOutcome(const KernelCase& c, const Outcome& kernel, const Outcome& reference);

TEST_P(SinglePopulationKernelTest, LeavesWhatTheCellByCellModelLeaves) {
    const KernelCase& c = GetParam();
    test_support::ScratchDir dir;
    // The K table is replaced at generation 60 by one of other capacities.
    const std::string kTable = test_support::readFile(kSmall + "europe_veg2k.txt");
    dir.write("k_later.txt", "1 150 tundra\n2 90 boreal_forest\n3 900 temperate_forest\n"
                             "4 700 steppe\n5 1200 mediterranean_shrub\n");
    dir.write("k_first.txt", kTable);
    dir.write("k_list.txt", "2\n0 " + dir.file("k_first.txt") + "\n60 " +
                                dir.file("k_later.txt") + "\n");
    dir.write("f_list.txt", "1\n0 " + kSmall + "europe_veg2f.txt\n");
    dir.write("k_list_p2.txt", "1\n0 " + dir.file("k_later.txt") + "\n");
    dir.write("population.txt", c.population);
    dir.write("cells.col", "");
    std::string extra = c.settings;
    for (const auto& [name, file] : {std::pair<std::string, std::string>{"@K_P2@", "k_list_p2.txt"},
                                     {"@F_LIST@", "f_list.txt"}}) {
        const size_t at = extra.find(name);
        if (at != std::string::npos) extra.replace(at, name.size(), dir.file(file));
    }
    const std::string settings = dir.write("settings.txt", commonSettings(dir) + extra);

    const Outcome reference = simulate(settings, false);
    // Model 1 in eight-cell (where the processor has AVX2), four-cell and
    // one-cell steps: each must leave what the cell-by-cell model leaves.
    for (const int lanes : {SinglePopulationKernel::kEightCellLanes,
                            SinglePopulationKernel::kFourCellLanes,
                            SinglePopulationKernel::kOneCell}) {
        SCOPED_TRACE("lanes " + std::to_string(lanes));
        SinglePopulationKernel::lanes = lanes;
        const Outcome kernel = simulate(settings, true);
        SinglePopulationKernel::lanes = SinglePopulationKernel::kEightCellLanes;
        expectSameOutcome(c, kernel, reference);
    }
    // Models 2 and 3 draw: under the fast draws too the kernel leaves what
    // the cell-by-cell model leaves, from other numbers than the specified.
    if (c.settings.find("ChosenDemographicModel=") != std::string::npos) {
        SCOPED_TRACE("fast draws");
        const Outcome fastReference = simulate(settings, false, RandomDrawMethod::Fast);
        const Outcome fastKernel = simulate(settings, true, RandomDrawMethod::Fast);
        expectSameOutcome(c, fastKernel, fastReference);
        // Every draw of the forward pass comes from the fast stream.
        EXPECT_TRUE(reference.mainStreamDrawn);
        EXPECT_FALSE(fastReference.mainStreamDrawn);
        EXPECT_FALSE(fastKernel.mainStreamDrawn);
        if (!c.expectError) {
            EXPECT_FALSE(fastReference.history == reference.history)
                << "the fast draws should give another history";
        }
    }
}

void expectSameOutcome(const KernelCase& c, const Outcome& kernel, const Outcome& reference) {
    if (c.expectError) {
        EXPECT_NE(reference.error, "") << "the case should stop the run";
    } else {
        EXPECT_EQ(reference.simulated, 1) << reference.error << reference.log;
        EXPECT_GT(reference.occupiedCells, 20) << "the population should have spread";
    }
    EXPECT_EQ(kernel.simulated, reference.simulated);
    EXPECT_EQ(kernel.error, reference.error);
    EXPECT_EQ(kernel.log, reference.log);
    EXPECT_EQ(kernel.finalPopulation, reference.finalPopulation);
    ASSERT_EQ(kernel.history.size(), reference.history.size());
    EXPECT_TRUE(kernel.history == reference.history) << "the histories differ";
    EXPECT_TRUE(kernel.cells == reference.cells) << "the cells differ";
}

INSTANTIATE_TEST_SUITE_P(
    Worlds, SinglePopulationKernelTest,
    ::testing::Values(
        KernelCase{"AdaptationEndsTableChangesLaterSources",
                   "CoastAdaptationDuration=1000\n",
                   "2\n" + kLevant + "Iberia 50 40.4 -3.7 0 0 0 0 0 0\n"},
        KernelCase{"BairdLatticeAndSixteenBitHistory",
                   "AllowBairdEfficientLattice=1\nAllowShortIntForNumberOfIndividuals=1\n",
                   "1\n" + kLevant},
        KernelCase{"SixteenBitOverflowStopsAtTheSameValue",
                   "AllowShortIntForNumberOfIndividuals=1\nGrowthRate=0.9\n"
                   "RiverCarCapChangeFactor=60\n",
                   "1\n" + kLevant, true},
        // Later, once the staging ring holds packed generations: the sizes
        // the run did not store read 0, not what the ring held before.
        KernelCase{"SixteenBitOverflowAfterAPacking",
                   "AllowShortIntForNumberOfIndividuals=1\nGrowthRate=0.2\n"
                   "RiverCarCapChangeFactor=60\n",
                   "1\n" + kLevant, true},
        KernelCase{"TwoLayersAndASourceTakenFromTheOther",
                   "DoublePopulationMode=1\nVeg2K_P2_File=@K_P2@\nVeg2F_P2_File=@F_LIST@\n",
                   "2\n" + kLevant + "Second 40 33.51 36.29 0 0 0 0 1 50\n"},
        KernelCase{"MigrationRateAboveOneEmptiesCells", "MigrationRate=1.7\n",
                   "1\n" + kLevant},
        // Sizes near 2^30: the lanes hand over to the one-cell steps, and the
        // balances' sums reach the int range.
        KernelCase{"SizesNearTheIntLimit", "GrowthRate=0.9\nRiverCarCapChangeFactor=1000000\n",
                   "1\n" + kLevant},
        KernelCase{"ModelThreeAdaptationEndsTableChanges",
                   "ChosenDemographicModel=3\nCoastAdaptationDuration=1000\n",
                   "2\n" + kLevant + "Iberia 50 40.4 -3.7 0 0 0 0 0 0\n"},
        KernelCase{"ModelThreeSixteenBitOverflow",
                   "ChosenDemographicModel=3\nAllowShortIntForNumberOfIndividuals=1\n"
                   "GrowthRate=0.9\nRiverCarCapChangeFactor=60\n",
                   "1\n" + kLevant, true},
        KernelCase{"ModelTwoTwoLayersAndASourceTakenFromTheOther",
                   "ChosenDemographicModel=2\nDoublePopulationMode=1\nVeg2K_P2_File=@K_P2@\n"
                   "Veg2F_P2_File=@F_LIST@\n",
                   "2\n" + kLevant + "Second 40 33.51 36.29 0 0 0 0 1 50\n"},
        // A source of more than its cell holds spills over its neighbours,
        // the one that takes the remainder drawn.
        KernelCase{"ModelThreeSourceSpillsOverFullCells",
                   "ChosenDemographicModel=3\nAllowSourcePopulationOverflow=0\n",
                   "1\nLevant 50001 33.51 36.29 0 0 0 0 0 0\n"},
        // Parts beyond a cell's size: those cells split by the binomials
        // inside groups whose other cells keep their parts.
        KernelCase{"ModelThreeMigrationRateAboveOne",
                   "ChosenDemographicModel=3\nMigrationRate=1.7\n", "1\n" + kLevant},
        KernelCase{"ModelThreeTwoLayersBairdLattice",
                   "ChosenDemographicModel=3\nDoublePopulationMode=1\nVeg2K_P2_File=@K_P2@\n"
                   "Veg2F_P2_File=@F_LIST@\nAllowBairdEfficientLattice=1\n",
                   "2\n" + kLevant + "Second 40 33.51 36.29 0 0 0 0 1 50\n"}),
    [](const ::testing::TestParamInfo<KernelCase>& param) { return param.param.name; });

// Climate and sea level change K, F and the coasts every fourth generation.
class SinglePopulationKernelClimateTest : public ::testing::TestWithParam<int> {};

TEST_P(SinglePopulationKernelClimateTest, LeavesWhatTheCellByCellModelLeaves) {
    char previous[4096];
    ASSERT_NE(getcwd(previous, sizeof previous), nullptr);
    ASSERT_EQ(chdir(kLgm.c_str()), 0);
    test_support::ScratchDir dir;
    std::string settings = test_support::readFile(kLgm + "settings.txt");
    settings += "\nEndTime=200\nNumGeneticSimulations=0\nChosenDemographicModel=" +
                std::to_string(GetParam()) + "\n";
    const std::string path = dir.write("settings.txt", settings);
    // Model 1 draws nothing: the specified draws alone.
    const std::vector<RandomDrawMethod> methods =
        GetParam() == 1
            ? std::vector<RandomDrawMethod>{RandomDrawMethod::Specified}
            : std::vector<RandomDrawMethod>{RandomDrawMethod::Specified, RandomDrawMethod::Fast};
    for (const RandomDrawMethod method : methods) {
        SCOPED_TRACE(randomDrawMethodName(method));
        const Outcome kernel = simulate(path, true, method);
        const Outcome reference = simulate(path, false, method);
        EXPECT_EQ(reference.simulated, 1) << reference.error << reference.log;
        EXPECT_GT(reference.occupiedCells, 3);
        EXPECT_EQ(kernel.log, reference.log);
        EXPECT_TRUE(kernel.history == reference.history) << "the histories differ";
        EXPECT_TRUE(kernel.cells == reference.cells) << "the cells differ";
    }
    ASSERT_EQ(chdir(previous), 0);
}

INSTANTIATE_TEST_SUITE_P(Models, SinglePopulationKernelClimateTest, ::testing::Values(1, 2, 3),
                         [](const ::testing::TestParamInfo<int>& testCase) {
                             return "Model" + std::to_string(testCase.param);
                         });

// A map without land still runs its generations: the kernel has nothing to
// grow or store and, with no occupied cell, reads no rate (none is set here).
TEST(SinglePopulationKernelEmptyWorldTest, IteratesOverNoCellsWithoutReadingRates) {
    StateDB history(nullptr, 1001, 500, 0, 0);
    history.buildFor({}, 1, 5, false);
    history.restartWriting();
    TSettings settings;
    const std::vector<cell*> noCells;
    SinglePopulationKernel kernel(noCells, history, 1);
    cell::_Current_time = 1;
    EXPECT_NO_THROW(kernel.iterate(settings, 1));
    cell::_Current_time = 0;
}

}  // namespace
