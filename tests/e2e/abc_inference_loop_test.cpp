// The whole inference loop on the real program's tables, as the guide gives it:
// the observed row computed by `vastrid2 --stats` from the example's VCF and
// Genepop files, a few rows of the inference example run by the local runner,
// a posterior from them, the coverage of held-out rows, a predictive parameter
// table the runner takes, and the predictive check of its runs.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "e2e/external_tools.h"
#include "support/test_support.h"

namespace {

using e2e_tools::contains;
using e2e_tools::quote;
using test_support::ScratchDir;

TEST(AbcInferenceLoopTest, PosteriorAndPredictiveCheckReadTheRunnersTables) {
    if (e2e_tools::kSanitizedBuild) GTEST_SKIP() << "the Python tools run in the release pass";
    if (e2e_tools::runShell("/usr/bin/python3 -c 'import numpy, matplotlib'").exitStatus != 0) {
        GTEST_SKIP() << "python3-numpy or python3-matplotlib is not installed";
    }
    ScratchDir dir;
    e2e_tools::copyFolder(e2e_tools::sourcePath("examples/abc"), dir, "src");
    const std::vector<std::string> table = test_support::splitLines(dir.read("src/parameters.tsv"));
    std::string rows;
    for (size_t i = 0; i <= 6; ++i) rows += table[i] + "\n";
    dir.write("table.tsv", rows);

    const std::string python = "/usr/bin/python3 ";
    const std::string tools = e2e_tools::sourcePath("tools") + "/";
    const std::string runner =
        "bash " + quote(tools + "abc_run.sh") + " -j 2 -b " + quote(VASTRID2_BINARY) + " -o ";
    const std::string settings = " " + quote(dir.file("src/settings.txt")) + " ";
    const std::string priors = quote(dir.file("src/priors.txt"));
    const std::string observed = quote(dir.file("observed.tsv"));
    const std::string steps =
        "cd " + quote(dir.file("src")) + " && " + quote(VASTRID2_BINARY) +
        " --stats settings.txt observed.vcf observed.gen --popmap observed_popmap.txt -o "
        "../observed.tsv && cd .. && " +
        runner + "runs" + settings + "table.tsv && " + python +
        quote(tools + "abc_posterior.py") + " runs/abc_table.tsv " + observed + " " + priors +
        " -t 0.5 --method rejection --statistics '_all$' -o post && " + python +
        quote(tools + "abc_check.py") + " coverage runs/abc_table.tsv " + priors +
        " -t 0.5 -k 2 --method rejection --statistics '_all$' -o cover && " + python +
        quote(tools + "abc_check.py") + " predictive-table post_sample.tsv 2 -o predictive.tsv" +
        " && " + runner + "predictive_runs" + settings + "predictive.tsv && " + python +
        quote(tools + "abc_check.py") + " predictive predictive_runs/abc_table.tsv " + observed +
        " -o check";
    const test_support::RunResult run = e2e_tools::runShell(steps);
    ASSERT_EQ(run.exitStatus, 0) << run.console;

    // The observed row has the simulations' columns; half of the 6 rows are accepted.
    const std::vector<std::string> observedRow = test_support::splitLines(dir.read("observed.tsv"));
    ASSERT_EQ(observedRow.size(), 2u);
    const std::vector<std::string> sample = test_support::splitLines(dir.read("post_sample.tsv"));
    ASSERT_EQ(sample.size(), 4u) << run.console;
    EXPECT_EQ(sample[0], "row\tsimulation\tdistance\tweight\t" + table[0].substr(4));
    EXPECT_TRUE(contains(run.console, "abc_posterior.py: 3 of ")) << run.console;
    EXPECT_FALSE(dir.read("cover_coverage.tsv").empty());

    // The predictive rows are posterior values, run by the runner.
    const std::vector<std::string> predictive =
        test_support::splitLines(dir.read("predictive.tsv"));
    ASSERT_EQ(predictive.size(), 3u);
    EXPECT_EQ(predictive[0], table[0]);
    EXPECT_EQ(dir.read("predictive_runs/abc_failed.tsv"), "row\texit_status\treason\n");

    // One line per statistic of the table, each with a share within [0, 1] or NA.
    const std::vector<std::string> check =
        test_support::splitLines(dir.read("check_predictive.tsv"));
    size_t columns = 0;
    for (char c : observedRow[0]) columns += c == '\t' ? 1 : 0;
    EXPECT_EQ(check.size(), columns + 1);
    EXPECT_EQ(dir.read("check_predictive.png").substr(0, 4), "\x89PNG");
}

}  // namespace
