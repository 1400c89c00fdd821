// The summary-statistics table of a genetic run (SummaryStatisticsFile=1) on
// the small example (six samples; its DNA and microsatellite chromosomes, or
// one chromosome of every data type):
// every value agrees with an independent computation from the project files
// of the same run (DendroPy's popgenstat for the DNA statistics, pairwise
// counting in Python for the others, adegenet for the microsatellite
// heterozygosities), haplotypes counted chromosome by chromosome; a sample
// the run leaves out keeps its columns with NA; the key adds its file and
// changes no other output; a file that cannot be created stops the run with
// a message.

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "e2e/external_tools.h"
#include "support/test_support.h"

namespace {

namespace fs = std::filesystem;
using e2e_tools::contains;
using e2e_tools::quote;
using test_support::ScratchDir;

const char* const kPython = "/usr/bin/python3";
const char* const kStem = "GeneticsOutput/settings_samples";
constexpr int kSimulations = 3;  // NumGeneticSimulations of the example

// The small example in dir, with the key (when wanted) and GenotypicData set.
void prepareSmallExample(const ScratchDir& dir, bool statistics, int genotypic) {
    e2e_tools::copyFolder(e2e_tools::sourcePath("examples/small"), dir);
    std::string settings = dir.read("settings.txt");
    const std::string haploid = "GenotypicData=0";
    const size_t at = settings.find(haploid);
    ASSERT_NE(at, std::string::npos);
    settings.replace(at, haploid.size(), "GenotypicData=" + std::to_string(genotypic));
    if (statistics) settings += "\nSummaryStatisticsFile=1\n";
    dir.write("settings.txt", settings);
}

std::string checker() {
    return e2e_tools::sourcePath("tests/e2e/summary_statistics_check.py");
}

std::string projectFiles(const ScratchDir& dir) {
    std::string files;
    for (int sim = 1; sim <= kSimulations; ++sim) {
        files += " " + quote(dir.file(std::string(kStem) + "_" + std::to_string(sim) + ".qdx"));
    }
    return files;
}

std::map<std::string, std::string> filesIn(const std::string& folder) {
    std::map<std::string, std::string> files;
    for (const fs::directory_entry& entry : fs::directory_iterator(folder)) {
        files[entry.path().filename().string()] = test_support::readFile(entry.path().string());
    }
    return files;
}

// The example's genetic file (DNA, microsatellites) or one chromosome of every
// data type; haploid and diploid.
struct AgreementCase {
    const char* geneticFile;  // empty: the example's
    const char* types;        // data type of each chromosome, for the checker
    int genotypic;
    int perSimulation;  // values compared per simulation
    const char* extraSettings = "";  // the optional columns
};

const char* const kEveryType =
    "4\n#chromosome 1\n1\nDNA 60 0 0.00001 0.7\n#chromosome 2\n1\nSNP 20 0 0.1\n"
    "#chromosome 3\n1\nRFLP 30 0 0.00005\n#chromosome 4\n1\nMICROSAT 5 0 0.0005 0 0\n";
// Unlinked chromosomes of one type: haplotypes are counted chromosome by
// chromosome.
const char* const kSeveralChromosomes =
    "5\n#chromosome 1\n1\nDNA 40 0 0.0001 0.7\n#chromosome 2\n1\nDNA 40 0 0.0001 0.7\n"
    "#chromosome 3\n1\nDNA 40 0 0.0001 0.7\n#chromosome 4\n1\nMICROSAT 5 0 0.0005 0 0\n"
    "#chromosome 5\n1\nMICROSAT 5 0 0.0005 0 0\n";

test_support::RunResult runChecker(const ScratchDir& dir, int genotypic, const char* types,
                                   const char* mode = "check") {
    return e2e_tools::runShell(std::string(kPython) + " " + quote(checker()) + " " + mode + " " +
                               quote(dir.file(std::string(kStem) + "_stats.tsv")) + " " +
                               std::to_string(genotypic) + " " + types + " " +
                               quote(dir.file("samples.sam")) + projectFiles(dir));
}

TEST(SummaryStatisticsTest, EveryValueAgreesWithDendroPyAndPairwiseCounts) {
    if (e2e_tools::runShell(std::string(kPython) + " -c 'import dendropy'").exitStatus != 0) {
        GTEST_SKIP() << kPython << " has no dendropy (Debian package python3-dendropy)";
    }
    // Per simulation and data type: the statistics of 6 samples and all (6
    // per sequence type, 5 for microsatellites, one more when diploid), and
    // dxy and fst for 15 pairs.
    const AgreementCase cases[] = {
        {"", "dna,msat", 0, 11 * 7 + 2 * 30},
        {"", "dna,msat", 1, 13 * 7 + 2 * 30},
        {kEveryType, "dna,snp,rflp,msat", 0, 23 * 7 + 4 * 30},
        {kEveryType, "dna,snp,rflp,msat", 1, 27 * 7 + 4 * 30},
        {kSeveralChromosomes, "dna,dna,dna,msat,msat", 1, 13 * 7 + 2 * 30},
        // The DNA spectrum (3 classes) and the isolation by distance of both
        // types (2 values each).
        {"", "dna,msat", 0, 11 * 7 + 2 * 30 + 3 + 2 * 2, "SfsClasses=3\nIsolationByDistance=1\n"}};
    for (const AgreementCase& c : cases) {
        SCOPED_TRACE(std::string(c.types) + ", GenotypicData=" + std::to_string(c.genotypic));
        ScratchDir dir;
        prepareSmallExample(dir, true, c.genotypic);
        if (*c.geneticFile != '\0') dir.write("genetics.par", c.geneticFile);
        dir.write("settings.txt", dir.read("settings.txt") + c.extraSettings);
        const test_support::RunResult run = test_support::runProgram(dir.path(), {"settings.txt"});
        ASSERT_EQ(run.exitStatus, 0) << run.console;
        const test_support::RunResult check = runChecker(dir, c.genotypic, c.types);
        EXPECT_EQ(check.exitStatus, 0) << check.console;
        EXPECT_TRUE(
            contains(check.console,
                     "compared " + std::to_string(c.perSimulation * kSimulations) + " values"))
            << check.console;
    }
}

// The optional columns (spectrum, isolation by distance) and a non-ASCII
// sample name, checked where DendroPy is missing too (numpy and scipy only):
// every value of the table against the Python recomputation. With 60 genes
// and 16 classes (widths 1/30) every even minor-allele count lies on a class
// boundary.
TEST(SummaryStatisticsTest, OptionalColumnsAgreeWithScipyAndExactFractions) {
    if (e2e_tools::runShell(std::string(kPython) + " -c 'import numpy, scipy'").exitStatus != 0) {
        GTEST_SKIP() << kPython << " has no numpy or scipy (python3-numpy, python3-scipy)";
    }
    ScratchDir dir;
    prepareSmallExample(dir, true, 1);
    dir.write("genetics.par", kEveryType);
    dir.write("settings.txt", dir.read("settings.txt") + "SfsClasses=16\nIsolationByDistance=1\n");
    std::string samples = dir.read("samples.sam");
    samples.replace(samples.find("Kyiv"), 4, "Ky\xc3\xafv");
    dir.write("samples.sam", samples);
    const test_support::RunResult run = test_support::runProgram(dir.path(), {"settings.txt"});
    ASSERT_EQ(run.exitStatus, 0) << run.console;
    const test_support::RunResult check =
        runChecker(dir, 1, "dna,snp,rflp,msat", "check-without-dendropy");
    // "Kyïv" has a character of two bytes in UTF-8.
    EXPECT_TRUE(contains(dir.read(std::string(kStem) + "_stats.tsv"), "\tsnp_pi_Ky__v\t"));
    EXPECT_EQ(check.exitStatus, 0) << check.console;
    const int perSimulation = 27 * 7 + 4 * 30 + 2 * 16 + 4 * 2;
    EXPECT_TRUE(contains(check.console,
                         "compared " + std::to_string(perSimulation * kSimulations) + " values"))
        << check.console;
}

// A shorter EndTime leaves Madrid and Paris uncolonised: the run drops them,
// yet its table has the columns of the full run (they depend only on the
// sample file, the genetic parameter file and GenotypicData), NA in every
// column of the two and of their pairs, and every other value agrees with
// the project files.
TEST(SummaryStatisticsTest, ALeftOutSampleKeepsItsColumnsWithNA) {
    ScratchDir full;
    ScratchDir shorter;
    prepareSmallExample(full, true, 1);
    prepareSmallExample(shorter, true, 1);
    std::string settings = shorter.read("settings.txt");
    const size_t at = settings.find("EndTime=400");
    ASSERT_NE(at, std::string::npos);
    settings.replace(at, 11, "EndTime=180");
    shorter.write("settings.txt", settings);
    ASSERT_EQ(test_support::runProgram(full.path(), {"settings.txt"}).exitStatus, 0);
    const test_support::RunResult run = test_support::runProgram(shorter.path(), {"settings.txt"});
    ASSERT_EQ(run.exitStatus, 0) << run.console;
    for (const char* name : {"'Madrid'", "'Paris'"}) {
        EXPECT_TRUE(contains(run.console,
                             std::string("[the population ") + name + " has not been colonised"))
            << run.console;
    }
    const std::vector<std::string> fullRows =
        test_support::splitLines(full.read(std::string(kStem) + "_stats.tsv"));
    const std::vector<std::string> rows =
        test_support::splitLines(shorter.read(std::string(kStem) + "_stats.tsv"));
    ASSERT_EQ(rows.size(), 1u + kSimulations);
    ASSERT_FALSE(fullRows.empty());
    EXPECT_EQ(fullRows[0], rows[0]);
    auto fieldsOf = [](const std::string& line) {
        std::vector<std::string> fields;
        std::stringstream in(line);
        for (std::string field; std::getline(in, field, '\t');) fields.push_back(field);
        return fields;
    };
    const std::vector<std::string> header = fieldsOf(rows[0]);
    int leftOut = 0;
    for (size_t r = 1; r < rows.size(); ++r) {
        const std::vector<std::string> values = fieldsOf(rows[r]);
        ASSERT_EQ(header.size(), values.size());
        for (size_t i = 0; i < header.size(); ++i) {
            if (contains(header[i], "_Madrid") || contains(header[i], "_Paris")) {
                EXPECT_EQ("NA", values[i]) << header[i];
                ++leftOut;
            } else if (contains(header[i], "_S_") || contains(header[i], "_nall_")) {
                EXPECT_NE("NA", values[i]) << header[i];
            }
        }
    }
    // Per simulation: 2 samples x (7 + 6) statistics and 9 pairs x 2 x 2.
    EXPECT_EQ(kSimulations * (2 * 13 + 9 * 4), leftOut);
    if (e2e_tools::runShell(std::string(kPython) + " -c 'import dendropy'").exitStatus == 0) {
        const test_support::RunResult check = runChecker(shorter, 1, "dna,msat");
        EXPECT_EQ(check.exitStatus, 0) << check.console;
        EXPECT_TRUE(
            contains(check.console,
                     "compared " + std::to_string((13 * 7 + 2 * 30) * kSimulations) + " values"))
            << check.console;
    }
}

TEST(SummaryStatisticsTest, MicrosatelliteHeterozygositiesAgreeWithAdegenet) {
    if (!e2e_tools::hasCommand("Rscript") ||
        e2e_tools::runShell("Rscript -e 'library(adegenet)'").exitStatus != 0) {
        GTEST_SKIP() << "no Rscript with adegenet (Debian package r-cran-adegenet)";
    }
    ScratchDir dir;
    prepareSmallExample(dir, true, 1);
    const test_support::RunResult run = test_support::runProgram(dir.path(), {"settings.txt"});
    ASSERT_EQ(run.exitStatus, 0) << run.console;
    const std::vector<std::string> table =
        test_support::splitLines(dir.read(std::string(kStem) + "_stats.tsv"));
    ASSERT_GE(table.size(), 2u);
    auto fieldsOf = [](const std::string& line) {
        std::vector<std::string> fields;
        std::stringstream in(line);
        for (std::string field; std::getline(in, field, '\t');) fields.push_back(field);
        return fields;
    };
    const std::vector<std::string> header = fieldsOf(table[0]);
    const std::vector<std::string> row = fieldsOf(table[1]);
    auto valueOf = [&](const std::string& column) {
        for (size_t i = 0; i < header.size() && i < row.size(); ++i) {
            if (header[i] == column) return std::stod(row[i]);
        }
        ADD_FAILURE() << "no column " << column;
        return 0.0;
    };

    const std::string genotypes = dir.file("genotypes.csv");
    const test_support::RunResult exported = e2e_tools::runShell(
        std::string(kPython) + " " + quote(checker()) + " microsatellites " +
        quote(dir.file(std::string(kStem) + "_1.qdx")) + " 2 " + quote(genotypes) + " 1");
    ASSERT_EQ(exported.exitStatus, 0) << exported.console;
    const test_support::RunResult r = e2e_tools::runShell(
        "Rscript " + quote(e2e_tools::sourcePath("tests/e2e/summary_statistics_adegenet.R")) + " " +
        quote(genotypes) + " 2");
    ASSERT_EQ(r.exitStatus, 0) << r.console;

    // adegenet's Hs is 1 - sum p^2; the table's he is unbiased, n/(n-1) times it.
    int samples = 0;
    std::istringstream lines(r.console);
    std::string name;
    double genes = 0, hs = 0, hobs = 0;
    while (lines >> name >> genes >> hs >> hobs) {
        ++samples;
        EXPECT_NEAR(valueOf("msat_he_" + name), hs * genes / (genes - 1), 1e-5) << name;
        EXPECT_NEAR(valueOf("msat_ho_" + name), hobs, 1e-5) << name;
    }
    EXPECT_EQ(samples, 7) << r.console;
}

TEST(SummaryStatisticsTest, TheKeyAddsItsFileAndChangesNoOtherOutput) {
    ScratchDir without;
    ScratchDir with;
    prepareSmallExample(without, false, 0);
    prepareSmallExample(with, true, 0);
    ASSERT_EQ(test_support::runProgram(without.path(), {"settings.txt"}).exitStatus, 0);
    ASSERT_EQ(test_support::runProgram(with.path(), {"settings.txt"}).exitStatus, 0);
    std::map<std::string, std::string> withFiles = filesIn(with.file("GeneticsOutput"));
    const std::map<std::string, std::string> withoutFiles = filesIn(without.file("GeneticsOutput"));
    ASSERT_EQ(withFiles.count("settings_samples_stats.tsv"), 1u);
    const std::vector<std::string> rows =
        test_support::splitLines(withFiles["settings_samples_stats.tsv"]);
    ASSERT_EQ(rows.size(), 1u + kSimulations);
    EXPECT_EQ(rows[0].rfind("simulation\tdna_S_Madrid\t", 0), 0u) << rows[0];
    for (int sim = 1; sim <= kSimulations; ++sim) {
        EXPECT_EQ(rows[static_cast<size_t>(sim)].substr(0, 2), std::to_string(sim) + "\t");
    }
    withFiles.erase("settings_samples_stats.tsv");
    EXPECT_EQ(withFiles, withoutFiles);  // and no partial_ file is left
}

TEST(SummaryStatisticsTest, AStatisticsFileThatCannotBeCreatedStopsTheRun) {
    ScratchDir dir;
    prepareSmallExample(dir, true, 0);
    // A folder where the staged file must go.
    fs::create_directories(dir.file("GeneticsOutput/partial_settings_samples_stats.tsv"));
    const test_support::RunResult run = test_support::runProgram(dir.path(), {"settings.txt"});
    EXPECT_NE(run.exitStatus, 0);
    const std::string message = "cannot create the output file '" +
                                std::string("GeneticsOutput/settings_samples_stats.tsv") + "'";
    EXPECT_TRUE(contains(run.console, message)) << run.console;
    EXPECT_TRUE(contains(dir.read("vastrid2.log"), message));
    EXPECT_FALSE(dir.exists("GeneticsOutput/settings_samples_stats.tsv"));
    EXPECT_FALSE(dir.exists("GeneticsOutput/settings_samples_1.qdx"));
}

}  // namespace
