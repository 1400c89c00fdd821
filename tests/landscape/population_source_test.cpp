// Population sources: the validating reader of the population file, and the
// launches that put a source's individuals into its cell.

#include "landscape/population_source.h"

#include <gtest/gtest.h>

#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "app/settings.h"
#include "app/world.h"
#include "demography/cell.h"
#include "history/state_db.h"
#include "foundations/exception.h"
#include "foundations/log.h"
#include "landscape/import_export_utils.h"
#include "landscape/source_positions.h"
#include "landscape/world_grid.h"
#include "support/captured_output.h"
#include "support/test_support.h"

namespace {

using test_support::ScratchDir;

// Tests the population source list, the validating reader of the population file, the launches
// that place a source's individuals in grid cells, and the position check run before the first
// generation. PopulationTest captures the log and console for each test, writes settings and
// population text into a scratch directory, and reads them through
// ReadPopDensityAndCoordinates_Multideme. LaunchTest adds a small world with one water cell and a
// StateDB, and drives Launch_Source and Launch_Source_from_other_pop through ImportExportUtils.
// Every launch consumes the list's launch position in order, so each test refills the list with
// replaceSources before launching. The parameterised suites feed tables of file text, positions or
// layer counts, each paired with the exact log line or message part expected.
const std::string kFixtures = std::string(VASTRID2_FIXTURES) + "/landscape/population/";

using test_support::CapturedOutput;

// Matches whole lines only, so an expected message that appears inside a longer line does not
// count as found.
bool hasLine(const std::string& text, const std::string& line) {
    for (const std::string& l : test_support::splitLines(text)) {
        if (l == line) return true;
    }
    return false;
}

// Substring match, used for details that the code embeds inside longer messages.
bool contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

// Sets only the fields the list and launch tests use; the others keep the PopulationSource
// defaults, for example dbIndex -1 as the first test checks. x goes to longitude and y to
// latitude.
PopulationSource makeSource(const char* name, int size, float x, float y, int layer = 0,
                            int expansionTime = 0) {
    PopulationSource s;
    s.name = name;
    s.initialSize = size;
    s.longitude = x;
    s.latitude = y;
    s.layer = layer;
    s.expansionTime = expansionTime;
    return s;
}

// Fixture for reading: each test gets fresh captured output, its own scratch directory, settings
// and an empty source list.
class PopulationTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // NbDemePerCell is global state shared by every test, so it is set to 1 both before and
        // after each test and a change cannot leak into the next one.
        NbDemePerCell = 1;
        // A new capture per test, so log() and console() hold only this test's output.
        capture = std::make_unique<CapturedOutput>();
    }
    void TearDown() override {
        capture.reset();
        NbDemePerCell = 1;
    }

    // EndTime 10 and TauValue 50 unless extra lines override them.
    void readSettings(int layers, const std::string& extra = "") {
        // readSettings(2) writes "DoublePopulationMode=1\nEndTime=10\nTauValue=50\n". Extra lines
        // are appended after the defaults.
        const std::string text = std::string("DoublePopulationMode=") + (layers == 2 ? "1" : "0") +
                                 "\nEndTime=10\nTauValue=50\n" + extra;
        settings.readParameters(dir.write("settings.txt", text).c_str(), 0, nullptr, 0);
    }
    int readFile(const std::string& path) {
        // Returns the number of sources read, and 0 whenever the file is refused, as the refusal
        // cases check.
        return sources.ReadPopDensityAndCoordinates_Multideme(path.c_str(), settings);
    }
    // Each call rewrites pop.txt in the same directory, so a second readText in one test replaces
    // the first file.
    int readText(const std::string& text) { return readFile(dir.write("pop.txt", text)); }
    std::string log() const { return capture->log(); }

    std::unique_ptr<CapturedOutput> capture;
    ScratchDir dir;
    TSettings settings;
    PopulationVector sources;
};

// ---------------------------------------------------------------------------
// The list

TEST_F(PopulationTest, ListGivesTheSortAndTheLaunchesWhatTheyNeed) {
    // The expansion times 5, 0 and 2 differ, so the swap below shows that whole records move and
    // not just their names.
    sources.replaceSources({makeSource("A", 1, 0, 0, 0, 5), makeSource("B", 2, 0, 0, 0, 0),
                            makeSource("C", 3, 0, 0, 0, 2)});
    ASSERT_EQ(sources.count(), 3);
    // After the swap B is first and A second, still carrying its expansionTime of 5.
    sources.swapSources(0, 1);
    EXPECT_STREQ(sources.at(0).name.c_str(), "B");
    EXPECT_STREQ(sources.at(1).name.c_str(), "A");
    EXPECT_EQ(sources.at(1).expansionTime, 5);
    EXPECT_EQ(sources.at(2).dbIndex, -1);

    // takeNextLaunch writes the current position into index and advances. With three sources it
    // succeeds three times, giving 0, 1 and 2, and then returns false with the position left at 3.
    int index = -1;
    EXPECT_TRUE(sources.takeNextLaunch(index));
    EXPECT_EQ(index, 0);
    EXPECT_TRUE(sources.takeNextLaunch(index));
    EXPECT_TRUE(sources.takeNextLaunch(index));
    EXPECT_EQ(index, 2);
    EXPECT_FALSE(sources.takeNextLaunch(index));
    EXPECT_EQ(sources.launchPosition(), 3);
    sources.resetLaunchPosition();
    EXPECT_EQ(sources.launchPosition(), 0);

    // at() checks both ends of the range and throws TException rather than reading outside the
    // list.
    EXPECT_THROW(sources.at(3), TException);
    EXPECT_THROW(sources.at(-1), TException);
    // The position is moved to 1 first, so the check after replaceSources shows a real reset back
    // to the first source.
    EXPECT_TRUE(sources.takeNextLaunch(index));
    sources.replaceSources({makeSource("D", 1, 0, 0)});
    EXPECT_EQ(sources.launchPosition(), 0);  // a new list starts from its first source
}

