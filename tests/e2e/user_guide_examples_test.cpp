// The user guide runs every bundled example and quotes its outputs. This test
// reads the guide, runs each example with the command the guide gives (in a
// copy of its folder), and checks that the files the guide lists are written
// and that the quoted excerpts are what the run produced.
//
// The guide marks what is checked with HTML comments just before a fenced block:
//   <!-- run: examples/X -->             the block holds "cd examples/X" and the
//                                        vastrid2 command line
//   <!-- writes: examples/X -->          one file per line, relative to the folder
//   <!-- output: examples/X FILE -->     an excerpt of FILE ("console": the console)
// Excerpt lines are compared with blanks and tabs collapsed to one blank and the
// ends trimmed. A line "..." stands for any number of lines; a line ending in
// "..." only gives the start of its line.

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "e2e/external_tools.h"
#include "support/test_support.h"

namespace {

using test_support::RunResult;
using test_support::ScratchDir;

constexpr const char* kSuccessLine = "ALL SIMULATIONS AND PROGRAMS SUCCESSFULLY TERMINATED!";
const std::vector<const char*> kBundledExamples = {"examples/small", "examples/two_layers",
                                                   "examples/europe_lgm", "examples/europe_15min"};

struct MarkedBlock {
    std::string kind;     // run, writes or output
    std::string example;  // examples/X
    std::string file;     // output blocks only
    std::vector<std::string> lines;
    int guideLine = 0;  // the marker's line in the guide, for the messages
};

std::string normalised(const std::string& line) {
    std::string out;
    bool blank = false;
    for (char c : line) {
        if (c == ' ' || c == '\t' || c == '\r') {
            blank = true;
            continue;
        }
        if (blank && !out.empty()) out += ' ';
        blank = false;
        out += c;
    }
    return out;
}

std::vector<std::string> words(const std::string& text) {
    std::istringstream in(text);
    std::vector<std::string> result;
    for (std::string word; in >> word;) result.push_back(word);
    return result;
}

// Every marked block of the guide, in its order.
std::vector<MarkedBlock> markedBlocks(const std::string& guide) {
    const std::vector<std::string> lines = test_support::splitLines(guide);
    std::vector<MarkedBlock> blocks;
    for (size_t i = 0; i < lines.size(); ++i) {
        const std::string& line = lines[i];
        if (line.rfind("<!-- ", 0) != 0 || line.find(" -->") == std::string::npos) continue;
        const std::vector<std::string> marker = words(line.substr(5, line.find(" -->") - 5));
        if (marker.size() < 2) continue;
        MarkedBlock block;
        block.kind = marker[0].substr(0, marker[0].size() - 1);  // without its ':'
        if (block.kind != "run" && block.kind != "writes" && block.kind != "output") continue;
        block.example = marker[1];
        if (marker.size() > 2) block.file = marker[2];
        block.guideLine = static_cast<int>(i) + 1;
        size_t at = i + 1;
        if (at >= lines.size() || lines[at].rfind("```", 0) != 0) {
            ADD_FAILURE() << "guide line " << block.guideLine
                          << ": no fenced block after the marker";
            continue;
        }
        for (++at; at < lines.size() && lines[at].rfind("```", 0) != 0; ++at) {
            block.lines.push_back(lines[at]);
        }
        blocks.push_back(block);
        i = at;
    }
    return blocks;
}

bool lineMatches(const std::string& quoted, const std::string& actual) {
    const std::string want = normalised(quoted);
    const std::string have = normalised(actual);
    const std::string ellipsis = "...";
    if (want.size() > ellipsis.size() &&
        want.compare(want.size() - ellipsis.size(), ellipsis.size(), ellipsis) == 0) {
        const std::string start = normalised(want.substr(0, want.size() - ellipsis.size()));
        return have.compare(0, start.size(), start) == 0;
    }
    return want == have;
}

// Empty when the excerpt is found in text; otherwise the first part not found.
std::string missingPartOf(const std::vector<std::string>& excerpt, const std::string& text) {
    const std::vector<std::string> actual = test_support::splitLines(text);
    std::vector<std::vector<std::string>> parts(1);
    for (const std::string& line : excerpt) {
        if (normalised(line) == "...") {
            parts.emplace_back();
        } else {
            parts.back().push_back(line);
        }
    }
    size_t from = 0;
    for (const std::vector<std::string>& part : parts) {
        if (part.empty()) continue;
        bool found = false;
        for (size_t start = from; start + part.size() <= actual.size() && !found; ++start) {
            size_t k = 0;
            while (k < part.size() && lineMatches(part[k], actual[start + k])) ++k;
            if (k == part.size()) {
                found = true;
                from = start + part.size();
            }
        }
        if (!found) {
            std::string shown;
            for (const std::string& line : part) shown += line + "\n";
            return shown;
        }
    }
    return "";
}

std::vector<MarkedBlock> blocksOf(const std::vector<MarkedBlock>& all, const std::string& example,
                                  const std::string& kind) {
    std::vector<MarkedBlock> result;
    for (const MarkedBlock& block : all) {
        if (block.example == example && block.kind == kind) result.push_back(block);
    }
    return result;
}

// The arguments of the vastrid2 command of a run block, after checking that it
// is run from the example's own folder.
std::vector<std::string> commandArguments(const MarkedBlock& run) {
    bool changedFolder = false;
    for (const std::string& line : run.lines) {
        const std::vector<std::string> command = words(line);
        if (command.size() == 2 && command[0] == "cd") {
            EXPECT_EQ(command[1], run.example) << "guide line " << run.guideLine;
            changedFolder = true;
        }
        if (!command.empty() && command[0].size() >= 8 &&
            command[0].compare(command[0].size() - 8, 8, "vastrid2") == 0) {
            EXPECT_TRUE(changedFolder) << "guide line " << run.guideLine
                                       << ": the command is not run from the example's folder";
            return std::vector<std::string>(command.begin() + 1, command.end());
        }
    }
    ADD_FAILURE() << "guide line " << run.guideLine << ": no vastrid2 command";
    return {};
}

class UserGuideExampleTest : public ::testing::TestWithParam<const char*> {};

TEST_P(UserGuideExampleTest, RunsAsTheGuideSaysAndWritesWhatItQuotes) {
    const std::string example = GetParam();
    // The two large examples take a minute or more under the sanitizers, and the
    // excerpts do not depend on them (the glacial example has its own sanitized run).
    if (e2e_tools::kSanitizedBuild &&
        (example == "examples/europe_15min" || example == "examples/europe_lgm")) {
        GTEST_SKIP() << "the large examples run only in the release pass";
    }
    const std::vector<MarkedBlock> all =
        markedBlocks(test_support::readFile(e2e_tools::sourcePath("docs/user-guide.md")));
    const std::vector<MarkedBlock> runs = blocksOf(all, example, "run");
    ASSERT_EQ(runs.size(), 1u) << "the guide must give one command for " << example;
    const std::vector<MarkedBlock> writes = blocksOf(all, example, "writes");
    ASSERT_FALSE(writes.empty()) << "the guide must list the files " << example << " writes";

    ScratchDir dir;
    e2e_tools::copyFolder(e2e_tools::sourcePath(example), dir);
    const RunResult run = test_support::runProgram(dir.path(), commandArguments(runs[0]));
    ASSERT_EQ(run.exitStatus, 0) << run.console;
    EXPECT_TRUE(e2e_tools::contains(run.console, kSuccessLine)) << run.console;

    for (const MarkedBlock& block : writes) {
        for (const std::string& line : block.lines) {
            const std::string name = normalised(line);
            if (name.empty()) continue;
            EXPECT_TRUE(dir.exists(name))
                << "guide line " << block.guideLine << ": " << example << " wrote no " << name;
        }
    }
    for (const MarkedBlock& block : blocksOf(all, example, "output")) {
        ASSERT_FALSE(block.file.empty()) << "guide line " << block.guideLine;
        const bool console = block.file == "console";
        if (!console) {
            ASSERT_TRUE(dir.exists(block.file)) << block.file;
        }
        const std::string text = console ? run.console : dir.read(block.file);
        EXPECT_EQ(missingPartOf(block.lines, text), "")
            << "guide line " << block.guideLine << ": this part of the excerpt of " << example
            << " " << block.file << " is not in the output";
    }
}

INSTANTIATE_TEST_SUITE_P(BundledExamples, UserGuideExampleTest,
                         ::testing::ValuesIn(kBundledExamples),
                         [](const ::testing::TestParamInfo<const char*>& example) {
                             return std::string(example.param).substr(9);  // after "examples/"
                         });

// A marker naming a folder that no test runs would leave its excerpt unchecked.
TEST(UserGuideExcerptTest, EveryMarkedBlockBelongsToABundledExample) {
    const std::string guide = test_support::readFile(e2e_tools::sourcePath("docs/user-guide.md"));
    const std::vector<MarkedBlock> all = markedBlocks(guide);
    size_t markers = 0;
    for (size_t at = guide.find("<!-- "); at != std::string::npos;
         at = guide.find("<!-- ", at + 1)) {
        ++markers;
    }
    EXPECT_EQ(all.size(), markers) << "a marker of the guide is not one of run, writes or output";
    for (const MarkedBlock& block : all) {
        bool known = false;
        for (const char* example : kBundledExamples) known = known || block.example == example;
        EXPECT_TRUE(known) << "guide line " << block.guideLine << ": " << block.example;
    }
}

// The excerpt matcher: what the guide's excerpts may and may not leave out.
TEST(UserGuideExcerptTest, ElidedLinesAndLineStartsMatchOnlyInOrder) {
    const std::string text = "title\n\tA\t1\nB 2\nlong line here\nC 3\n";
    struct Case {
        std::vector<std::string> excerpt;
        bool found;
    };
    const std::vector<Case> cases = {
        {{"title", "A 1", "B 2"}, true},
        {{"title", "...", "C 3"}, true},
        {{"B 2", "long line...", "C 3"}, true},
        {{"title", "B 2"}, false},       // a skipped line needs "..."
        {{"C 3", "...", "A 1"}, false},  // parts keep their order
        {{"long line there"}, false},
        {{"long li"}, false},  // a partial line needs its "..."
    };
    for (const Case& c : cases) {
        EXPECT_EQ(missingPartOf(c.excerpt, text).empty(), c.found) << c.excerpt.front();
    }
}

// --- The units and meanings the guide states, shown by runs --------------------
//
// Runs of examples/small with one setting or input changed.

class ExampleVariant {
  public:
    explicit ExampleVariant(const std::string& example = "examples/small") {
        e2e_tools::copyFolder(e2e_tools::sourcePath(example), dir);
    }
    // Appends settings lines (the last line of a key wins).
    void set(const std::string& lines) {
        dir.write("settings.txt", dir.read("settings.txt") + lines);
    }
    RunResult run() const { return test_support::runProgram(dir.path(), {"settings.txt"}); }

