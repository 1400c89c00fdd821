// Threads through the built program: the chromosomes of a fast genetic run
// built on several threads give the same files, byte for byte, as on one
// (every output on, data types mixed, a recombining chromosome, genealogies
// left unfinished, one and two layers); under the specified draws the key
// changes nothing but a warning.

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "support/test_support.h"

namespace {

namespace fs = std::filesystem;
using test_support::RunResult;
using test_support::ScratchDir;

const std::string kOneLayer = std::string(VASTRID2_FIXTURES) + "/e2e/genetic/input";
const std::string kTwoLayers = std::string(VASTRID2_FIXTURES) + "/e2e/two_layers_genetic";

// Six chromosomes of every data type, one recombining, one of two blocks.
const char* const kMixedChromosomes =
    "6\n"
    "#chromosome 1: DNA\n1\nDNA 12 0 0.002 0.7\n"
    "#chromosome 2: recombining microsatellites\n1\nMICROSAT 4 0.01 0.001 0 0\n"
    "#chromosome 3: SNP\n1\nSNP 3 0 0.0\n"
    "#chromosome 4: recombining DNA\n1\nDNA 6 0.02 0.003 0.5\n"
    "#chromosome 5: two blocks\n2\nDNA 4 0 0.001 0.6\nMICROSAT 2 0 0.002 0 0\n"
    "#chromosome 6: SNP\n1\nSNP 2 0 0.0\n";

struct RunOutputs {
    RunResult result;
    std::map<std::string, std::string> files;  // every file the run leaves but its settings
    std::string log;  // log and console, without provenance, the clock's seed and Threads lines
    std::string warnings;     // console lines naming Threads
    std::string logWarnings;  // log lines naming Threads
};

bool contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

// Lines of text but the clock's seed and those naming the thread count.
std::string comparable(const std::vector<std::string>& lines, std::string* threadLines) {
    std::string kept;
    for (const std::string& line : lines) {
        if (line.rfind("Random generator initialized", 0) == 0) continue;
        if (contains(line, "Threads=")) {
            if (threadLines != nullptr) *threadLines += line + "\n";
            continue;
        }
        kept += line + "\n";
    }
    return kept;
}

struct ThreadCase {
    const char* name;
    const std::string* fixture;
    const char* settingsFile;
    // Replaced in the settings file, then appended to it.
    std::vector<std::pair<std::string, std::string>> replaced;
    const char* appended;
    bool mixedChromosomes;  // the genetic parameter file replaced by kMixedChromosomes
};

RunOutputs runCase(const ThreadCase& c, const std::string& threadsLine) {
    ScratchDir dir;
    fs::copy(*c.fixture, dir.path(), fs::copy_options::recursive);
    std::string settings = dir.read(c.settingsFile);
    for (const auto& [from, to] : c.replaced) {
        EXPECT_NE(settings.find(from), std::string::npos) << from;
        if (settings.find(from) != std::string::npos) {
            settings.replace(settings.find(from), from.size(), to);
        }
    }
    dir.write(c.settingsFile, settings + c.appended + threadsLine);
    if (c.mixedChromosomes) dir.write("dna_microsat.par", kMixedChromosomes);
    RunOutputs run;
    run.result = test_support::runProgram(dir.path(), {c.settingsFile});
    for (const auto& entry : fs::recursive_directory_iterator(dir.path())) {
        if (!entry.is_regular_file()) continue;
        const std::string name = fs::relative(entry.path(), dir.path()).string();
        if (name == c.settingsFile || name == "vastrid2.log") continue;
        run.files[name] = dir.read(name);
    }
    run.log = comparable(
        test_support::withoutProvenance(test_support::splitLines(dir.read("vastrid2.log"))),
        &run.logWarnings);
    const std::string console =
        comparable(test_support::splitLines(run.result.console), &run.warnings);
    run.log += "---- console ----\n" + console;
    return run;
}

void expectSameRuns(const RunOutputs& expected, const RunOutputs& actual, const std::string& what) {
    EXPECT_EQ(actual.result.exitStatus, expected.result.exitStatus) << what;
    EXPECT_EQ(actual.log, expected.log) << what;
    ASSERT_EQ(actual.files.size(), expected.files.size()) << what;
    for (const auto& [name, text] : expected.files) {
        const auto found = actual.files.find(name);
        ASSERT_NE(found, actual.files.end()) << what << ": no " << name;
        EXPECT_TRUE(found->second == text) << what << ": " << name << " differs";
    }
}

class ThreadsRunTest : public testing::TestWithParam<ThreadCase> {};

TEST_P(ThreadsRunTest, AnyNumberOfThreadsWritesWhatOneThreadWrites) {
    const ThreadCase& c = GetParam();
    const RunOutputs one = runCase(c, "Threads=1\n");
    ASSERT_EQ(one.result.exitStatus, 0) << one.result.console;
    // The case covers what it claims: unfinished genealogies and a recombining chromosome.
    EXPECT_TRUE(contains(one.log, "genealogy not completed")) << one.log;
    EXPECT_TRUE(contains(one.log, "Recombination occuring")) << one.log;
    EXPECT_EQ(one.warnings + one.logWarnings, "");
    for (const char* threads : {"2", "3"}) {
        const RunOutputs many = runCase(c, std::string("Threads=") + threads + "\n");
        expectSameRuns(one, many, std::string("Threads=") + threads);
        EXPECT_EQ(many.warnings + many.logWarnings, "");
    }
}

INSTANTIATE_TEST_SUITE_P(
    FastGeneticRuns, ThreadsRunTest,
    testing::Values(ThreadCase{"OneLayerMixedDataTypes",
                               &kOneLayer,
                               "run1.txt",
                               {{"NumGeneticSimulations=2", "NumGeneticSimulations=3"},
                                {"MaxNumGenerations=100000", "MaxNumGenerations=30"}},
                               "RandomDraws=fast\nVcfFile=1\nSummaryStatisticsFile=1\n",
                               true},
                    ThreadCase{"TwoLayers",
                               &kTwoLayers,
                               "settings.txt",
                               {{"NexusFile=0", "NexusFile=1"},
                                {"MaxNumGenerations=100000", "MaxNumGenerations=200"}},
                               "RandomDraws=fast\nVcfFile=1\nSummaryStatisticsFile=1\n",
                               false}),
    [](const testing::TestParamInfo<ThreadCase>& caseInfo) {
        return std::string(caseInfo.param.name);
    });

// Chromosomes traced together: 1,100 SNP loci make three groups (512, 512 and
// 76), which two or three threads trace side by side, one thread tracing a
// later group while another traces the group it waits for.
TEST(ThreadsRunTest, GroupsOfChromosomesTracedTogetherGiveTheOutputsOfOneThread) {
    std::string par = "1100\n";
    for (int c = 1; c <= 1100; ++c) par += "#chromosome " + std::to_string(c) + "\n1\nSNP 1 0 0.0\n";
    auto run = [&](const char* threads) {
        ScratchDir dir;
        fs::copy(kOneLayer, dir.path(), fs::copy_options::recursive);
        std::string settings = dir.read("run1.txt");
        for (const char* key : {"NexusFile=1", "GenealogiesFile=1"}) {
            settings.replace(settings.find(key), std::string(key).size(),
                             std::string(key, std::string(key).size() - 1) + "0");
        }
        dir.write("run1.txt", settings + "RandomDraws=fast\nSummaryStatisticsFile=1\nVcfFile=1\n" +
                                  "Threads=" + threads + "\n");
        dir.write("dna_microsat.par", par);
        RunOutputs outputs;
        outputs.result = test_support::runProgram(dir.path(), {"run1.txt"});
        for (const auto& entry : fs::recursive_directory_iterator(dir.path())) {
            if (!entry.is_regular_file()) continue;
            const std::string name = fs::relative(entry.path(), dir.path()).string();
            if (name == "run1.txt" || name == "vastrid2.log") continue;
            outputs.files[name] = dir.read(name);
        }
        outputs.log = comparable(
            test_support::withoutProvenance(test_support::splitLines(dir.read("vastrid2.log"))),
            nullptr);
        return outputs;
    };
    const RunOutputs one = run("1");
    ASSERT_EQ(one.result.exitStatus, 0) << one.result.console;
    for (const char* threads : {"2", "3"}) {
        expectSameRuns(one, run(threads), std::string("Threads=") + threads);
    }
}

// The specified draws keep their one stream: the key only adds its warning.
TEST(ThreadsRunTest, SpecifiedDrawsWarnAndWriteWhatOneThreadWrites) {
    const ThreadCase c{"Specified", &kOneLayer, "run1.txt", {}, "", true};
    const RunOutputs without = runCase(c, "");
    const RunOutputs three = runCase(c, "Threads=3\n");
    ASSERT_EQ(without.result.exitStatus, 0) << without.result.console;
    expectSameRuns(without, three, "Threads=3 under specified draws");
    EXPECT_TRUE(contains(three.warnings,
                         "WARNING: Threads=3 in the settings file 'run1.txt' has "
                         "no effect under RandomDraws=specified"))
        << three.warnings;
    EXPECT_EQ(three.logWarnings, three.warnings);
}

}  // namespace