// ---------------------------------------------------------------------------
// Reading the population file

TEST_F(PopulationTest, ReadsRecordsWhateverTheLineBreaks) {
    // Two layers are needed because Gamma is in layer 1, which a one-layer run refuses.
    readSettings(2);
    ASSERT_EQ(readFile(kFixtures + "three_sources.txt"), 3);
    ASSERT_EQ(sources.count(), 3);
    const PopulationSource& beta = sources.at(1);
    EXPECT_STREQ(beta.name.c_str(), "Beta");
    EXPECT_EQ(beta.initialSize, 80);
    EXPECT_FLOAT_EQ(beta.latitude, 22.5f);
    EXPECT_FLOAT_EQ(beta.longitude, 12.5f);
    EXPECT_EQ(beta.firstResize, 50);
    EXPECT_EQ(beta.bottleneckDuration, 20);
    EXPECT_EQ(beta.secondResize, 300);
    EXPECT_FLOAT_EQ(beta.preExpansionMigration, 0.02f);
    EXPECT_EQ(beta.layer, 0);
    EXPECT_EQ(beta.expansionTime, 0);
    EXPECT_EQ(beta.dbIndex, -1);
    // recordNumber counts from 1, so Beta, the second record, has 2.
    EXPECT_EQ(beta.recordNumber, 2);
    EXPECT_STREQ(sources.at(2).name.c_str(), "Gamma");
    EXPECT_EQ(sources.at(2).layer, 1);
    EXPECT_EQ(sources.at(2).expansionTime, 4);

    // Five lines: the count line, one line per record for the three records, and the success line
    // (1 + 3 + 1).
    const std::vector<std::string> lines = test_support::splitLines(log());
    ASSERT_EQ(lines.size(), 5u);
    EXPECT_EQ(lines[0], "The number of population source is 3");
    EXPECT_EQ(lines[4], "Input file has been sucessfully read!");
}

// name only labels the generated test. layers selects the settings, and expectedLine must appear
// as a whole line of the log.
struct LogLineCase {
    const char* name;
    int layers;
    const char* fileText;
    const char* expectedLine;
};

class PopulationLogLineTest : public PopulationTest,
                              public ::testing::WithParamInterface<LogLineCase> {};

TEST_P(PopulationLogLineTest, LogsEachRecordAsOneLine) {
    const LogLineCase& c = GetParam();
    readSettings(c.layers);
    // The log is streamed on failure, so a refused file shows its reason in the test output.
    ASSERT_GT(readText(c.fileText), 0) << log();
    EXPECT_TRUE(hasLine(log(), c.expectedLine)) << log();
}

// The field order in a record is name, initialSize, latitude, longitude, firstResize,
// bottleneckDuration, secondResize, preExpansionMigration, layer, expansionTime. For example, "B
// 20 3 4 5 6 7 0.25 1 2" logs size before expansion 5, bottleneck 6, size before bottleneck 7,
// migration 0.25, expansion time 2 and layer 1. With a single source the migration is replaced by
// "Only one source, no migration before the expansion." even when it is 0.5. Expansion time and
// layer appear only in the two-layer case.
INSTANTIATE_TEST_SUITE_P(
    Records, PopulationLogLineTest,
    ::testing::Values(
        // Without a bottleneck the line shows the first resize.
        LogLineCase{"OneSourceNoBottleneck", 1, "1\nA 10 1.5 2.25 7 0 0 0.5 0 0\n",
                    "ID: A, Initial density: 10, Lat: 1.5, Long: 2.25, Initial size: 10, "
                    "Long: 2.25, Source size before the expansion: 7, No bottleneck: 7, Only "
                    "one source, no migration before the expansion."},
        LogLineCase{"SeveralSourcesNoResize", 1,
                    "2\nA 10 1.5 2.25 0 0 0 0.125 0 0\nB 5 1 1 0 0 0 0 0 0\n",
                    "ID: A, Initial density: 10, Lat: 1.5, Long: 2.25, Initial size: 10, "
                    "Long: 2.25, No resize before the expansion: 0, No bottleneck: 0, Migration "
                    "from this source before the expansion:0.125"},
        LogLineCase{"TwoLayersWithBottleneck", 2,
                    "2\nA 10 1 1 0 0 0 0 0 0\nB 20 3 4 5 6 7 0.25 1 2\n",
                    "ID: B, Initial density: 20, Lat: 3, Long: 4, Initial size: 20, Long: 4, "
                    "Source size before the expansion: 5, Duration of the bottleneck: 6, "
                    "Source size before the bottleneck: 7, Migration from this source before "
                    "the expansion:0.25, Expansion time: 2, Layer: 1"}),
    [](const auto& testCase) { return std::string(testCase.param.name); });

