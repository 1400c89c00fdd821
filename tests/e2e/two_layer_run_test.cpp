// Two-layer demographic runs through the built program: settings file in,
// end-of-run report and arrival-time file out.

#include <gtest/gtest.h>

#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include "support/test_support.h"

namespace {

namespace fs = std::filesystem;
using test_support::RunResult;
using test_support::ScratchDir;
using test_support::splitLines;

// Fixture folder copied whole into each scratch folder, so every run writes its outputs there and
// leaves the fixture untouched.
const std::string kTwoLayerRun = std::string(VASTRID2_FIXTURES) + "/e2e/two_layers";
const char* const kSuccessLine = "ALL SIMULATIONS AND PROGRAMS SUCCESSFULLY TERMINATED!";

// The copy is recursive so subfolders come along, and overwrite_existing lets it land on files
// already in the scratch folder instead of failing.
void copyFolder(const std::string& from, const ScratchDir& to) {
    fs::copy(from, to.path(), fs::copy_options::recursive | fs::copy_options::overwrite_existing);
}

bool contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

// The log lines of the end-of-run report.
std::vector<std::string> reportLines(const std::string& log) {
    // Keeps the matching lines in log order, so the comparison with a case's report is also a
    // check of their order; any other log line starting with "Mean " would be picked up as well.
    std::vector<std::string> report;
    for (const std::string& line : splitLines(log)) {
        if (line.rfind("Date of ", 0) == 0 || line.rfind("Mean ", 0) == 0 ||
            line.rfind("Land cells never reached", 0) == 0) {
            report.push_back(line);
        }
    }
    return report;
}

// One demographic model's run and the outputs expected of it.
struct TwoLayerRunCase {
    const char* name;
    const char* model;  // ChosenDemographicModel of the settings file
    // The whole expected text of arrival_output.txt; -1 marks a cell never reached.
    const char* arrivals;
    // The lines reportLines should return, in order.
    std::vector<std::string> report;
};

// Used by googletest when it prints a parameter in a message, so a failure shows the case's name.
void PrintTo(const TwoLayerRunCase& c, std::ostream* out) { *out << c.name; }

class TwoLayerRunTest : public ::testing::TestWithParam<TwoLayerRunCase> {};

// The run of tests/fixtures/e2e/two_layers, whose expected outputs come from
// reference_two_layers.py, an independent implementation in Python.
TEST_P(TwoLayerRunTest, MatchesTheIndependentReference) {
    const TwoLayerRunCase& c = GetParam();
    ScratchDir dir;
    copyFolder(kTwoLayerRun, dir);
    // Reads the settings from the fixture rather than the copy, then adds the model line at the
    // end.
    dir.write("settings.txt", test_support::readFile(kTwoLayerRun + "/settings.txt") +
                                  "ChosenDemographicModel=" + c.model + "\n");
    const RunResult run = test_support::runProgram(dir.path(), {"settings.txt"});
    EXPECT_EQ(run.exitStatus, 0) << run.console;
    EXPECT_TRUE(contains(run.console, kSuccessLine)) << run.console;
    // Compares the arrival file byte for byte, so spacing and the final newline count too.
    EXPECT_EQ(dir.read("arrival_output.txt"), c.arrivals);
    const std::string log = dir.read("vastrid2.log");
    EXPECT_EQ(reportLines(log), c.report) << log;
    // Both models must found source Second in the same way: 20 individuals leave layer 0 at time
    // 4, which takes its density from 29 to 9.
    EXPECT_TRUE(contains(log,
                         "New source Second is generated from 20 individuals from layer 0 at time "
                         "4 (Ancestral density before: 29, after: 9 )\n"))
        << log;
}

// The name lambda gives each instance its case name in place of an index.
INSTANTIATE_TEST_SUITE_P(
    Models, TwoLayerRunTest,
    ::testing::Values(
        TwoLayerRunCase{
            "Model4RunsModel21",
            "4",
            "TIMES OF ARRIVAL\nSource : 0\nSourceP2 : 4\nBarren : -1\nBarrenP2 : 6\n"
            "FarCorner : 18\nFarCornerP2 : 14\n",
            {"Date of entire colonization, layer 0 : 18",
             "Land cells never reached, layer 0 : 2 of 26",
             "Date of edge colonization, layer 0 : 1", "Mean number of migrants, layer 0 : 22.0769",
             "Date of entire colonization, layer 1 : 14",
             "Land cells never reached, layer 1 : 0 of 26",
             "Date of edge colonization, layer 1 : 4", "Mean number of migrants, layer 1 : 74.1154",
             "Mean number of migrants interdeme : 41.3846", "Mean cohabitation time : 14.8462"}},
        TwoLayerRunCase{
            "Model5RunsModel22",
            "5",
            "TIMES OF ARRIVAL\nSource : 0\nSourceP2 : 4\nBarren : -1\nBarrenP2 : 6\n"
            "FarCorner : 19\nFarCornerP2 : 15\n",
            {"Date of entire colonization, layer 0 : 19",
             "Land cells never reached, layer 0 : 2 of 26",
             "Date of edge colonization, layer 0 : 1", "Mean number of migrants, layer 0 : 7.96154",
             "Date of entire colonization, layer 1 : 15",
             "Land cells never reached, layer 1 : 0 of 26",
             "Date of edge colonization, layer 1 : 4", "Mean number of migrants, layer 1 : 55.9231",
             "Mean number of migrants interdeme : 18.4615", "Mean cohabitation time : 14.5385"}}),
    [](const auto& testCase) { return std::string(testCase.param.name); });

// The bundled two-layer example, run from its own folder.
TEST(TwoLayerExampleTest, BundledTwoLayerExampleRuns) {
    ScratchDir dir;
    copyFolder(std::string(VASTRID2_SOURCE_DIR) + "/examples/two_layers", dir);
    const RunResult run = test_support::runProgram(dir.path(), {"settings.txt"});
    EXPECT_EQ(run.exitStatus, 0) << run.console;
    EXPECT_TRUE(contains(run.console, kSuccessLine)) << run.console;
    const std::string log = dir.read("vastrid2.log");
    // Only the start of the founding line is checked, since the example's counts are not pinned
    // here.
    EXPECT_TRUE(contains(log, "New source Farmers is generated from ")) << log;
    ASSERT_EQ(reportLines(log).size(), 10u) << log;  // four lines per layer, two for both layers
    ASSERT_TRUE(dir.exists("arrival_cells_output.txt"));
    const std::vector<std::string> lines = splitLines(dir.read("arrival_cells_output.txt"));
    // At least one line besides the header, so the loop below has arrival lines to check.
    ASSERT_GT(lines.size(), 1u);
    // Starts at 1 to skip the header line, which has no arrival time.
    for (size_t i = 1; i < lines.size(); ++i) {
        EXPECT_FALSE(contains(lines[i], " : -1")) << "never reached: " << lines[i];
    }
}

}  // namespace
