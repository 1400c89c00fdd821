// The genetic run with the fast draws gives the genetic statistics of the
// specified draws: on one small world grown once with the specified draws,
// 1000 genetic simulations with each method, whose summary statistics must
// agree in mean (Welch's t-test) and variance (Brown-Forsythe test), every
// p-value above 0.001 after a Bonferroni correction over the comparisons.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "app/world.h"
#include "demography/cell.h"
#include "random/distributions.h"
#include "random/fast_draws.h"
#include "random/ran3.h"
#include "random/random_draws.h"
#include "support/captured_output.h"
#include "support/draw_method_scope.h"
#include "support/test_support.h"
#include "support/two_sample_tests.h"

namespace fs = std::filesystem;

namespace {

using test_support::brownForsythePValue;
using test_support::DrawMethodScope;
using test_support::welchTTestPValue;

// Independent values: scipy.stats.ttest_ind(equal_var=False) and
// scipy.stats.levene(center='median').
TEST(TwoSampleTestsTest, PValuesAgreeWithAnIndependentImplementation) {
    struct Case {
        std::vector<double> x;
        std::vector<double> y;
        double welch;
        double brownForsythe;
    };
    const Case cases[] = {
        {{1, 2, 3, 4, 5, 6, 7, 8},
         {2, 4, 6, 8, 10, 12, 14, 16, 3},
         0.06406077145721868,
         0.044509973783162564},
        {{0.5, 0.7, 0.2, 0.9, 1.1, 0.3},
         {5.0, 5.2, 4.9, 5.1, 5.05},
         6.959937154788911e-08,
         0.02720504032575955},
        {{3, 3, 3, 4, 10, 2, 2, 2, 3, 3, 1},
         {3, 4, 3, 4, 3, 4, 3, 4},
         0.7640631893871896,
         0.36157672215698045},
    };
    for (const Case& c : cases) {
        EXPECT_NEAR(welchTTestPValue(c.x, c.y), c.welch, 1e-9 * c.welch + 1e-15);
        EXPECT_NEAR(brownForsythePValue(c.x, c.y), c.brownForsythe, 1e-9 * c.brownForsythe);
    }
    // Samples without spread: equal, or different for certain.
    EXPECT_EQ(welchTTestPValue({2, 2, 2}, {2, 2}), 1.0);
    EXPECT_EQ(welchTTestPValue({2, 2, 2}, {3, 3}), 0.0);
    EXPECT_EQ(brownForsythePValue({2, 2, 2}, {3, 3}), 1.0);
}

// The statistics compared: the pooled sequence statistics of the DNA
// chromosome, the microsatellite ones, and the differentiation of the samples.
const char* const kCompared[] = {
    "dna_S_all",
    "dna_pi_all",
    "dna_thetaW_all",
    "dna_nhap_all",
    "dna_fst_Corner_Centre",
    "msat_nall_all",
    "msat_he_all",
    "msat_fst_Corner_Centre",
};

constexpr int kSimulations = 1000;

struct GeneticRunOutput {
    std::string statistics;    // the summary-statistics table
    std::string firstProject;  // the project file of simulation 1
};

// The world of the genetic end-to-end run (4 x 5 cells, 20 generations of
// model 1 from the north-west corner), two samples, one chromosome of 12 DNA
// sites and one of 4 recombining microsatellites, grown with the specified
// draws from one seed; its genetic simulations drawn with method.
GeneticRunOutput runGenetics(RandomDrawMethod method, int simulations) {
    const fs::path input = fs::path(VASTRID2_FIXTURES) / "e2e" / "genetic" / "input";
    const test_support::ScratchDir scratch;
    const fs::path folder = fs::path(scratch.path()) / randomDrawMethodName(method);
    fs::create_directories(folder);
    fs::copy(input, folder, fs::copy_options::recursive);
    std::ofstream(folder / "two.sam") << "2\nCorner 12 0 3.5 0.5\nCentre 10 0 2.5 2.5\n";
    std::string settings = test_support::readFile((folder / "run1.txt").string());
    for (const char* key : {"NumGeneticSimulations=2", "NexusFile=1", "GenealogiesFile=1",
                            "ImmigDistrFile=1", "SampleFile=samples/pop.sam"}) {
        settings.replace(settings.find(key), std::string(key).size(), "");
    }
    settings += "NumGeneticSimulations=" + std::to_string(simulations) +
                "\nNexusFile=0\nGenealogiesFile=0\nImmigDistrFile=0\nSampleFile=two.sam\n"
                "SummaryStatisticsFile=1\n";
    std::ofstream(folder / "run.txt") << settings;

    const fs::path before = fs::current_path();
    fs::current_path(folder);
    GeneticRunOutput output;
    {
        test_support::CapturedOutput quiet;
        World world;
        world.Settings.fileName = "run.txt";
        world.Settings.readParameters("run.txt", 0, nullptr, 0);
        initialize_ran3_from_setting(world.Settings.getIntParameter("RandomSeed", true));
        reset_distribution_caches();
        EXPECT_TRUE(world.BuildWorld());
        cell::_Settings = &world.Settings;
        EXPECT_TRUE(world.SimulateWorld());
        // The forward history is the specified one; only the genetic run's
        // draws follow the method.
        const DrawMethodScope drawing(method);
        fast_draws::seed(20261213);
        EXPECT_EQ(world.SimulateGeneticData(), 1) << quiet.log();
        output.statistics = test_support::readFile("GeneticsOutput/run_two_stats.tsv");
        output.firstProject = test_support::readFile("GeneticsOutput/run_two_1.qdx");
        cell::_Settings = nullptr;
    }
    fs::current_path(before);
    return output;
}

// The values of each compared column of kSimulations simulations (NA left out).
std::map<std::string, std::vector<double>> statisticsOfGeneticRun(RandomDrawMethod method) {
    const std::vector<std::string> lines =
        test_support::splitLines(runGenetics(method, kSimulations).statistics);
    std::map<std::string, std::vector<double>> values;
    if (lines.empty()) {
        ADD_FAILURE() << "no statistics table";
        return values;
    }
    std::vector<std::string> columns;
    std::istringstream header(lines[0]);
    for (std::string name; std::getline(header, name, '\t');) columns.push_back(name);
    int rows = 0;
    for (size_t i = 1; i < lines.size(); ++i) {
        if (lines[i].empty()) continue;
        ++rows;
        std::istringstream row(lines[i]);
        size_t c = 0;
        for (std::string cell; std::getline(row, cell, '\t'); ++c) {
            if (c < columns.size() && cell != "NA") {
                values[columns[c]].push_back(std::strtod(cell.c_str(), nullptr));
            }
        }
    }
    EXPECT_EQ(rows, kSimulations);
    return values;
}

TEST(DrawMethodsStatisticsTest, GeneticStatisticsAgreeBetweenTheSpecifiedAndTheFastDraws) {
    const auto specified = statisticsOfGeneticRun(RandomDrawMethod::Specified);
    const auto fast = statisticsOfGeneticRun(RandomDrawMethod::Fast);
    ASSERT_EQ(randomDrawMethod(), RandomDrawMethod::Specified);
    const int comparisons = 2 * static_cast<int>(std::size(kCompared));
    const double threshold = 0.001 / comparisons;
    for (const char* column : kCompared) {
        SCOPED_TRACE(column);
        ASSERT_TRUE(specified.count(column) == 1 && fast.count(column) == 1);
        const std::vector<double>& x = specified.at(column);
        const std::vector<double>& y = fast.at(column);
        // Undefined (NA) only where the genes show no variation at all.
        ASSERT_GE(x.size(), kSimulations / 2u);
        ASSERT_GE(y.size(), kSimulations / 2u);
        EXPECT_GT(test_support::varianceOf(x), 0.0);
        EXPECT_GT(welchTTestPValue(x, y), threshold)
            << "means " << test_support::meanOf(x) << " and " << test_support::meanOf(y);
        EXPECT_GT(brownForsythePValue(x, y), threshold)
            << "variances " << test_support::varianceOf(x) << " and "
            << test_support::varianceOf(y);
    }
}

}  // namespace

namespace {

// The whole genetic run follows the method: with the fast draws it repeats
// bit for bit from the same seed, and gives other data than the specified draws.
TEST(DrawMethodsStatisticsTest, AGeneticRunWithFastDrawsRepeatsFromItsSeed) {
    const GeneticRunOutput fast[2] = {runGenetics(RandomDrawMethod::Fast, 20),
                                      runGenetics(RandomDrawMethod::Fast, 20)};
    const GeneticRunOutput specified = runGenetics(RandomDrawMethod::Specified, 20);
    ASSERT_EQ(test_support::splitLines(fast[0].statistics).size(), 21u);
    EXPECT_FALSE(fast[0].firstProject.empty());
    EXPECT_EQ(fast[0].statistics, fast[1].statistics);
    EXPECT_EQ(fast[0].firstProject, fast[1].firstProject);
    EXPECT_NE(fast[0].statistics, specified.statistics);
    EXPECT_NE(fast[0].firstProject, specified.firstProject);
}

}  // namespace
