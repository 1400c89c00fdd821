// Replicates of one settings file (tools/run_replicates.sh on this machine,
// tools/slurm_replicates.sh for one array task): own folders, own seeds,
// different results, and a replicate rerun alone gives the same files.

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "e2e/external_tools.h"
#include "support/test_support.h"

namespace {

namespace fs = std::filesystem;
using e2e_tools::contains;
using e2e_tools::quote;
using e2e_tools::writtenFiles;
using test_support::ScratchDir;

// Gathers every entry below folder, files and folders alike, as paths relative to it in a sorted
// set, so two listings taken before and after a run are equal only if nothing was added, removed
// or renamed.
std::set<std::string> listing(const std::string& folder) {
    std::set<std::string> names;
    for (const fs::directory_entry& entry : fs::recursive_directory_iterator(folder)) {
        names.insert(fs::relative(entry.path(), folder).string());
    }
    return names;
}

TEST(ReplicatesTest, ParallelReplicatesDifferAndOneReplicateRerunsIdentically) {
    ScratchDir dir;
    e2e_tools::copyFolder(e2e_tools::sourcePath("examples/small"), dir, "src");
    // Taken before the script runs, so the comparison at the end can show that the replicates
    // wrote nothing among the inputs.
    const std::set<std::string> inputs = listing(dir.file("src"));

    const test_support::RunResult run = e2e_tools::runShell(
        "bash " + quote(e2e_tools::sourcePath("tools/run_replicates.sh")) + " -j 3 -s 100 -b " +
        quote(VASTRID2_BINARY) + " -o " + quote(dir.file("reps")) + " " +
        quote(dir.file("src/settings.txt")) + " 3");
    ASSERT_EQ(run.exitStatus, 0) << run.console;
    // The first row shows replicate 1 getting seed 101 from -s 100; the loop below checks the same
    // rule for each replicate, base plus replicate number (replicate 3: 103).
    EXPECT_TRUE(contains(dir.read("reps/replicates.tsv"),
                         "replicate\tseed\texit_status\tfolder\n1\t101\t0\t"))
        << dir.read("reps/replicates.tsv");

    std::map<std::string, std::string> files[3];
    for (int r = 1; r <= 3; ++r) {
        SCOPED_TRACE(r);
        // Folders are numbered with three digits, so "rep_00" plus r fits the replicates 1 to 3
        // run here.
        const std::string rep = "reps/rep_00" + std::to_string(r);
        const std::string seed = std::to_string(100 + r);
        EXPECT_EQ(dir.read(rep + "/exit_status"), "0\n");
        EXPECT_TRUE(contains(dir.read(rep + "/settings.txt"), "\nRandomSeed=" + seed + "\n"));
        // The seed reaches the log with a minus sign: replicate 2 runs with RandomSeed=102 and
        // logs lidum=-102.
        EXPECT_TRUE(contains(dir.read(rep + "/vastrid2.log"),
                             "re-initialized from RandomSeed with lidum=-" + seed + "\n"));
        EXPECT_TRUE(contains(dir.read(rep + "/console.txt"),
                             "ALL SIMULATIONS AND PROGRAMS SUCCESSFULLY TERMINATED!"));
        files[r - 1] = writtenFiles(dir.file(rep));
        ASSERT_EQ(files[r - 1].count("GeneticsOutput/settings_samples_1.qdx"), 1u);
        EXPECT_EQ(files[r - 1].count("arrival_cells_output.txt"), 1u);
    }
    // The genetic simulations draw from their own seeds.
    const std::string project = "GeneticsOutput/settings_samples_1.qdx";
    // Pairwise differences of the genetic project file show that no two replicates share their
    // draws.
    EXPECT_NE(files[0][project], files[1][project]);
    EXPECT_NE(files[1][project], files[2][project]);
    EXPECT_NE(files[0][project], files[2][project]);
    // Nothing was written into the folder of the inputs.
    EXPECT_EQ(listing(dir.file("src")), inputs);

    // Replicate 2 again, as a Slurm array task runs it.
    const test_support::RunResult again = e2e_tools::runShell(
        "SLURM_ARRAY_TASK_ID=2 VASTRID2=" + quote(VASTRID2_BINARY) + " bash " +
        quote(e2e_tools::sourcePath("tools/slurm_replicates.sh")) + " " +
        quote(dir.file("src/settings.txt")) + " 100 " + quote(dir.file("again")));
    ASSERT_EQ(again.exitStatus, 0) << again.console;
    // Task 2 with base seed 100 must run with seed 102 and give the same map of written files as
    // replicate 2, which is files[1].
    EXPECT_EQ(writtenFiles(dir.file("again/rep_002")), files[1]);
}

TEST(ReplicatesTest, OutputsOutsideTheSettingsFolderAreRefused) {
    ScratchDir dir;
    e2e_tools::copyFolder(e2e_tools::sourcePath("examples/small"), dir, "src");
    // The appended SampleFile line names the path dir.file gives for a file inside src; the script
    // must refuse it with exit status 1 and a message quoting that path and the settings file.
    dir.write("src/settings.txt",
              dir.read("src/settings.txt") + "SampleFile=" + dir.file("src/samples.sam") + "\n");
    const test_support::RunResult run = e2e_tools::runShell(
        "bash " + quote(e2e_tools::sourcePath("tools/run_replicates.sh")) + " -r 1 -b " +
        quote(VASTRID2_BINARY) + " -o " + quote(dir.file("reps")) + " " +
        quote(dir.file("src/settings.txt")));
    EXPECT_EQ(run.exitStatus, 1);
    EXPECT_TRUE(contains(run.console, "SampleFile = '" + dir.file("src/samples.sam") +
                                          "' in '" + dir.file("src/settings.txt") +
                                          "' lies outside the settings file's folder"))
        << run.console;
    // No replicate folder exists afterwards, so the refusal comes before the first replicate is
    // set up.
    EXPECT_FALSE(dir.exists("reps/rep_001"));
}

}  // namespace