// When fileText is null the fixture file is read instead. detail must appear in both the log and
// the console.
struct RefusalCase {
    const char* name;
    int layers;
    const char* extraSettings;
    const char* fileText;  // or, when null, the fixture
    const char* fixture;
    const char* expectedLine;  // an exact line of the log and the console
    const char* detail;        // what the message adds: the record and the value
};

class PopulationRefusalTest : public PopulationTest,
                              public ::testing::WithParamInterface<RefusalCase> {};

TEST_P(PopulationRefusalTest, RefusesTheFileAndKeepsNoSource) {
    const RefusalCase& c = GetParam();
    readSettings(c.layers, c.extraSettings);
    // A stale source is loaded first, so the test proves that a refused read empties the list
    // instead of leaving the previous contents.
    sources.replaceSources({makeSource("Stale", 1, 0, 0)});
    const int read = c.fileText != nullptr ? readText(c.fileText) : readFile(kFixtures + c.fixture);
    EXPECT_EQ(read, 0);
    EXPECT_EQ(sources.count(), 0);
    EXPECT_TRUE(hasLine(log(), c.expectedLine)) << log();
    // The detail naming the record and the value must reach both outputs, not just the log.
    EXPECT_TRUE(contains(log(), c.detail)) << log();
    EXPECT_TRUE(contains(capture->console(), c.detail)) << capture->console();
    // A refused file must never print the success line.
    EXPECT_FALSE(contains(log(), "Input file has been sucessfully read!"));
}

// 100 characters, one more than the longest accepted name; the test further down accepts exactly
// 99.
const std::string kLongName(100, 'N');
const std::string kLongNameFile = "1\n" + kLongName + " 10 1 1 0 0 0 0 0 0\n";

