// RandomDraws through the built program: a fast run repeats byte for byte
// from its seed (given, or taken from the clocks and read back from the log),
// differs from the specified run, and says its method and seed on the console
// and in the log; --check names the method.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "support/test_support.h"

namespace {

namespace fs = std::filesystem;
using test_support::RunResult;
using test_support::ScratchDir;

const std::string kTinyRun = std::string(VASTRID2_FIXTURES) + "/e2e/tiny_model1";
const std::string kGeneticRun = std::string(VASTRID2_FIXTURES) + "/e2e/genetic/input";

bool contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

struct Outputs {
    RunResult run;
    std::string finalDensities;
    std::string arrivalMap;
    std::string log;  // without the clock seed's and the provenance's lines
};

// The tiny world under model 3, with the settings lines given appended, and
// without its RandomSeed=7 unless keepSeed.
Outputs runTinyModelThree(const std::string& extraLines, bool keepSeed = true) {
    ScratchDir dir;
    fs::copy(kTinyRun, dir.path(), fs::copy_options::recursive);
    std::string settings = dir.read("settings.txt");
    if (!keepSeed) settings.erase(settings.find("RandomSeed=7\n"), 13);
    dir.write("settings.txt", settings +
                                  "ChosenDemographicModel=3\nFinalDensityMapFile=final.asc\n"
                                  "ArrivalMapFile=arrival.asc\n" +
                                  extraLines);
    Outputs out;
    out.run = test_support::runProgram(dir.path(), {"settings.txt"});
    out.finalDensities = dir.read("final.asc");
    out.arrivalMap = dir.read("arrival.asc");
    std::vector<std::string> lines = test_support::splitLines(dir.read("vastrid2.log"));
    for (const std::string& line : test_support::withoutProvenance(lines)) {
        if (line.rfind("Random generator initialized", 0) != 0) out.log += line + "\n";
    }
    return out;
}

void expectSameOutputs(const Outputs& a, const Outputs& b) {
    EXPECT_EQ(a.finalDensities, b.finalDensities);
    EXPECT_EQ(a.arrivalMap, b.arrivalMap);
    EXPECT_EQ(a.log, b.log);
}

TEST(RandomDrawsRunTest, FastRunRepeatsFromItsSeedAndDiffersFromTheSpecifiedRun) {
    const Outputs specified = runTinyModelThree("RandomDraws=specified\n");
    const Outputs fast = runTinyModelThree("RandomDraws=fast\n");
    const Outputs again = runTinyModelThree("RandomDraws=fast\n");
    for (const Outputs* o : {&specified, &fast, &again}) {
        ASSERT_EQ(o->run.exitStatus, 0) << o->run.console;
    }
    expectSameOutputs(fast, again);
    EXPECT_NE(fast.finalDensities, specified.finalDensities);
    // RandomSeed=7 of the tiny run seeds the fast stream with 7.
    const std::string line = "Random draws: fast (xoshiro256++), seed=7 (from RandomSeed)\n";
    EXPECT_TRUE(contains(fast.run.console, line)) << fast.run.console;
    EXPECT_TRUE(contains(fast.log, line)) << fast.log;
    // The specified draws add no line: earlier logs stay as they were.
    EXPECT_FALSE(contains(specified.log, "Random draws")) << specified.log;
}

// Without RandomSeed the clocks give the seed; the logged value, given back
// as RandomSeed, repeats the run.
TEST(RandomDrawsRunTest, ClockSeedOfAFastRunGivenBackRepeatsIt) {
    const Outputs clock = runTinyModelThree("RandomDraws=fast\n", false);
    ASSERT_EQ(clock.run.exitStatus, 0) << clock.run.console;
    const std::string prefix = "Random draws: fast (xoshiro256++), seed=";
    const size_t at = clock.run.console.find(prefix);
    ASSERT_NE(at, std::string::npos) << clock.run.console;
    const size_t from = at + prefix.size();
    const std::string seed = clock.run.console.substr(from, clock.run.console.find(' ', from) - from);
    EXPECT_TRUE(contains(clock.run.console, " (from the clocks)")) << clock.run.console;
    const Outputs repeated =
        runTinyModelThree("RandomDraws=fast\nRandomSeed=" + seed + "\n", false);
    ASSERT_EQ(repeated.run.exitStatus, 0) << repeated.run.console;
    EXPECT_EQ(repeated.finalDensities, clock.finalDensities);
    EXPECT_EQ(repeated.arrivalMap, clock.arrivalMap);
    EXPECT_TRUE(contains(repeated.run.console, prefix + seed + " (from RandomSeed)"))
        << repeated.run.console;
}

TEST(RandomDrawsRunTest, CheckReportNamesTheMethod) {
    const struct {
        const char* lines;
        const char* reportLine;
    } kCases[] = {{"", "  random draws: specified (the classic stream)\n"},
                  {"RandomDraws=fast\n", "  random draws: fast (xoshiro256++), seed=7\n"}};
    for (const auto& c : kCases) {
        ScratchDir dir;
        fs::copy(kTinyRun, dir.path(), fs::copy_options::recursive);
        dir.write("settings.txt", dir.read("settings.txt") + c.lines);
        const RunResult run = test_support::runProgram(dir.path(), {"--check", "settings.txt"});
        EXPECT_EQ(run.exitStatus, 0) << run.console;
        EXPECT_TRUE(contains(run.console, c.reportLine)) << run.console;
        EXPECT_TRUE(contains(dir.read("vastrid2.log"), c.reportLine));
    }
}

// A whole fast run (model 3, then genealogies, mutations and every genetic
// output) gives the same files on 32- and 64-bit builds: their hash is
// recorded. It changes, on purpose, only when a fast sampler, the order of
// the fast draws or the format of an output changes (last: model 3's
// emigrants' parts drawn from the eight lane streams of its populations, and
// the mutation pass drawing one count per locus of a chromosome without
// recombination, split over the branches by length); then record the new
// value from a 64-bit build and check that the 32-bit build gives it too.
TEST(RandomDrawsRunTest, FastGeneticRunGivesTheRecordedOutputsOnEveryBuild) {
    ScratchDir dir;
    fs::copy(kGeneticRun, dir.path(), fs::copy_options::recursive);
    std::string settings = dir.read("run1.txt");
    const std::string modelOne = "ChosenDemographicModel=1\n";
    ASSERT_NE(settings.find(modelOne), std::string::npos);
    settings.replace(settings.find(modelOne), modelOne.size(),
                     "ChosenDemographicModel=3\nRandomDraws=fast\n");
    dir.write("run1.txt", settings);
    const RunResult run = test_support::runProgram(dir.path(), {"run1.txt"});
    ASSERT_EQ(run.exitStatus, 0) << run.console;

    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir.path() + "/samples/GeneticsOutput")) {
        names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    ASSERT_GE(names.size(), 5u);
    uint64_t hash = 14695981039346656037ull;  // FNV-1a over names and contents
    for (const std::string& name : names) {
        for (const char c : name + "\n" + dir.read("samples/GeneticsOutput/" + name)) {
            hash = (hash ^ static_cast<unsigned char>(c)) * 1099511628211ull;
        }
    }
    EXPECT_EQ(hash, 5440723686302116590ull) << names.size() << " files";
}

