// A history beyond its memory limit goes to disk and is read back exactly:
// with a tiny HistoryMemoryLimit every output byte is the one of the run
// without it (one and two layers, models 1 and 3, both draw methods), the
// folder keeps no file, and a limit that cannot even hold the staging ring is
// refused before the first generation, by the run and by --check.

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "e2e/external_tools.h"
#include "support/test_support.h"

namespace {

namespace fs = std::filesystem;
using test_support::RunResult;
using test_support::ScratchDir;

const std::string kExamples = std::string(VASTRID2_SOURCE_DIR) + "/examples/";
const std::string kSpillLine = "INFO: the demographic history ";

bool contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

struct RunOutputs {
    RunResult result;
    std::map<std::string, std::string> files;  // every output but the log, by relative name
    std::string log;                           // without provenance, seed and spill lines
    bool spilled = false;
    bool spillFolderEmpty = true;
};

RunOutputs runExample(const std::string& example, const std::string& extraLines) {
    ScratchDir dir;
    fs::copy(kExamples + example, dir.path(), fs::copy_options::recursive);
    fs::create_directory(dir.file("spill"));
    dir.write("settings.txt", dir.read("settings.txt") + extraLines);
    RunOutputs run;
    run.result = test_support::runProgram(dir.path(), {"settings.txt"});
    for (const auto& entry : fs::recursive_directory_iterator(dir.path())) {
        if (!entry.is_regular_file()) continue;
        const std::string name = fs::relative(entry.path(), dir.path()).string();
        if (name == "vastrid2.log" || name == "settings.txt") continue;
        run.files[name] = test_support::readFile(entry.path().string());
    }
    for (const std::string& line :
         test_support::withoutProvenance(test_support::splitLines(dir.read("vastrid2.log")))) {
        if (line.rfind(kSpillLine, 0) == 0) {
            run.spilled = true;
            continue;
        }
        if (line.rfind("Random generator initialized", 0) == 0) continue;
        if (contains(line, "HistoryMemoryLimit") || contains(line, "HistoryFolder")) continue;
        run.log += line + "\n";
    }
    run.spillFolderEmpty = fs::is_empty(dir.file("spill"));
    return run;
}

struct SpillCase {
    const char* name;
    const char* example;
    const char* lines;  // model, draws
    const char* limit;  // GiB, just above what the run keeps in memory whatever it spills
};

class HistorySpillTest : public ::testing::TestWithParam<SpillCase> {};

TEST_P(HistorySpillTest, EveryOutputIsTheSameAsWithoutALimit) {
    const SpillCase& c = GetParam();
    const RunOutputs plain = runExample(c.example, c.lines);
    const RunOutputs spilled =
        runExample(c.example, std::string(c.lines) + "HistoryMemoryLimit=" + c.limit +
                                  "\nHistoryFolder=spill\n");
    ASSERT_EQ(plain.result.exitStatus, 0) << plain.result.console;
    ASSERT_EQ(spilled.result.exitStatus, 0) << spilled.result.console;
    EXPECT_FALSE(plain.spilled);
    EXPECT_TRUE(spilled.spilled) << "the limit did not make the history spill";
    EXPECT_TRUE(spilled.spillFolderEmpty);
    EXPECT_EQ(plain.log, spilled.log);
    ASSERT_EQ(plain.files.size(), spilled.files.size());
    for (const auto& file : plain.files) {
        const auto other = spilled.files.find(file.first);
        ASSERT_NE(other, spilled.files.end()) << file.first;
        EXPECT_TRUE(file.second == other->second) << file.first << " differs";
    }
}

INSTANTIATE_TEST_SUITE_P(
    ModelsLayersAndDraws, HistorySpillTest,
    ::testing::Values(
        SpillCase{"Model1Specified", "small", "", "0.0025"},
        SpillCase{"Model1Fast", "small", "RandomDraws=fast\n", "0.0025"},
        SpillCase{"Model3Specified", "small", "ChosenDemographicModel=3\nEndTime=200\n", "0.0025"},
        SpillCase{"Model3Fast", "small",
                  "ChosenDemographicModel=3\nEndTime=200\nRandomDraws=fast\n", "0.0025"},
        SpillCase{"TwoLayersSpecified", "two_layers", "", "0.0016"},
        SpillCase{"TwoLayersFast", "two_layers", "RandomDraws=fast\n", "0.0016"}),
    [](const ::testing::TestParamInfo<SpillCase>& param) { return std::string(param.param.name); });

TEST(HistorySpillLimitTest, ALimitBelowTheStagingRingIsRefusedBeforeTheFirstGeneration) {
    for (const bool check : {false, true}) {
        ScratchDir dir;
        fs::copy(kExamples + "small", dir.path(), fs::copy_options::recursive);
        dir.write("settings.txt", dir.read("settings.txt") + "HistoryMemoryLimit=0.001\n");
        const RunResult result = test_support::runProgram(
            dir.path(), check ? std::vector<std::string>{"--check", "settings.txt"}
                              : std::vector<std::string>{"settings.txt"});
        // --check answers 0 or 1; a run reports memory it cannot have with 2.
        EXPECT_EQ(result.exitStatus, check ? 1 : 2) << result.console;
        for (const std::string& part :
             {std::string("stay in memory"),
              std::string("above its memory limit of 1.02 MiB (HistoryMemoryLimit=0.001 in the "
                          "settings file 'settings.txt')"),
              std::string("raise HistoryMemoryLimit")}) {
            EXPECT_TRUE(contains(result.console, part)) << part << "\n" << result.console;
        }
        EXPECT_FALSE(contains(result.console, "Simulating demography")) << result.console;
    }
}

// Under `ulimit -v` the spilled part is mapped and counts towards the limit:
// a history beyond it is refused before the first generation, naming that
// limit rather than the machine's memory.
TEST(HistorySpillLimitTest, AnAddressSpaceLimitIsNamedAsTheLimit) {
    // The sanitizer reserves its shadow memory at start, which no address-space cap allows.
    if (e2e_tools::kSanitizedBuild) GTEST_SKIP() << "an address-space limit stops a sanitized build";
    ScratchDir dir;
    fs::copy(kExamples + "small", dir.path(), fs::copy_options::recursive);
    // 1386 land cells x 2,000,001 generations: 1.7 GB of row headers.
    dir.write("settings.txt", dir.read("settings.txt") + "EndTime=2000000\n");
    const std::string command = "cd '" + dir.path() + "' && ulimit -v 1000000 && '" +
                                VASTRID2_BINARY + "' settings.txt > console.txt 2>&1 < /dev/null";
    const int status = std::system(("/bin/bash -c \"" + command + "\"").c_str());
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 2);
    const std::string console = dir.read("console.txt");
    EXPECT_TRUE(contains(console, "the address-space limit (ulimit -v) of 976.56 MiB leaves"))
        << console;
    EXPECT_TRUE(contains(console, "raise or lift the address-space limit")) << console;
    EXPECT_FALSE(contains(console, "this machine has")) << console;
    EXPECT_FALSE(contains(console, "Simulating demography")) << console;
}

}  // namespace