// Each case breaks one rule. The count must be a positive number. initialSize must be above 0.
// Resizes and bottleneck duration must not be negative. Migration must lie in 0 to 1. Layer must
// fall within the run's layers, and layer-0 sources must start at 0. expansionTime must be below
// EndTime, so 5 is refused when EndTime is 5. A bottleneck of 60 exceeds TauValue 50 when two
// layer-0 sources are listed. 99999999999 does not fit an int, and records may be cut short or
// hold a word where a number is due.
INSTANTIATE_TEST_SUITE_P(
    BadFiles, PopulationRefusalTest,
    ::testing::Values(
        RefusalCase{"NoSource", 1, "", "0\nA 10 1 1 0 0 0 0 0 0\n", nullptr,
                    "The number of population source is 0", "lists no population source"},
        RefusalCase{"CountNotANumber", 1, "", "three\n", nullptr,
                    "The number of population source is 0",
                    "does not begin with the number of population sources ('three' was found)"},
        RefusalCase{"NegativeCount", 1, "", "-2\n", nullptr,
                    "The number of population source is -2",
                    "gives a negative number of population sources"},
        RefusalCase{"InitialSizeZero", 1, "", "1\nA 0 1 1 0 0 0 0 0 0\n", nullptr,
                    "****ERROR: Population A has an initial size of 0 individuals or less!",
                    "record 1 of 1: initialSize = 0"},
        RefusalCase{"FirstResizeNegative", 1, "", "1\nA 5 1 1 -1 0 0 0 0 0\n", nullptr,
                    "****ERROR: Population A has a first resize of less than 0 individuals!",
                    "record 1 of 1: firstResize = -1"},
        RefusalCase{"SecondResizeNegative", 1, "", "1\nA 5 1 1 0 0 -3 0 0 0\n", nullptr,
                    "****ERROR: Population A has a second resize of less than 0 individuals!",
                    "record 1 of 1: secondResize = -3"},
        RefusalCase{"BottleneckDurationNegative", 1, "", "1\nA 5 1 1 0 -4 10 0 0 0\n", nullptr,
                    "****ERROR: Population A has a bottleneck duration of less than 0 "
                    "generations!",
                    "record 1 of 1: bottleneckDuration = -4"},
        RefusalCase{"MigrationAboveOne", 1, "", "1\nA 5 1 1 0 0 0 1.5 0 0\n", nullptr,
                    "****ERROR: Population A has a migration rate before the expansion outside 0 "
                    "to 1!",
                    "record 1 of 1: preExpansionMigration = 1.5"},
        RefusalCase{"MigrationNegative", 1, "", "1\nA 5 1 1 0 0 0 -0.5 0 0\n", nullptr,
                    "****ERROR: Population A has a migration rate before the expansion outside 0 "
                    "to 1!",
                    "preExpansionMigration = -0.5"},
        RefusalCase{"LayerOneWithOneLayer", 1, "", "1\nA 5 1 1 0 0 0 0 1 0\n", nullptr,
                    "****ERROR: Population A has a wrong deme number!",
                    "record 1 of 1: layer = 1, the layers of this run are 0 to 0"},
        RefusalCase{"NegativeLayer", 2, "", "1\nA 5 1 1 0 0 0 0 -1 0\n", nullptr,
                    "****ERROR: Population A has a wrong deme number!", "layer = -1"},
        RefusalCase{"LayerZeroStartingLater", 1, "", "1\nA 5 1 1 0 0 0 0 0 5\n", nullptr,
                    "****ERROR: Expansion time of population in layer 0 (A) must be equal to 0!",
                    "record 1 of 1: expansionTime = 5"},
        RefusalCase{"StartAtEndTime", 2, "EndTime=5\n",
                    "2\nA 5 1 1 0 0 0 0 0 0\nB 5 1 1 0 0 0 0 1 5\n", nullptr,
                    "****ERROR: Population B has an expansion time outside the range of the "
                    "number of generations simulated!",
                    "record 2 of 2: expansionTime = 5, EndTime = 5"},
        RefusalCase{"NegativeStart", 1, "", "1\nA 5 1 1 0 0 0 0 0 -1\n", nullptr,
                    "****ERROR: Population A has an expansion time outside the range of the "
                    "number of generations simulated!",
                    "expansionTime = -1"},
        RefusalCase{"BottleneckLongerThanTau", 1, "",
                    "2\nA 5 1 1 0 0 0 0 0 0\nB 5 1 1 0 60 100 0 0 0\n", nullptr,
                    "****ERROR: Duration of the bottleneck is too long compared to the tau value "
                    "for source B",
                    "record 2 of 2: bottleneckDuration = 60, TauValue = 50"},
        RefusalCase{"NameTooLong", 1, "", kLongNameFile.c_str(), nullptr,
                    "The number of population source is 1",
                    "record 1 of 1: the name of the source has 100 characters, more than the 99 "
                    "allowed"},
        RefusalCase{"RecordCutShort", 1, "", nullptr, "truncated.txt",
                    "The number of population source is 2",
                    "record 2 of 2 (source Beta) cannot be read: secondResize is due, an "
                    "integer, but the file ends"},
        RefusalCase{"WordWhereANumberIsDue", 1, "", nullptr, "non_numeric.txt",
                    "The number of population source is 2",
                    "record 2 of 2 (source Beta) cannot be read: latitude is due, a real number, "
                    "but 'north' was found"},
        RefusalCase{"FewerRecordsThanAnnounced", 1, "", "2\nA 5 1 1 0 0 0 0 0 0\n", nullptr,
                    "The number of population source is 2",
                    "record 2 of 2 cannot be read: the name of the source is due but the file "
                    "ends"},
        RefusalCase{"IntegerTooLarge", 1, "", "1\nA 99999999999 1 1 0 0 0 0 0 0\n", nullptr,
                    "The number of population source is 1",
                    "initialSize is due, an integer, but '99999999999' was found"}),
    [](const auto& testCase) { return std::string(testCase.param.name); });

TEST_F(PopulationTest, UnopenableFileGivesNoSource) {
    readSettings(1);
    // Even an unopenable file logs the count line, with 0, and quotes the path in its message.
    EXPECT_EQ(readFile(dir.file("missing.txt")), 0);
    EXPECT_TRUE(hasLine(log(), "The number of population source is 0"));
    EXPECT_TRUE(contains(log(), "'" + dir.file("missing.txt") + "' cannot be opened"));
}

// Record A is logged and then refused, and B is never logged, so reading stops at the first bad
// record instead of checking the rest.
TEST_F(PopulationTest, StopsAtTheFirstInvalidRecord) {
    readSettings(1);
    EXPECT_EQ(readText("2\nA 0 1 1 0 0 0 0 0 0\nB 5 1 1 0 0 0 0 0 0\n"), 0);
    EXPECT_TRUE(contains(log(), "ID: A,"));
    EXPECT_FALSE(contains(log(), "ID: B,"));
}

// With B in layer 1, A is the only layer-0 source, so its 60-generation bottleneck is not compared
// with TauValue 50. B's expansion time 3 lies below EndTime 10.
TEST_F(PopulationTest, BottleneckIsCheckedOnlyAgainstSeveralLayerZeroSources) {
    readSettings(2);
    // One layer-0 source (the other is in layer 1): a long bottleneck passes.
    EXPECT_EQ(readText("2\nA 5 1 1 0 60 100 0 0 0\nB 5 1 1 0 0 0 0 1 3\n"), 2) << log();
    // 99 characters is the longest name accepted.
    const std::string name(99, 'x');
    // A name of exactly 99 characters is read and kept whole.
    EXPECT_EQ(readText("1\n" + name + " 5 1 1 0 0 0 0 0 0\n"), 1) << log();
    EXPECT_STREQ(sources.at(0).name.c_str(), name.c_str());
}