// A fast run draws each chromosome of each simulation from a stream of its own:
// changing the first chromosome (ten times its mutation rate, so that its
// mutation pass draws more) leaves the second chromosome's files as they were.
TEST(RandomDrawsRunTest, FastChromosomeDrawsDoNotDependOnTheChromosomesBeforeIt) {
    auto run = [](const std::string& firstBlock) {
        ScratchDir dir;
        fs::copy(kGeneticRun, dir.path(), fs::copy_options::recursive);
        std::string settings = dir.read("run1.txt");
        dir.write("run1.txt", settings + "RandomDraws=fast\n");
        std::string genetics = dir.read("dna_microsat.par");
        const std::string block = "DNA 12 0 0.002 0.7";
        EXPECT_NE(genetics.find(block), std::string::npos);
        genetics.replace(genetics.find(block), block.size(), firstBlock);
        dir.write("dna_microsat.par", genetics);
        const RunResult result = test_support::runProgram(dir.path(), {"run1.txt"});
        EXPECT_EQ(result.exitStatus, 0) << result.console;
        std::vector<std::string> files;
        for (const char* name : {"sim1_chrom1", "sim2_chrom1", "sim1_chrom2", "sim2_chrom2"}) {
            files.push_back(
                dir.read(std::string("samples/GeneticsOutput/run1_pop_") + name + ".pau"));
        }
        return files;
    };
    const std::vector<std::string> plain = run("DNA 12 0 0.002 0.7");
    const std::vector<std::string> changed = run("DNA 12 0 0.02 0.7");
    EXPECT_NE(plain[0], changed[0]);
    EXPECT_NE(plain[1], changed[1]);
    EXPECT_FALSE(plain[2].empty());
    EXPECT_EQ(plain[2], changed[2]);
    EXPECT_EQ(plain[3], changed[3]);
}

}  // namespace