    ScratchDir dir;
};

// The number after "prefix" in text (the first occurrence at or after from).
double numberAfter(const std::string& text, const std::string& prefix, size_t* from = nullptr) {
    const size_t start = from != nullptr ? *from : 0;
    const size_t at = text.find(prefix, start);
    if (at == std::string::npos) {
        ADD_FAILURE() << "no '" << prefix << "' in the text";
        return 0.0;
    }
    if (from != nullptr) *from = at + prefix.size();
    return std::stod(text.substr(at + prefix.size()));
}

struct AsciiGrid {
    int ncols = 0;
    int nrows = 0;
    double cellsize = 0.0;
    double noData = 0.0;
    std::vector<double> values;  // row-major, row 0 north
    double at(int row, int column) const {
        return values[static_cast<size_t>(row) * static_cast<size_t>(ncols) +
                      static_cast<size_t>(column)];
    }
};

AsciiGrid readGrid(const std::string& text) {
    std::istringstream in(text);
    AsciiGrid grid;
    std::string key;
    double xll = 0.0;
    double yll = 0.0;
    in >> key >> grid.ncols >> key >> grid.nrows >> key >> xll >> key >> yll >> key >>
        grid.cellsize >> key >> grid.noData;
    for (double value; in >> value;) grid.values.push_back(value);
    EXPECT_EQ(grid.values.size(),
              static_cast<size_t>(grid.ncols) * static_cast<size_t>(grid.nrows));
    return grid;
}

// "Every locus of a block is given the block's mutation rate": with T the
// genealogy's length in generations, each of the block's n loci is hit with
// probability p = 1 - exp(-mu T), so the sites hit are binomial (n, p) given the
// genealogy. The .pau file gives mu T ("Tree length") and the count.
struct SitesHit {
    double observed = 0.0;
    double expected = 0.0;
    double variance = 0.0;
};

SitesHit sitesHitOf(const ExampleVariant& variant, int simulations, int loci) {
    SitesHit hits;
    for (int sim = 1; sim <= simulations; ++sim) {
        const std::string pau = variant.dir.read("GeneticsOutput/settings_samples_sim" +
                                                 std::to_string(sim) + "_chrom1.pau");
        const double muT = numberAfter(pau, "[Tree length = ");
        const double p = 1.0 - std::exp(-muT);
        hits.observed += numberAfter(pau, "Number of sites hit by mutations = ");
        hits.expected += loci * p;
        hits.variance += loci * p * (1.0 - p);
    }
    return hits;
}

struct BlockCase {
    const char* name;
    const char* block;  // the .par line of the only block
    int loci;
};

class UserGuideMutationRateTest : public ::testing::TestWithParam<BlockCase> {};

TEST_P(UserGuideMutationRateTest, EveryLocusOfABlockMutatesAtTheBlocksRate) {
    const BlockCase& block = GetParam();
    constexpr int kSimulations = 2;
    ExampleVariant variant;
    variant.dir.write("genetics.par", std::string("1\n#chromosome 1\n1\n") + block.block + "\n");
    variant.set("\nNumGeneticSimulations=" + std::to_string(kSimulations) +
                "\nGenealogiesFile=0\nNexusFile=1\n");
    const RunResult run = variant.run();
    ASSERT_EQ(run.exitStatus, 0) << run.console;
    const SitesHit hits = sitesHitOf(variant, kSimulations, block.loci);
    // Far from 0: a rate shared out among the block's loci would hit about mu T
    // sites in all, under one.
    ASSERT_GT(hits.expected, 50.0);
    EXPECT_LT(std::fabs(hits.observed - hits.expected), 5.0 * std::sqrt(hits.variance))
        << hits.observed << " sites hit, " << hits.expected << " expected";
    // The header gives the rate of every site, whatever their number.
    EXPECT_TRUE(
        e2e_tools::contains(variant.dir.read("GeneticsOutput/settings_samples_sim1_chrom1.pau"),
                            "\tMutation rate : 1e-05 per locus (site) per generation\n"));
}

INSTANTIATE_TEST_SUITE_P(Blocks, UserGuideMutationRateTest,
                         ::testing::Values(BlockCase{"Dna300", "DNA 300 0 0.00001 0.7", 300},
                                           BlockCase{"Dna3000", "DNA 3000 0 0.00001 0.7", 3000},
                                           BlockCase{"Rflp300", "RFLP 300 0 0.00001", 300},
                                           BlockCase{"Microsat300", "MICROSAT 300 0 0.00001 0 0",
                                                     300}),
                         [](const ::testing::TestParamInfo<BlockCase>& testCase) {
                             return std::string(testCase.param.name);
                         });

// Ten times the sites at one rate give ten times the sites hit on the same
// genealogy (the first simulation's genealogy does not depend on the number of
// sites). At 1e-4 a site is hit with probability about 0.8, which keeps the
// tolerance of the ratio, from the binomial variances, near 10 +- 1.4.
TEST(UserGuideUnitsTest, TenTimesTheSitesAtOneRateGiveAboutTenTimesTheSitesHit) {
    double sitesHit[2] = {0.0, 0.0};
    double hitProbability[2] = {0.0, 0.0};
    const int loci[2] = {300, 3000};
    for (int i = 0; i < 2; ++i) {
        ExampleVariant variant;
        variant.dir.write("genetics.par", "1\n#chromosome 1\n1\nDNA " + std::to_string(loci[i]) +
                                              " 0 0.0001 0.7\n");
        variant.set("\nNumGeneticSimulations=1\nGenealogiesFile=0\nNexusFile=1\n");
        const RunResult run = variant.run();
        ASSERT_EQ(run.exitStatus, 0) << run.console;
        const std::string pau = variant.dir.read("GeneticsOutput/settings_samples_sim1_chrom1.pau");
        hitProbability[i] = 1.0 - std::exp(-numberAfter(pau, "[Tree length = "));
        sitesHit[i] = numberAfter(pau, "Number of sites hit by mutations = ");
    }
    EXPECT_DOUBLE_EQ(hitProbability[0], hitProbability[1]) << "not the same genealogy";
    // Each count is binomial (n, p): the ratio's relative variance is the sum of
    // both counts' relative variances, (1 - p) / (n p).
    const double p = hitProbability[0];
    const double relativeSd = std::sqrt((1.0 - p) / (300 * p) + (1.0 - p) / (3000 * p));
    const double ratio = sitesHit[1] / sitesHit[0];
    ASSERT_LT(relativeSd, 0.03);
    EXPECT_NEAR(ratio, 10.0, 5.0 * relativeSd * 10.0)
        << sitesHit[0] << " sites hit of 300, " << sitesHit[1] << " of 3000";
}

// The recombination rate r is per generation between adjacent loci. Two genes
// sampled in the source's cell of 100 one generation after the start coalesce
// back in a population of N = 100; two loci k gaps apart then have one common
// ancestor (the same genealogy) with probability (rho + 18) / (rho^2 + 13 rho +
// 18), rho = 2 N r k (Griffiths 1981), which is also the correlation of their
// coalescence times. A rate for the whole block would give rho = 2 N r k / 10.
TEST(UserGuideUnitsTest, RecombinationRateIsPerGenerationBetweenAdjacentLoci) {
    constexpr int kSimulations = 1000;
    constexpr double kSize = 100.0;
    constexpr double kRate = 0.0025;
    ExampleVariant variant;
    variant.dir.write("samples.sam", "1\nDamascus 2 0 33.51 36.29\n");
    variant.dir.write("genetics.par", "1\n#chromosome 1\n1\nDNA 11 0.0025 0 0.5\n");
    variant.set("\nEndTime=1\nNumGeneticSimulations=" + std::to_string(kSimulations) +
                "\nGenealogiesFile=0\nNexusFile=1\n");
    const RunResult run = variant.run();
    ASSERT_EQ(run.exitStatus, 0) << run.console;
    // The coalescence time of every locus of every simulation: "... simul_<s>_chrom_1_Loc_<j> =
    // [&U] (1.1:<time>, 2.1:<time>);".
    std::map<std::pair<int, int>, double> times;
    for (const std::string& line : test_support::splitLines(
             variant.dir.read("GeneticsOutput/settings_samples_true_trees.trees"))) {
        const size_t simul = line.find("simul_");
        const size_t locus = line.find("_Loc_");
        const size_t colon = line.find(':');
        if (simul == std::string::npos || locus == std::string::npos ||
            colon == std::string::npos) {
            continue;
        }
        times[{std::stoi(line.substr(simul + 6)), std::stoi(line.substr(locus + 5))}] =
            std::stod(line.substr(colon + 1));
    }
    ASSERT_EQ(times.size(), static_cast<size_t>(kSimulations) * 11);
    double meanTime = 0.0;
    for (int sim = 1; sim <= kSimulations; ++sim) meanTime += times[{sim, 0}] / kSimulations;
    // Two lineages meet in N generations on average (exponential: sd N / sqrt(sims)).
    EXPECT_NEAR(meanTime, kSize, 5.0 * kSize / std::sqrt(kSimulations));
    for (const int gaps : {1, 5, 10}) {
        int same = 0;
        for (int sim = 1; sim <= kSimulations; ++sim) same += times[{sim, 0}] == times[{sim, gaps}];
        const double rho = 2.0 * kSize * kRate * gaps;
        const double expected = (rho + 18.0) / (rho * rho + 13.0 * rho + 18.0);
        const double sd = std::sqrt(expected * (1.0 - expected) / kSimulations);
        EXPECT_NEAR(static_cast<double>(same) / kSimulations, expected, 5.0 * sd)
            << "loci 0 and " << gaps;
    }
}

// NEXUS labels are "<gene node>.<deme + 1>": two samples in one cell share a
// deme, and the genes are numbered deme after deme.
TEST(UserGuideUnitsTest, NexusLabelsAreTheGeneNumberAndTheDemeNumberPlusOne) {
    ExampleVariant variant;
    variant.dir.write("samples.sam",
                      "3\nMadrid 4 0 40.42 -3.71\nParis 4 0 48.86 2.35\nMadrid2 4 0 40.40 -3.70\n");
    variant.set("\nNumGeneticSimulations=1\nGenealogiesFile=0\nNexusFile=1\n");
    const RunResult run = variant.run();
    ASSERT_EQ(run.exitStatus, 0) << run.console;
    const std::string pau = variant.dir.read("GeneticsOutput/settings_samples_sim1_chrom1.pau");
    EXPECT_TRUE(e2e_tools::contains(pau, "\tNo. of demes  : 2\n")) << pau.substr(0, 400);
    std::vector<std::string> labels;
    bool inMatrix = false;
    for (const std::string& line : test_support::splitLines(pau)) {
        if (normalised(line) == "matrix") {
            inMatrix = true;
        } else if (inMatrix && normalised(line) == ";") {
            break;
        } else if (inMatrix && !line.empty() && line.find('.') != std::string::npos) {
            labels.push_back(line);
        }
    }
    const std::vector<std::string> expected = {"1.1", "2.1", "3.1", "4.1",  "5.1",  "6.1",
                                               "7.1", "8.1", "9.2", "10.2", "11.2", "12.2"};
    EXPECT_EQ(labels, expected);
}

// The guide's advice on MaxNumGenerations: on examples/small a budget of 450
// generations leaves the recombining chromosome unfinished in each of the three
// simulations, which the log shows with "num_lineages = ", and 700 is enough.
TEST(UserGuideUnitsTest, TooSmallAGenerationBudgetShowsInTheLog) {
    const struct {
        const char* budget;
        size_t unfinished;
    } cases[] = {{"450", 3}, {"700", 0}};
    for (const auto& c : cases) {
        ExampleVariant variant;
        variant.set(std::string("\nMaxNumGenerations=") + c.budget + "\nNexusFile=0\n");
        const RunResult run = variant.run();
        ASSERT_EQ(run.exitStatus, 0) << run.console;
        const std::string log = variant.dir.read("vastrid2.log");
        size_t unfinished = 0;
        for (size_t at = log.find("\nnum_lineages = "); at != std::string::npos;
             at = log.find("\nnum_lineages = ", at + 1)) {
            ++unfinished;
        }
        EXPECT_EQ(unfinished, c.unfinished) << "MaxNumGenerations=" << c.budget;
    }
}

// Arrival times are generations: the years per generation change nothing in a
// run without climate or coastal adaptation.
TEST(UserGuideUnitsTest, ArrivalTimesAreGenerationsWhateverTheGenerationTime) {
    std::string arrival[2];
    const char* generationTimes[2] = {"25", "1"};
    for (int i = 0; i < 2; ++i) {
        ExampleVariant variant;
        variant.set(std::string("\nNumGeneticSimulations=0\nGenerationTime=") + generationTimes[i] +
                    "\n");
        const RunResult run = variant.run();
        ASSERT_EQ(run.exitStatus, 0) << run.console;
        arrival[i] = variant.dir.read("arrival_cells_output.txt");
    }
    EXPECT_EQ(arrival[0], arrival[1]);
    EXPECT_TRUE(e2e_tools::contains(arrival[0], "Paris : 181\n")) << arrival[0];
}

// Emigrants go to the four orthogonal neighbours only: every reached cell that
// is not a source's was reached at least one generation after one of its
// orthogonal neighbours. Cells never reached hold -1 and positions off land NODATA.
TEST(UserGuideUnitsTest, TheFrontMovesAtMostOneCellPerGeneration) {
    ExampleVariant variant;
    variant.set("\nNumGeneticSimulations=0\nArrivalMapFile=arrival.asc\n");
    const RunResult run = variant.run();
    ASSERT_EQ(run.exitStatus, 0) << run.console;
    const AsciiGrid grid = readGrid(variant.dir.read("arrival.asc"));
    int sources = 0;
    int neverReached = 0;
    for (int row = 0; row < grid.nrows; ++row) {
        for (int column = 0; column < grid.ncols; ++column) {
            const double arrival = grid.at(row, column);
            if (arrival == grid.noData) continue;
            ASSERT_GE(arrival, -1.0);
            if (arrival == -1.0) {
                ++neverReached;
                continue;
            }
            if (arrival == 0.0) {
                ++sources;
                continue;
            }
            double earliestNeighbour = 1e9;
            const int steps[4][2] = {{-1, 0}, {1, 0}, {0, -1}, {0, 1}};
            for (const auto& step : steps) {
                const int r = row + step[0];
                const int c = column + step[1];
                if (r < 0 || c < 0 || r >= grid.nrows || c >= grid.ncols) continue;
                const double neighbour = grid.at(r, c);
                if (neighbour != grid.noData && neighbour >= 0.0) {
                    earliestNeighbour = std::min(earliestNeighbour, neighbour);
                }
            }
            EXPECT_LE(earliestNeighbour + 1.0, arrival) << "row " << row << ", column " << column;
        }
    }
    EXPECT_EQ(sources, 1);
    EXPECT_GT(neverReached, 0);  // the islands
}

// K is per cell and migrants move one cell per generation: halving the cell
// size (1 degree to 30') about halves the front's speed in km per generation
// (doubles the generations to reach Paris) and multiplies the population by
// about four, the people per land cell staying about the same.
TEST(UserGuideUnitsTest, AFinerGridSlowsTheFrontAndHoldsMorePeople) {
    if (e2e_tools::kSanitizedBuild) GTEST_SKIP() << "the 30' run is for the release pass";
    struct Outcome {
        double paris = 0.0;
        double population = 0.0;
        int landCells = 0;
    };
    Outcome outcomes[2];
    const char* grids[2] = {"europe_1deg", "europe_30min"};
    for (int i = 0; i < 2; ++i) {
        ExampleVariant variant;
        if (i == 1) {
            for (const char* map : {"veg_present", "rivers"}) {
                const std::string name = std::string("europe_30min_") + map + ".asc";
                variant.dir.write(name, test_support::readFile(
                                            e2e_tools::sourcePath("examples/europe_lgm/" + name)));
            }
        }
        variant.set(std::string("\nPresVegetationFile=") + grids[i] +
                    "_veg_present.asc\nHydroFile=" + grids[i] +
                    "_rivers.asc\nNumGeneticSimulations=0\nEndTime=700\n"
                    "FinalDensityMapFile=density.asc\n");
        const RunResult run = variant.run();
        ASSERT_EQ(run.exitStatus, 0) << run.console;
        size_t from = 0;
        outcomes[i].paris =
            numberAfter(variant.dir.read("arrival_cells_output.txt"), "Paris : ", &from);
        const AsciiGrid density = readGrid(variant.dir.read("density.asc"));
        for (double value : density.values) {
            if (value == density.noData) continue;
            ++outcomes[i].landCells;
            outcomes[i].population += value;
        }
    }
    EXPECT_EQ(outcomes[0].landCells, 1386);
    EXPECT_EQ(outcomes[1].landCells, 5525);
    const double slower = outcomes[1].paris / outcomes[0].paris;
    EXPECT_GT(slower, 1.7) << outcomes[0].paris << " and " << outcomes[1].paris << " generations";
    EXPECT_LT(slower, 2.3);
    const double morePeople = outcomes[1].population / outcomes[0].population;
    EXPECT_GT(morePeople, 3.5) << outcomes[0].population << " and " << outcomes[1].population;
    EXPECT_LT(morePeople, 4.5);
    const double perCell[2] = {outcomes[0].population / outcomes[0].landCells,
                               outcomes[1].population / outcomes[1].landCells};
    EXPECT_NEAR(perCell[1] / perCell[0], 1.0, 0.1);
}

}  // namespace