// ---------------------------------------------------------------------------
// Launching sources

// A 3 x 4 world from x 10 to 14 and y 20 to 23, one unit per cell; the
// position at row 1, column 2 is water. Every land cell has K 100.
class LaunchTest : public PopulationTest {
  protected:
    // With cellsize 1 the corners (10, 20) and (14, 23) span 4 columns and 3 rows. Land is indexed
    // row * 4 + column, so row 1, column 2 is entry 6.
    void build(int layers) {
        readSettings(layers);
        TGridHeader& h = settings.worldGridHeader;
        h.nrows = 3;
        h.ncols = 4;
        h.xllcorner = 10.0;
        h.yllcorner = 20.0;
        h.cellsize = 1.0;
        h.xurcorner = 14.0;
        h.yurcorner = 23.0;
        grid.allocateAll(3, 4);
        std::vector<char> land(12, 1);
        land[1 * 4 + 2] = 0;
        // Only cells kept as land appear in landCells, so the water cell gets no K and is never
        // counted by occupiedCells.
        grid.keepLand(land);
        for (cell* c : grid.landCells) {
            for (int layer = 0; layer < layers; ++layer) c->states[layer].K = 100;
        }
        database = std::make_unique<StateDB>(nullptr, 1001, 500, 3, 4);
        // The state database is built over the land cells after K is set, for the given number of
        // layers.
        database->buildFor(grid.landCells, layers, 10, false);
    }
    // Released in the reverse order of build: database, then grid, then the base fixture's capture
    // and global.
    void TearDown() override {
        database.reset();
        grid.release();
        PopulationTest::TearDown();
    }
    // Counts the land cells of the given layer that hold at least one individual.
    int occupiedCells(int layer) const {
        int n = 0;
        for (cell* c : grid.landCells) n += c->states[layer]._N_POP > 0 ? 1 : 0;
        return n;
    }

    TWorldGrid grid;
    std::unique_ptr<StateDB> database;
    ImportExportUtils io;
};

// A row of -1 marks a position that must be refused with the refusal line. Otherwise row and
// column give the cell expected to receive the source.
struct PlacementCase {
    const char* name;
    float x;
    float y;
    int row;  // -1: refused with the line below
    int column;
    const char* refusal;
};

class LaunchPlacementTest : public LaunchTest,
                            public ::testing::WithParamInterface<PlacementCase> {};

TEST_P(LaunchPlacementTest, PutsTheSourceInTheCellOfItsPosition) {
    const PlacementCase& c = GetParam();
    build(1);
    io.populations.replaceSources({makeSource("P", 25, c.x, c.y)});
    // The false argument requests a plain launch rather than an arranged one. The return value is
    // the number of sources launched: 1 or 0.
    const int launched = io.Launch_Source(grid, settings, false);
    EXPECT_EQ(io.populations.launchPosition(), 1);  // moved on whatever the outcome
    const PopulationSource& s = io.populations.at(0);
    if (c.row < 0) {
        EXPECT_EQ(launched, 0);
        EXPECT_TRUE(hasLine(log(), c.refusal)) << log();
        EXPECT_TRUE(contains(log(), "source 'P'")) << log();
        EXPECT_EQ(s.dbIndex, -1);
        EXPECT_EQ(occupiedCells(0), 0);
        return;
    }
    ASSERT_EQ(launched, 1) << log();
    const cell& target = *grid.at(c.row, c.column);
    EXPECT_EQ(target.states[0]._N_POP, 25);
    // layerSource records the 1-based list position of the source launched into the cell. Here the
    // single source is 1, and in the arrange test the second source gives 2.
    EXPECT_EQ(target.layerSource[0], 1);
    // A launched source takes the dbIndex of its cell, which ties it to the state database. A
    // refused source keeps -1.
    EXPECT_EQ(s.dbIndex, target.dbIndex);
    EXPECT_EQ(occupiedCells(0), 1);
}

// The message starts with a space, and hasLine compares whole lines, so the space is part of the
// match.
const char* const kOutOfWorld =
    " ERROR: {ImportExportUtils::readGeoPopDensity(...)} [the population 'P' is out of World "
    "coordinates!]";

// Rows count from the top and both world edges are included. (10, 20) falls in row 2, column 0.
// (14, 23) falls in row 0, column 3. For (11.5, 21.5), column floor(11.5 - 10) = 1 and row
// floor(23 - 21.5) = 1. (12.5, 21.5) is row 1, column 2, the water cell. 9.99 and 23.01 lie just
// beyond the edges.
INSTANTIATE_TEST_SUITE_P(
    Positions, LaunchPlacementTest,
    ::testing::Values(
        PlacementCase{"LowerLeftCornerIsBottomRowFirstColumn", 10.0f, 20.0f, 2, 0, nullptr},
        PlacementCase{"UpperRightCornerIsFirstRowLastColumn", 14.0f, 23.0f, 0, 3, nullptr},
        PlacementCase{"Inside", 11.5f, 21.5f, 1, 1, nullptr},
        PlacementCase{"LeftOfTheWorld", 9.99f, 21.0f, -1, -1, kOutOfWorld},
        PlacementCase{"AboveTheWorld", 12.0f, 23.01f, -1, -1, kOutOfWorld},
        PlacementCase{"OnWater", 12.5f, 21.5f, -1, -1,
                      "ERROR: {ImportExportUtils::readGeoPopDensity(...)} [the population 'P' is "
                      "on water!]"}),
    [](const auto& testCase) { return std::string(testCase.param.name); });

