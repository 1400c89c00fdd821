// vastrid2 --stats: the project file of a simulation, and its VCF file (DNA
// and SNP) with a Genepop file made from its microsatellites, given back to
// --stats give that simulation's row of the statistics table byte for byte
// (the `simulation` column is 0), with the same header, for haploid and
// diploid data of every data type; a simulation masked with an observed
// file's gaps gives the row of that file. Bad data stop the run with exit status 1,
// the message on the console and in the log, no sanitizer report and no
// output file.

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "e2e/external_tools.h"
#include "support/test_support.h"

namespace {

using e2e_tools::contains;
using test_support::RunResult;
using test_support::ScratchDir;
using test_support::splitLines;

const char* const kStem = "GeneticsOutput/settings_samples";
constexpr int kSimulations = 2;

// Chromosome 1: DNA then SNP; 2: microsatellites then RFLP; 3: SNP.
const char* const kEveryType =
    "3\n#chromosome 1\n2\nDNA 40 0 0.0002 0.7\nSNP 6 0 0.05\n"
    "#chromosome 2\n2\nMICROSAT 4 0 0.0005 0 0\nRFLP 5 0 0.001\n"
    "#chromosome 3\n1\nSNP 8 0 0\n";
// The same without RFLP: VCF and Genepop give all of it.
const char* const kVcfAndGenepop =
    "3\n#chromosome 1\n2\nDNA 40 0 0.0002 0.7\nSNP 6 0 0.05\n"
    "#chromosome 2\n1\nMICROSAT 4 0 0.0005 0 0\n"
    "#chromosome 3\n1\nSNP 8 0 0\n";
const char* const kDnaOnly =
    "2\n#chromosome 1\n1\nDNA 60 0 0.0002 0.7\n#chromosome 2\n1\nDNA 30 0 0.0003 0.5\n";

std::vector<std::string> fields(const std::string& line, char separator) {
    std::vector<std::string> found;
    std::istringstream in(line);
    for (std::string field; std::getline(in, field, separator);) found.push_back(field);
    return found;
}

// The microsatellites of a project file (all on chromosome 2, the tab field 3
// of a gene line) as a Genepop file: one population per sample, alleles of
// three digits (the written repeat number plus 500).
std::string genepopOf(const std::string& projectFile, bool diploid) {
    std::vector<std::vector<std::vector<std::string>>> populations;  // genes' alleles
    bool inData = false;
    for (const std::string& line : splitLines(projectFile)) {
        if (contains(line, "SampleData= {")) {
            inData = true;
            populations.emplace_back();
        } else if (line == "}") {
            inData = false;
        } else if (inData && !line.empty()) {
            std::istringstream alleles(fields(line, '\t').at(3));
            populations.back().emplace_back();
            for (std::string allele; alleles >> allele;)
                populations.back().back().push_back(allele);
        }
    }
    std::string text = "microsatellites of a simulation\nm1\nm2\nm3\nm4\n";
    const size_t ploidy = diploid ? 2 : 1;
    for (size_t p = 0; p < populations.size(); ++p) {
        text += "Pop\n";
        const auto& genes = populations[p];
        for (size_t g = 0; g < genes.size(); g += ploidy) {
            text += "ind" + std::to_string(p) + "_" + std::to_string(g) + " ,";
            for (size_t l = 0; l < genes[g].size(); ++l) {
                text += " ";
                for (size_t a = 0; a < ploidy; ++a) text += genes[g + a].at(l);
            }
            text += "\n";
        }
    }
    return text;
}

struct RoundTrip {
    const char* name;
    const char* genetics;
    bool diploid;
    bool vcf;  // VCF and Genepop instead of the project file
    bool missingShare;
    bool optionalColumns;  // the site-frequency spectrum and isolation by distance
};

class ObservedStatisticsRoundTrip : public ::testing::TestWithParam<RoundTrip> {};

TEST_P(ObservedStatisticsRoundTrip, GivesTheSimulationsRow) {
    const RoundTrip& c = GetParam();
    ScratchDir dir;
    e2e_tools::copyFolder(e2e_tools::sourcePath("examples/small"), dir);
    dir.write("genetics.par", c.genetics);
    dir.write("settings.txt",
              dir.read("settings.txt") + "\nNumGeneticSimulations=" + std::to_string(kSimulations) +
                  "\nNexusFile=0\nGenealogiesFile=0\nSummaryStatisticsFile=1\nRandomSeed=11\n"
                  "VcfFile=" +
                  (c.vcf ? "1" : "0") + "\nGenotypicData=" + (c.diploid ? "1" : "0") +
                  (c.missingShare ? "\nStatisticsMissingShare=1\n" : "\n") +
                  (c.optionalColumns ? "SfsClasses=4\nIsolationByDistance=1\n" : ""));
    const RunResult run = test_support::runProgram(dir.path(), {"settings.txt"});
    ASSERT_EQ(run.exitStatus, 0) << run.console;
    const std::vector<std::string> simulated =
        splitLines(dir.read(std::string(kStem) + "_stats.tsv"));
    ASSERT_EQ(simulated.size(), 1u + kSimulations);
    if (c.missingShare) {
        EXPECT_TRUE(contains(simulated[0], "missing_Cairo")) << simulated[0];
    }
    if (c.optionalColumns) {
        EXPECT_TRUE(contains(simulated[0], "sfs_4")) << simulated[0];
        EXPECT_TRUE(contains(simulated[0], "ibd_slope")) << simulated[0];
    }

    for (int sim = 1; sim <= kSimulations; ++sim) {
        SCOPED_TRACE("simulation " + std::to_string(sim));
        const std::string base = std::string(kStem) + "_" + std::to_string(sim);
        std::vector<std::string> arguments = {"--stats", "settings.txt"};
        if (c.vcf) {
            arguments.push_back(base + ".vcf");
            if (contains(c.genetics, "MICROSAT")) {
                arguments.push_back(
                    dir.write("msat.gen", genepopOf(dir.read(base + ".qdx"), c.diploid)));
            }
        } else {
            arguments.push_back(base + ".qdx");
        }
        arguments.insert(arguments.end(), {"-o", "observed.tsv"});
        const RunResult stats = test_support::runProgram(dir.path(), arguments);
        ASSERT_EQ(stats.exitStatus, 0) << stats.console;
        EXPECT_TRUE(contains(stats.console, "Observed statistics written to 'observed.tsv'"));
        const std::vector<std::string> observed = splitLines(dir.read("observed.tsv"));
        ASSERT_EQ(observed.size(), 2u);
        EXPECT_EQ(observed[0], simulated[0]);
        const std::string row = simulated[static_cast<size_t>(sim)];
        EXPECT_EQ(observed[1], "0" + row.substr(row.find('\t')));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Data, ObservedStatisticsRoundTrip,
    ::testing::Values(
        RoundTrip{"ProjectFileEveryTypeHaploid", kEveryType, false, false, false, false},
        RoundTrip{"ProjectFileEveryTypeDiploid", kEveryType, true, false, true, true},
        RoundTrip{"VcfAndGenepopHaploid", kVcfAndGenepop, false, true, true, true},
        RoundTrip{"VcfAndGenepopDiploid", kVcfAndGenepop, true, true, false, false},
        RoundTrip{"VcfDnaOnlyDiploid", kDnaOnly, true, true, true, true}),
    [](const ::testing::TestParamInfo<RoundTrip>& caseInfo) {
        return std::string(caseInfo.param.name);
    });

// The project file (chromosome 1: DNA and SNP characters; 2: four
// microsatellites then RFLP characters; 3: SNP characters) with every
// seventh state of a gene line missing.
std::string withGapsInProjectFile(const std::string& text) {
    std::string gapped;
    bool inData = false;
    int count = 0;
    for (const std::string& line : splitLines(text)) {
        std::string out = line;
        if (contains(line, "SampleData= {")) {
            inData = true;
        } else if (line == "}") {
            inData = false;
        } else if (inData && !line.empty()) {
            std::vector<std::string> field = fields(line, '\t');
            for (size_t f : {size_t{2}, size_t{4}}) {
                for (char& c : field.at(f)) {
                    if (c != ' ' && ++count % 7 == 0) c = '?';
                }
            }
            std::vector<std::string> loci = fields(field.at(3), ' ');
            if (++count % 3 == 0) loci.at(count % 4) = "?";
            for (char& c : loci.at(4)) {
                if (++count % 7 == 0) c = '?';
            }
            field[3].clear();
            for (const std::string& locus : loci) field[3] += locus + " ";
            out.clear();
            for (const std::string& f : field) out += f + "\t";
            out.pop_back();
        }
        gapped += out + "\n";
    }
    return gapped;
}

// A VCF file with every fifth allele call missing.
std::string withGapsInVcf(const std::string& text) {
    std::string gapped;
    int count = 0;
    for (const std::string& line : splitLines(text)) {
        std::string out = line;
        if (line.rfind("#", 0) != 0) {
            std::vector<std::string> field = fields(line, '\t');
            for (size_t f = 9; f < field.size(); ++f) {
                for (char& c : field[f]) {
                    if (c >= '0' && c <= '9' && ++count % 5 == 0) c = '.';
                }
            }
            out.clear();
            for (const std::string& f : field) out += f + "\t";
            out.pop_back();
        }
        gapped += out + "\n";
    }
    return gapped;
}

// MissingDataMask: a simulation masked with an observed file's gaps gives the
// row --stats gives for that file, when the file is the same simulation's
// data with gaps (same seed, same genealogies): the same genes are missing on
// both sides, and so are the shares of missing genes.
struct MaskCase {
    const char* name;
    const char* genetics;
    bool diploid;
    bool vcf;  // the mask is the VCF file (microsatellites from a Genepop file without gaps)
};

class MissingDataMaskRoundTrip : public ::testing::TestWithParam<MaskCase> {};

TEST_P(MissingDataMaskRoundTrip, GivesTheRowOfTheMaskedData) {
    const MaskCase& c = GetParam();
    ScratchDir dir;
    e2e_tools::copyFolder(e2e_tools::sourcePath("examples/small"), dir);
    dir.write("genetics.par", c.genetics);
    const std::string settings =
        dir.read("settings.txt") +
        "\nNumGeneticSimulations=1\nNexusFile=0\nGenealogiesFile=0\nSummaryStatisticsFile=1\n"
        "StatisticsMissingShare=1\nRandomSeed=17\nVcfFile=" +
        (c.vcf ? "1" : "0") + "\nGenotypicData=" + (c.diploid ? "1" : "0") + "\n";
    dir.write("settings.txt", settings);
    const RunResult first = test_support::runProgram(dir.path(), {"settings.txt"});
    ASSERT_EQ(first.exitStatus, 0) << first.console;
    const std::string base = std::string(kStem) + "_1";
    std::vector<std::string> arguments = {"--stats", "settings.txt"};
    std::string mask;
    if (c.vcf) {
        mask = dir.write("gapped.vcf", withGapsInVcf(dir.read(base + ".vcf")));
        arguments.push_back(mask);
        arguments.push_back(dir.write("msat.gen", genepopOf(dir.read(base + ".qdx"), c.diploid)));
    } else {
        mask = dir.write("gapped.qdx", withGapsInProjectFile(dir.read(base + ".qdx")));
        arguments.push_back(mask);
    }
    arguments.insert(arguments.end(), {"-o", "observed.tsv"});
    const RunResult stats = test_support::runProgram(dir.path(), arguments);
    ASSERT_EQ(stats.exitStatus, 0) << stats.console;

    dir.write("settings.txt", settings + "MissingDataMask=" + mask + "\n");
    const RunResult masked = test_support::runProgram(dir.path(), {"settings.txt"});
    ASSERT_EQ(masked.exitStatus, 0) << masked.console;
    const std::vector<std::string> simulated =
        splitLines(dir.read(std::string(kStem) + "_stats.tsv"));
    const std::vector<std::string> observed = splitLines(dir.read("observed.tsv"));
    ASSERT_EQ(simulated.size(), 2u);
    ASSERT_EQ(observed.size(), 2u);
    EXPECT_EQ(observed[0], simulated[0]);
    EXPECT_EQ(observed[1], "0" + simulated[1].substr(simulated[1].find('\t')));
    // The gaps are there: some share of missing genes is not 0.
    const std::vector<std::string> names = fields(observed[0], '\t');
    const std::vector<std::string> values = fields(observed[1], '\t');
    bool gaps = false;
    for (size_t k = 0; k < names.size(); ++k)
        gaps = gaps || (contains(names[k], "missing_") && values.at(k) != "0");
    EXPECT_TRUE(gaps) << observed[1];
}

INSTANTIATE_TEST_SUITE_P(
    Data, MissingDataMaskRoundTrip,
    ::testing::Values(MaskCase{"ProjectFileEveryTypeDiploid", kEveryType, true, false},
                      MaskCase{"ProjectFileEveryTypeHaploid", kEveryType, false, false},
                      MaskCase{"VcfHaploid", kVcfAndGenepop, false, true}),
    [](const ::testing::TestParamInfo<MaskCase>& caseInfo) {
        return std::string(caseInfo.param.name);
    });

// A small haploid run of DNA and microsatellites (one simulation), and its
// project file, ready for --stats.
class ObservedStatisticsBadInput : public ::testing::Test {
  protected:
    void SetUp() override {
        e2e_tools::copyFolder(e2e_tools::sourcePath("examples/small"), dir);
        dir.write("settings.txt", dir.read("settings.txt") +
                                      "\nNumGeneticSimulations=1\nNexusFile=0\nGenealogiesFile=0\n"
                                      "RandomSeed=5\n");
        const RunResult run = test_support::runProgram(dir.path(), {"settings.txt"});
        ASSERT_EQ(run.exitStatus, 0) << run.console;
        qdx = dir.read(std::string(kStem) + "_1.qdx");
    }
    // Runs --stats and checks the refusal: exit 1, the message on the console
    // and in the log, no output.
    void expectRefused(const std::vector<std::string>& arguments, const std::string& message) {
        std::vector<std::string> all = {"--stats"};
        all.insert(all.end(), arguments.begin(), arguments.end());
        all.insert(all.end(), {"-o", "out/observed.tsv"});
        dir.write("out/keep", "");
        const RunResult stats = test_support::runProgram(dir.path(), all);
        EXPECT_EQ(stats.exitStatus, 1) << stats.console;
        EXPECT_TRUE(contains(stats.console, message)) << stats.console;
        EXPECT_TRUE(contains(dir.read("vastrid2.log"), message)) << dir.read("vastrid2.log");
        for (const char* report : {"AddressSanitizer", "LeakSanitizer", "runtime error:"}) {
            EXPECT_FALSE(contains(stats.console, report)) << stats.console;
        }
        EXPECT_FALSE(dir.exists("out/observed.tsv"));
        EXPECT_FALSE(dir.exists("out/partial_observed.tsv"));
    }
    ScratchDir dir;
    std::string qdx;
};

TEST_F(ObservedStatisticsBadInput, EachFaultIsNamed) {
    // The command line.
    expectRefused({"settings.txt"}, "--stats needs a settings file and at least one data file");
    expectRefused({"missing.txt", "data.qdx"}, "the settings file 'missing.txt' cannot be opened");
    // A data file that cannot be opened.
    expectRefused({"settings.txt", "nowhere.qdx"}, "the data file 'nowhere.qdx' cannot be opened");
    // A project file naming a sample the sample file does not have.
    std::string renamed = qdx;
    renamed.replace(renamed.find("SampleName=\"Paris\""), 18, "SampleName=\"Lyon\"");
    dir.write("renamed.qdx", renamed);
    expectRefused({"settings.txt", "renamed.qdx"}, "project file 'renamed.qdx', line ");
    expectRefused({"settings.txt", "renamed.qdx"},
                  ": the sample 'Lyon' is not in the sample file 'samples.sam'");
    // A VCF file gives no microsatellite: the type is not covered.
    dir.write("dna.vcf",
              "##fileformat=VCFv4.2\n#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\tFORMAT\tx\n");
    dir.write("map.txt", "x Madrid\n");
    expectRefused({"settings.txt", "dna.vcf", "--popmap", "map.txt"},
                  "sample 'Madrid' has 1 genes in this file; the sample file 'samples.sam' gives "
                  "it 10 genes");
    // The project file twice: each type from one file.
    dir.write("copy.qdx", qdx);
    expectRefused({"settings.txt", "copy.qdx", "copy.qdx"}, "the DNA data are given by two files");
    // Two samples of one name cannot be told apart in observed data.
    const std::string samples = dir.read("samples.sam");
    std::string twice = samples;
    twice.replace(twice.find("Paris"), 5, "Madrid");
    dir.write("samples.sam", twice);
    expectRefused(
        {"settings.txt", "copy.qdx"},
        "sample file 'samples.sam', line 3: the sample name 'Madrid' is also that of line 2");
    dir.write("samples.sam", samples);
    // A population map naming an unknown sample.
    dir.write("badmap.txt", "x Lisbon\n");
    expectRefused(
        {"settings.txt", "copy.qdx", "--popmap", "badmap.txt"},
        "population map 'badmap.txt', line 1: the sample 'Lisbon' of individual 'x' is not in "
        "the sample file 'samples.sam'");
}

TEST_F(ObservedStatisticsBadInput, DefaultOutputSitsBesideTheGeneticOutputs) {
    // Without -o: <genetic output base>_observed_stats.tsv, and the shares of
    // missing genes on the console and in the log.
    std::string gapped = qdx;
    const size_t data = gapped.find("SampleData= {\n") + 14;
    const size_t tab = gapped.find('\t', gapped.find('\t', data) + 1);
    gapped[tab + 1] = '?';  // the first DNA site of Madrid's first gene
    dir.write("gapped.qdx", gapped);
    const RunResult stats =
        test_support::runProgram(dir.path(), {"--stats", "settings.txt", "gapped.qdx"});
    ASSERT_EQ(stats.exitStatus, 0) << stats.console;
    const std::string table = dir.read(std::string(kStem) + "_observed_stats.tsv");
    EXPECT_EQ(splitLines(table).size(), 2u);
    EXPECT_EQ(table.rfind("simulation\t", 0), 0u);
    EXPECT_FALSE(contains(table, "missing_")) << "the header stays that of the simulations";
    // One of Madrid's 10 genes lacks one of the 300 DNA sites.
    const std::string share = "dna_missing_Madrid\t" + std::string("0.000333333");
    EXPECT_TRUE(contains(stats.console, share)) << stats.console;
    EXPECT_TRUE(contains(dir.read("vastrid2.log"), share));
}

}  // namespace
