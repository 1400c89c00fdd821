// The parameter runner and the replicate runner as job arrays on a real Slurm
// cluster: a single-node cluster started on this machine (tests/support/slurm_cluster.sh: munged,
// slurmctld and slurmd in a scratch folder, on the loopback address and ports
// of their own), rows submitted with sbatch --array, and their files compared
// with those of the local runner. Skips where the cluster cannot be had.

#include <gtest/gtest.h>

#include <unistd.h>

#include <string>
#include <utility>
#include <vector>

#include "e2e/external_tools.h"
#include "support/test_support.h"

namespace {

using e2e_tools::quote;
using e2e_tools::writtenFiles;
using test_support::ScratchDir;

constexpr int kSkipStatus = 77;

// Stops the daemons a start left running, whatever happens in the test (and
// should the test be killed, the script's watchdog stops them).
class ClusterGuard {
public:
    explicit ClusterGuard(std::string folder) : folder_(std::move(folder)) {}
    ~ClusterGuard() {
        e2e_tools::runShell("bash " +
                            quote(e2e_tools::sourcePath("tests/support/slurm_cluster.sh")) +
                            " stop " + quote(folder_));
    }
    ClusterGuard(const ClusterGuard&) = delete;
    ClusterGuard& operator=(const ClusterGuard&) = delete;

private:
    std::string folder_;
};

TEST(SlurmClusterTest, JobArrayGivesTheFilesOfTheLocalRunner) {
    // What it tests is the scripts and the cluster: once, in the plain 64-bit pass.
    if (e2e_tools::kSanitizedBuild || sizeof(void*) < 8) {
        GTEST_SKIP() << "the Slurm test runs in the 64-bit release pass";
    }
    ScratchDir dir;
    e2e_tools::copyFolder(e2e_tools::sourcePath("examples/abc"), dir, "src");
    const std::vector<std::string> table =
        test_support::splitLines(dir.read("src/parameters.tsv"));
    dir.write("table.tsv", table[0] + "\n" + table[1] + "\n" + table[2] + "\n" + table[3] + "\n");
    const std::string inputs =
        quote(dir.file("src/settings.txt")) + " " + quote(dir.file("table.tsv"));

    const std::string cluster = dir.file("slurm");
    const test_support::RunResult start = e2e_tools::runShell(
        "bash " + quote(e2e_tools::sourcePath("tests/support/slurm_cluster.sh")) + " start " +
        quote(cluster) + " " + std::to_string(getpid()));
    ClusterGuard guard(cluster);
    if (start.exitStatus == kSkipStatus) GTEST_SKIP() << start.console;
    ASSERT_EQ(start.exitStatus, 0) << start.console;

    // Two array tasks of two rows each (the second has only row 3), the block size
    // passed on from the submitting shell; the memory asked for fits the test node.
    const test_support::RunResult array = e2e_tools::runShell(
        "cd " + quote(dir.path()) + " && SLURM_CONF=" + quote(cluster + "/slurm.conf") +
        " VASTRID2=" + quote(VASTRID2_BINARY) +
        " VASTRID2_ROWS_PER_TASK=2 timeout 300 sbatch --wait --array=1-2" +
        " --mem=200M --time=5 --output=" + quote(dir.file("slurm-%A_%a.out")) + " " +
        quote(e2e_tools::sourcePath("tools/abc_slurm.sh")) + " " + inputs + " " +
        quote(dir.file("cluster_runs")));
    if (array.exitStatus != 0) {
        std::string outputs;
        for (const char* task : {"1", "2"}) {
            const test_support::RunResult out =
                e2e_tools::runShell("cat " + quote(dir.path()) + "/slurm-*_" + task + ".out");
            outputs += out.console;
        }
        FAIL() << array.console << outputs;
    }
    const test_support::RunResult collect = e2e_tools::runShell(
        "/usr/bin/python3 " + quote(e2e_tools::sourcePath("tools/abc_lib.py")) + " collect " +
        quote(dir.file("cluster_runs")));
    ASSERT_EQ(collect.exitStatus, 0) << collect.console;

    const test_support::RunResult local = e2e_tools::runShell(
        "bash " + quote(e2e_tools::sourcePath("tools/abc_run.sh")) + " -j 2 -b " +
        quote(VASTRID2_BINARY) + " -o " + quote(dir.file("local_runs")) + " " + inputs);
    ASSERT_EQ(local.exitStatus, 0) << local.console;

    for (const char* row : {"row_000001", "row_000002", "row_000003"}) {
        SCOPED_TRACE(row);
        const auto files = writtenFiles(dir.file(std::string("cluster_runs/") + row));
        EXPECT_EQ(files.count("settings_samples_stats.tsv.gz"), 1u);
        EXPECT_EQ(files, writtenFiles(dir.file(std::string("local_runs/") + row)));
    }
    EXPECT_EQ(dir.read("cluster_runs/abc_table.tsv"), dir.read("local_runs/abc_table.tsv"));
    EXPECT_EQ(dir.read("cluster_runs/abc_failed.tsv"), "row\texit_status\treason\n");

    // The replicate runner, submitted from a folder without tools/: Slurm runs a
    // copy of the script, which finds its tools through the job's record.
    const test_support::RunResult replicates = e2e_tools::runShell(
        "cd " + quote(dir.path()) + " && SLURM_CONF=" + quote(cluster + "/slurm.conf") +
        " VASTRID2=" + quote(VASTRID2_BINARY) + " timeout 300 sbatch --wait --array=1-2" +
        " --mem=200M --time=5 --output=" + quote(dir.file("replicate-%A_%a.out")) + " " +
        quote(e2e_tools::sourcePath("tools/slurm_replicates.sh")) + " " +
        quote(dir.file("src/settings.txt")) + " 5 " + quote(dir.file("cluster_replicates")));
    ASSERT_EQ(replicates.exitStatus, 0)
        << replicates.console
        << e2e_tools::runShell("cat " + quote(dir.path()) + "/replicate-*.out").console;
    for (const char* replicate : {"1", "2"}) {
        const test_support::RunResult local_replicate = e2e_tools::runShell(
            "bash " + quote(e2e_tools::sourcePath("tools/run_replicates.sh")) + " -b " +
            quote(VASTRID2_BINARY) + " -s 5 -o " + quote(dir.file("local_replicates")) + " -r " +
            replicate + " " + quote(dir.file("src/settings.txt")));
        ASSERT_EQ(local_replicate.exitStatus, 0) << local_replicate.console;
    }
    for (const char* replicate : {"rep_001", "rep_002"}) {
        SCOPED_TRACE(replicate);
        const auto files = writtenFiles(dir.file(std::string("cluster_replicates/") + replicate));
        EXPECT_EQ(files.count("vastrid2.log"), 1u);
        EXPECT_EQ(files, writtenFiles(dir.file(std::string("local_replicates/") + replicate)));
    }
}

}  // namespace