TEST_F(LaunchTest, ArrangeAddsToTheCellWhileAPlainLaunchSetsIt) {
    // The world is rebuilt on each pass, so the plain and arranged runs start from the same cell
    // contents.
    for (bool arrange : {false, true}) {
        SCOPED_TRACE(arrange ? "arrange" : "plain");
        build(1);
        cell& target = *grid.at(1, 1);
        target.states[0]._N_POP = 3;
        target.sourceNumber = 7;
        io.populations.replaceSources(
            {makeSource("A", 4, 10.0f, 20.0f), makeSource("B", 10, 11.5f, 21.5f)});
        ASSERT_EQ(io.Launch_Source(grid, settings, arrange), 1);
        ASSERT_EQ(io.Launch_Source(grid, settings, arrange), 1);
        // Cell (1, 1) starts with 3 individuals and B brings 10. A plain launch sets it to 10,
        // while an arranged launch adds to give 13. A lands in (2, 0) with its 4.
        EXPECT_EQ(target.states[0]._N_POP, arrange ? 13 : 10);
        EXPECT_EQ(target.layerSource[0], 2);  // the second source of the list
        // An arranged launch resets sourceNumber to 0; a plain launch leaves the 7 untouched.
        EXPECT_EQ(target.sourceNumber, arrange ? 0 : 7);
        EXPECT_EQ(grid.at(2, 0)->states[0]._N_POP, 4);
        EXPECT_EQ(io.populations.at(1).dbIndex, target.dbIndex);
    }
}

// taken is the number of individuals expected to move from layer 0 into layer 1 at the source's
// expansion time.
struct OtherLayerCase {
    const char* name;
    int layerZeroBefore;
    int layerOneBefore;
    int initialSize;
    int taken;
    const char* logLine;
};

class LaunchFromOtherLayerTest : public LaunchTest,
                                 public ::testing::WithParamInterface<OtherLayerCase> {};

TEST_P(LaunchFromOtherLayerTest, MovesIndividualsFromLayerZeroAndRecordsIt) {
    const OtherLayerCase& c = GetParam();
    build(2);
    // Position (12.5, 22.5) falls in row 0, column 2, a land cell.
    cell& target = *grid.at(0, 2);
    target.states[0]._N_POP = c.layerZeroBefore;
    target.states[1]._N_POP = c.layerOneBefore;
    io.populations.replaceSources({makeSource("B", c.initialSize, 12.5f, 22.5f, 1, 4)});

    // Launch_Source_from_other_pop moves the smaller of initialSize and the layer-0 count into
    // layer 1. For 80 in layer 0 and size 50, it takes 50, leaving 30 in layer 0 and 5 + 50 = 55
    // in layer 1.
    ASSERT_EQ(io.Launch_Source_from_other_pop(grid, settings), 1) << log();
    EXPECT_TRUE(hasLine(log(), c.logLine)) << log();
    EXPECT_EQ(target.states[0]._N_POP, c.layerZeroBefore - c.taken);
    EXPECT_EQ(target.states[1]._N_POP, c.layerOneBefore + c.taken);
    // getN and the migration history are written at generation 4, the source's expansion time, and
    // the earlier generation 3 stays 0.
    EXPECT_EQ(target.getN(4, 0), c.layerZeroBefore - c.taken);
    EXPECT_EQ(target.getN(4, 1), c.layerOneBefore + c.taken);
    EXPECT_EQ(target.history->get_migrBetweenDemes(0, 1, 4), c.taken);
    EXPECT_EQ(target.getN(3, 1), 0);  // only generation 4 is written
    // Unlike a direct launch, a source taken from layer 0 leaves layerSource of layer 1 at 0.
    EXPECT_EQ(target.layerSource[1], 0);
    EXPECT_EQ(io.populations.at(0).dbIndex, target.dbIndex);
    EXPECT_EQ(io.populations.launchPosition(), 1);
}

// With 30 in layer 0 and size 50, all 30 move. With 0 in layer 0, nothing moves, yet the call
// still returns 1 and logs that the source can't be generated.
INSTANTIATE_TEST_SUITE_P(
    Takes, LaunchFromOtherLayerTest,
    ::testing::Values(
        OtherLayerCase{"AllWhenFewerThanItsSize", 30, 0, 50, 30,
                       "New source B is generated from 30 individuals from layer 0 at time 4 "
                       "(Ancestral density before: 30, after: 0 )"},
        OtherLayerCase{"ItsSizeAddedToLayerOne", 80, 5, 50, 50,
                       "New source B is generated from 50 individuals from layer 0 at time 4 "
                       "(Ancestral density before: 80, after: 30 )"},
        OtherLayerCase{"NothingWhenLayerZeroIsEmpty", 0, 0, 50, 0,
                       "New source B can't be generated because the number of individuals from "
                       "layer 0 is equal to 0 at time 4 (Ancestral density before: 0, after: 0 "
                       ")"}),
    [](const auto& testCase) { return std::string(testCase.param.name); });

