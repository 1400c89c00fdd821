// Simulations with parameters drawn per row (tools/abc_*): the Python tests of
// the sampler, the parameter table, the runners' faults and the collector, and
// the local runner on rows of the inference example with the real program: the
// table it collects, the files a row keeps, and a row rerun alone giving the
// same files.

#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "e2e/external_tools.h"
#include "support/test_support.h"

namespace {

using e2e_tools::contains;
using e2e_tools::quote;
using e2e_tools::writtenFiles;
using test_support::ScratchDir;

std::vector<std::string> fields(const std::string& line) {
    std::vector<std::string> result;
    size_t start = 0;
    for (size_t tab = line.find('\t'); tab != std::string::npos; tab = line.find('\t', start)) {
        result.push_back(line.substr(start, tab - start));
        start = tab + 1;
    }
    result.push_back(line.substr(start));
    return result;
}

bool isNumberOrNa(const std::string& value) {
    if (value == "NA") return true;
    char* end = nullptr;
    std::strtod(value.c_str(), &end);
    return !value.empty() && *end == '\0';
}

TEST(AbcWorkflowTest, PythonTestsOfTheSamplerTableRunnerAndCollector) {
    // They do not run the program: once, in the plain 64-bit pass, is enough.
    if (e2e_tools::kSanitizedBuild || sizeof(void*) < 8) {
        GTEST_SKIP() << "the Python tests run in the 64-bit release pass";
    }
    if (!e2e_tools::hasCommand("/usr/bin/python3")) GTEST_SKIP() << "no /usr/bin/python3";
    const test_support::RunResult run = e2e_tools::runShell(
        "cd " + quote(VASTRID2_SOURCE_DIR) +
        " && /usr/bin/python3 -m unittest discover -s tests/tools -p '*_test.py'");
    EXPECT_EQ(run.exitStatus, 0) << run.console;
}

TEST(AbcWorkflowTest, LocalRunnerCollectsTheExampleRowsAndRerunsOneIdentically) {
    ScratchDir dir;
    e2e_tools::copyFolder(e2e_tools::sourcePath("examples/abc"), dir, "src");
    const std::vector<std::string> table =
        test_support::splitLines(dir.read("src/parameters.tsv"));
    ASSERT_EQ(table.size(), 201u);
    dir.write("table.tsv", table[0] + "\n" + table[1] + "\n" + table[2] + "\n" + table[3] + "\n");

    const std::string runner = "bash " + quote(e2e_tools::sourcePath("tools/abc_run.sh")) +
                               " -j 2 -b " + quote(VASTRID2_BINARY) + " -o " +
                               quote(dir.file("runs"));
    const std::string inputs = " " + quote(dir.file("src/settings.txt")) + " " +
                               quote(dir.file("table.tsv"));
    const test_support::RunResult run = e2e_tools::runShell(runner + inputs);
    ASSERT_EQ(run.exitStatus, 0) << run.console;
    EXPECT_EQ(dir.read("runs/abc_failed.tsv"), "row\texit_status\treason\n");

    // A row keeps its settings, log, statistics and status: a few disk blocks.
    const std::map<std::string, std::string> kept = writtenFiles(dir.file("runs/row_000001"));
    std::string names;
    for (const auto& file : kept) names += file.first + " ";
    EXPECT_EQ(names,
              ".vastrid2_abc_row done settings.txt settings_samples_stats.tsv.gz "
              "vastrid2.log.gz ");
    const test_support::RunResult disk =
        e2e_tools::runShell("du -sk " + quote(dir.file("runs/row_000001")));
    EXPECT_LE(std::stoi(disk.console), 20) << disk.console;

    // One line per simulation: the row's parameters, then its statistics.
    const std::vector<std::string> statistics =
        test_support::splitLines(kept.at("settings_samples_stats.tsv.gz"));
    ASSERT_EQ(statistics.size(), 2u);  // one genetic simulation per row
    const std::vector<std::string> collected =
        test_support::splitLines(dir.read("runs/abc_table.tsv"));
    ASSERT_EQ(collected.size(), 4u);
    EXPECT_EQ(collected[0], table[0] + "\t" + statistics[0]);
    EXPECT_EQ(collected[1], table[1] + "\t" + statistics[1]);
    const size_t columns = fields(collected[0]).size();
    EXPECT_GT(columns, 50u);
    for (size_t i = 1; i < collected.size(); ++i) {
        SCOPED_TRACE(collected[i]);
        const std::vector<std::string> values = fields(collected[i]);
        ASSERT_EQ(values.size(), columns);
        EXPECT_EQ(collected[i].rfind(table[i] + "\t1\t", 0), 0u);
        for (const std::string& value : values) EXPECT_TRUE(isNumberOrNa(value)) << value;
    }

    // The row's own values and seed reached the program.
    const std::vector<std::string> row2 = fields(table[2]);
    const std::string settings = dir.read("runs/row_000002/settings.txt");
    EXPECT_TRUE(contains(settings, "\nGrowthRate=" + row2[1] + "\nMigrationRate=" + row2[2] +
                                       "\nWriteProjectFiles=0\nSummaryStatisticsFile=1\nRandomSeed=20261215\n"))
        << settings;
    EXPECT_TRUE(contains(writtenFiles(dir.file("runs/row_000002")).at("vastrid2.log.gz"),
                         "re-initialized from RandomSeed with lidum=-20261215\n"));

    // Every file kept (-k): the row's own K table, the project file, and the
    // statistics the default run kept.
    const test_support::RunResult all = e2e_tools::runShell(
        "bash " + quote(e2e_tools::sourcePath("tools/abc_run.sh")) + " -k -r 2 -b " +
        quote(VASTRID2_BINARY) + " -o " + quote(dir.file("all")) + inputs);
    ASSERT_EQ(all.exitStatus, 0) << all.console;
    EXPECT_NE(dir.read("all/row_000002/europe_veg2k.txt"), dir.read("src/europe_veg2k.txt"));
    EXPECT_TRUE(dir.exists("all/row_000002/GeneticsOutput/settings_samples_1.qdx"));
    EXPECT_EQ(dir.read("all/row_000002/GeneticsOutput/settings_samples_stats.tsv"),
              writtenFiles(dir.file("runs/row_000002")).at("settings_samples_stats.tsv.gz"));

    // Row 2 alone, again: the same files, byte for byte.
    const std::map<std::string, std::string> before = writtenFiles(dir.file("runs/row_000002"));
    const test_support::RunResult again = e2e_tools::runShell(
        "bash " + quote(e2e_tools::sourcePath("tools/abc_run.sh")) + " -r 2 -b " +
        quote(VASTRID2_BINARY) + " -o " + quote(dir.file("runs")) + inputs);
    ASSERT_EQ(again.exitStatus, 0) << again.console;
    EXPECT_EQ(writtenFiles(dir.file("runs/row_000002")), before);
    EXPECT_EQ(test_support::splitLines(dir.read("runs/abc_table.tsv")), collected);

    // R reads the table as the guide's commands do: every column numeric.
    if (e2e_tools::hasCommand("Rscript")) {
        const test_support::RunResult r = e2e_tools::runShell(
            "cd " + quote(dir.file("runs")) +
            " && Rscript -e 'tab <- read.delim(\"abc_table.tsv\", check.names = FALSE);"
            " params <- setdiff(names(read.delim(\"parameters.tsv\", check.names = FALSE)),"
            " \"row\"); stopifnot(all(sapply(tab, is.numeric)));"
            " cat(nrow(tab), ncol(tab), params, \"\\n\")'");
        EXPECT_EQ(r.exitStatus, 0) << r.console;
        EXPECT_EQ(r.console, "3 " + std::to_string(columns) +
                                 " GrowthRate MigrationRate Veg2KFile.scale \n");
    }

    // The two pictures of the collected rows.
    if (!e2e_tools::hasCommand("/usr/bin/python3") ||
        e2e_tools::runShell("/usr/bin/python3 -c 'import matplotlib'").exitStatus != 0) {
        GTEST_SKIP() << "matplotlib is not installed (python3-matplotlib)";
    }
    const test_support::RunResult plots = e2e_tools::runShell(
        "/usr/bin/python3 " + quote(e2e_tools::sourcePath("tools/abc_plots.py")) + " " +
        quote(dir.file("runs")) + " --rows 2");
    ASSERT_EQ(plots.exitStatus, 0) << plots.console;
    EXPECT_TRUE(contains(plots.console, "abc_diversity.png (2 rows)")) << plots.console;
    EXPECT_TRUE(contains(plots.console, "(11 statistics x 3 parameters)")) << plots.console;
    for (const char* picture : {"runs/abc_diversity.png", "runs/abc_statistics.png"}) {
        EXPECT_EQ(dir.read(picture).substr(0, 8), "\x89PNG\r\n\x1a\n") << picture;
    }
}

}  // namespace