TEST_F(LaunchTest, LaterSourceOutsideTheWorldIsSkipped) {
    build(2);
    // x 30 lies far east of 14, so the cell search fails before any individuals are moved.
    io.populations.replaceSources({makeSource("Far", 5, 30.0f, 22.5f, 1, 4)});
    EXPECT_EQ(io.Launch_Source_from_other_pop(grid, settings), 0);
    EXPECT_TRUE(hasLine(log(),
                        " ERROR: {ImportExportUtils::readGeoPopDensity(...)} [the population "
                        "'Far' is out of World coordinates!]"));
    // The position advances past the skipped source, so the next launch gets the following source.
    EXPECT_EQ(io.populations.launchPosition(), 1);
    EXPECT_EQ(occupiedCells(1), 0);
}

TEST_F(LaunchTest, SourcesWithoutALayerSlotAreRefused) {
    build(1);
    // Neg has layer -1. Later is in layer 1 of a one-layer world. OneLayer is in layer 0 but is
    // launched from the other layer. Each is consumed by one launch and refused with the
    // deme-number error.
    io.populations.replaceSources({makeSource("Neg", 5, 11.5f, 21.5f, -1),
                                   makeSource("Later", 5, 11.5f, 21.5f, 1, 4),
                                   makeSource("OneLayer", 5, 11.5f, 21.5f, 0, 4)});
    EXPECT_EQ(io.Launch_Source(grid, settings, false), 0);
    EXPECT_TRUE(hasLine(log(), "****ERROR: Population Neg has a wrong deme number!"));
    EXPECT_EQ(io.Launch_Source_from_other_pop(grid, settings), 0);
    EXPECT_TRUE(hasLine(log(), "****ERROR: Population Later has a wrong deme number!"));
    // Taking from the other layer needs a second layer.
    EXPECT_EQ(io.Launch_Source_from_other_pop(grid, settings), 0);
    EXPECT_TRUE(hasLine(log(), "****ERROR: Population OneLayer has a wrong deme number!"));
    EXPECT_EQ(occupiedCells(0), 0);
    // Every source has been launched: a further launch is a caller's bug.
    EXPECT_THROW(io.Launch_Source(grid, settings, false), TException);
}

// ---------------------------------------------------------------------------
// The position check before the first generation

struct PositionCase {
    // row and column may lie outside the grid, for example -2 or 11, because the check reports
    // where a point off the world would fall.
    const char* name;
    float x;
    float y;
    int expansionTime;
    bool problem;
    bool outside;
    long long row;
    long long column;
    const char* part;  // of the warning
};

// Builds on LaunchTest so the check and a real launch can be compared on the same world.
class SourcePositionTest : public LaunchTest, public ::testing::WithParamInterface<PositionCase> {};

// The check finds exactly the sources whose launch would find no cell, says
// where each falls (also beyond the grid) and reports nothing itself.
TEST_P(SourcePositionTest, FindsTheSourcesOffLand) {
    const PositionCase& c = GetParam();
    build(1);
    PopulationSource source = makeSource("P", 25, c.x, c.y, 0, c.expansionTime);
    // The record and line numbers are set by hand because they appear in the warning text.
    source.recordNumber = 2;
    source.lineNumber = 4;
    // Good comes first and is on land, so any problem found must carry index 1, the source under
    // test.
    io.populations.replaceSources({makeSource("Good", 5, 11.5f, 21.5f), source});
    const std::vector<SourcePositionProblem> problems =
        findSourcePositionProblems(io.populations, grid, settings.worldGridHeader);
    // The check only returns problems. Writing them is left to its caller, so the log stays empty.
    EXPECT_EQ(log(), "");
    ASSERT_EQ(problems.size(), c.problem ? 1u : 0u);
    if (!c.problem) return;
    const SourcePositionProblem& p = problems[0];
    EXPECT_EQ(p.index, 1);
    EXPECT_EQ(p.outsideWorld, c.outside);
    // startsTheRun is true exactly when the source's expansion time is 0.
    EXPECT_EQ(p.startsTheRun, c.expansionTime == 0);
    EXPECT_EQ(p.row, c.row);
    EXPECT_EQ(p.column, c.column);
    EXPECT_TRUE(contains(p.message,
                         "WARNING: the population source 'P' (record 2, line 4 of "
                         "the population file ''"))
        << p.message;
    EXPECT_TRUE(contains(p.message, c.part)) << p.message;
    // The launch agrees with the check.
    io.populations.resetLaunchPosition();
    int index = 0;
    ASSERT_TRUE(io.populations.takeNextLaunch(index));
    EXPECT_EQ(io.Launch_Source(grid, settings, false), 0);
}

// West: column floor(8.5 - 10) = floor(-1.5) = -2, row 1. North: row floor(23 - 23.5) = -1.
// Swapped: (21.5, 11.5) gives column 11 and row floor(23 - 11.5) = 11, while the swapped point
// (11.5, 21.5) is row 1, column 1, which is land.
INSTANTIATE_TEST_SUITE_P(
    Positions, SourcePositionTest,
    ::testing::Values(
        PositionCase{"OnLand", 10.0f, 20.0f, 0, false, false, 0, 0, ""},
        PositionCase{"OnTheUpperRightCorner", 14.0f, 23.0f, 0, false, false, 0, 0, ""},
        PositionCase{"OnWater", 12.5f, 21.5f, 0, true, false, 1, 2,
                     "falls in row 1, column 2, which is not land; it will not be launched. "
                     "Move it onto a land cell."},
        PositionCase{"WestOfTheWorld", 8.5f, 21.5f, 0, true, true, 1, -2,
                     "lies outside the world (x 10 to 14, y 20 to 23): it would fall in row 1, "
                     "column -2 of a grid of 3 rows and 4 columns"},
        PositionCase{"LaterSourceNorthOfTheWorld", 11.5f, 23.5f, 4, true, true, -1, 1,
                     "it would fall in row -1, column 1"},
        // x and y given the other way round: the swapped point is land.
        PositionCase{"Swapped", 21.5f, 11.5f, 0, true, true, 11, 11,
                     "With latitude and longitude swapped it would stand on the land cell at "
                     "row 1, column 1"}),
    [](const auto& testCase) { return std::string(testCase.param.name); });

TEST_F(LaunchTest, RunFailsOnlyWhenNoStartingSourceCanBeLaunched) {
    build(2);
    // Refills the list and asks whether any source of generation 0 can be launched, given the
    // problems found for that same list.
    const auto check = [&](std::vector<PopulationSource> list) {
        io.populations.replaceSources(std::move(list));
        return noStartingSourceCanBeLaunched(
            io.populations,
            findSourcePositionProblems(io.populations, grid, settings.worldGridHeader));
    };
    const PopulationSource land = makeSource("Land", 5, 11.5f, 21.5f);
    const PopulationSource sea = makeSource("Sea", 5, 12.5f, 21.5f);
    const PopulationSource later = makeSource("Later", 5, 11.5f, 21.5f, 1, 4);
    // Land alone, or Sea alongside Land, leaves a launchable starting source, so the run does not
    // fail. Sea alone does.
    EXPECT_FALSE(check({land}));
    EXPECT_FALSE(check({sea, land}));
    EXPECT_TRUE(check({sea}));
    // A later source takes its individuals from a layer nobody started.
    EXPECT_TRUE(check({sea, later}));
    // Without any source of generation 0 the check has nothing to say.
    EXPECT_FALSE(check({later}));

    io.populations.replaceSources({land, sea});
    // The summary is one header line with the dropped and total counts, then one indented line per
    // dropped source giving its cell and reason.
    const std::vector<std::string> summary = droppedSourcesSummary(
        io.populations, findSourcePositionProblems(io.populations, grid, settings.worldGridHeader));
    ASSERT_EQ(summary.size(), 2u);
    EXPECT_EQ(summary[0],
              "WARNING: 1 of the 2 population sources of the population file '' were not "
              "launched:");
    EXPECT_EQ(summary[1], "  'Sea': row 1, column 2 is not land");
}

TEST_F(PopulationTest, RecordsKnowTheLineOfTheirName) {
    readSettings(1);
    ASSERT_EQ(readText("\n2\n\nA 10 1 2\n 0 0 0 0 0 0\n   B 10 1 2 0 0 0 0 0 0\n"), 2);
    EXPECT_EQ(sources.at(0).lineNumber, 4);
    EXPECT_EQ(sources.at(1).lineNumber, 6);
}

// ---------------------------------------------------------------------------
// Reading at the start of a simulation

TEST_F(PopulationTest, WorldReadsThePopulationFileAndCountsItsSources) {
    World world;
    const std::string path = kFixtures + "three_sources.txt";
    // The world reads its own settings, and PopDensityFile names the population file to read.
    world.Settings.readParameters(
        dir.write("world.txt",
                  "DoublePopulationMode=1\nEndTime=10\nTauValue=50\nPopDensityFile=" + path + "\n")
            .c_str(),
        0, nullptr, 0);
    // Returns 1 on success and stores the count in the settings as well as in the world's list.
    EXPECT_EQ(world.ReadInitialDensityDataset_Multideme(), 1);
    EXPECT_EQ(world.Settings.numberOfPopulationSources, 3);
    EXPECT_EQ(world.io.populations.count(), 3);

    // A failed read leaves nothing to launch.
    world.Settings["TauValue"] = "10";
    EXPECT_EQ(world.ReadInitialDensityDataset_Multideme(), 0);
    EXPECT_EQ(world.Settings.numberOfPopulationSources, 0);
    EXPECT_TRUE(hasLine(log(),
                        "****ERROR: Duration of the bottleneck is too long compared to the tau "
                        "value for source Beta"));
}

}  // namespace
