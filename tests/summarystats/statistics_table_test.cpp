// The statistics table: column names, number format, and one whole row of a
// small hand-worked simulation.

#include "summarystats/statistics_table.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "summarystats/isolation_by_distance.h"
#include "summarystats/simulation_recorder.h"

namespace {

std::vector<std::string> fields(const std::string& line) {
    std::vector<std::string> out;
    std::string text = line;
    if (!text.empty() && text.back() == '\n') text.pop_back();
    std::stringstream in(text);
    for (std::string field; std::getline(in, field, '\t');) out.push_back(field);
    return out;
}

TEST(StatisticsTable, FormatsNumbers) {
    const struct {
        double value;
        const char* text;
    } cases[] = {{std::numeric_limits<double>::quiet_NaN(), "NA"},
                 {0.0, "0"},
                 {-0.0, "0"},
                 {3.0, "3"},
                 {1234567.0, "1234567"},
                 {-2.0, "-2"},
                 {0.1, "0.1"},
                 {1.0 / 3, "0.333333"},
                 {-0.0049999999, "-0.005"},
                 {2.5e-7, "2.5e-07"},
                 {1e20, "1e+20"}};
    for (const auto& c : cases) EXPECT_EQ(c.text, formatStatistic(c.value)) << c.value;
}

TEST(StatisticsTable, NamesColumnsWithoutPrefixForOneDataType) {
    const StatisticsTable table({StatisticsType::Microsatellite}, {"Madrid", "Paris"}, {2, 2},
                                false);
    EXPECT_EQ(
        "simulation\tnall_Madrid\tnall_Paris\tnall_all\the_Madrid\the_Paris\the_all\trange_Madrid\t"
        "range_Paris\trange_all\tvar_Madrid\tvar_Paris\tvar_all\tM_Madrid\tM_Paris\tM_all\t"
        "dxy_Madrid_Paris\tfst_Madrid_Paris\n",
        table.header());
}

TEST(StatisticsTable, PrefixesTypesAndMakesSampleNamesUnique) {
    // Types in any order are written DNA, SNP, RFLP, microsatellites; "all",
    // a repeated name and characters outside [A-Za-z0-9._-] are changed.
    const StatisticsTable table(
        {StatisticsType::Microsatellite, StatisticsType::Snp, StatisticsType::Dna},
        {"all", "Le Puy", "Le Puy", "x\ty"}, {2, 2, 2, 2}, true);
    EXPECT_EQ((std::vector<std::string>{"all.1", "Le_Puy", "Le_Puy.3", "x_y"}),
              table.sampleLabels());
    const std::vector<std::string> header = fields(table.header());
    // Per type: 7 statistics x (4 samples + all) + 2 x 6 pairs (diploid:
    // ho); microsatellites 6 x 5 + 12.
    ASSERT_EQ(1u + 2 * (35 + 12) + (30 + 12), header.size());
    EXPECT_EQ("dna_S_all.1", header[1]);
    EXPECT_EQ("dna_S_all", header[5]);
    EXPECT_EQ("dna_ho_x_y", header[34]);
    EXPECT_EQ("dna_dxy_all.1_Le_Puy", header[36]);
    EXPECT_EQ("dna_fst_Le_Puy.3_x_y", header[47]);
    EXPECT_EQ("snp_S_all.1", header[48]);
    EXPECT_EQ("msat_nall_all.1", header[95]);
    EXPECT_EQ("msat_fst_Le_Puy.3_x_y", header.back());
}

TEST(StatisticsTable, WritesTheRowOfASmallSimulation) {
    // Samples A = genes 0,1 and B = genes 2,3. DNA: 00 01 | 11 11 (see the
    // sequence cases), each site on a chromosome of its own; microsatellite:
    // 10 12 | 12 15.
    SimulationGenes genes(4);
    const int8_t site0[] = {0, 0, 1, 1};
    const int8_t site1[] = {0, 1, 1, 1};
    genes.dna.startChromosome();
    genes.dna.addSite(site0);
    genes.dna.startChromosome();
    genes.dna.addSite(site1);
    const int32_t locus[] = {10, 12, 12, 15};
    genes.microsatellites.addLocus(locus);
    const StatisticsTable table({StatisticsType::Dna, StatisticsType::Microsatellite}, {"A", "B"},
                                {2, 2}, false);
    const std::vector<std::string> names = fields(table.header());
    const std::vector<std::string> values = fields(table.row(7, genes));
    ASSERT_EQ(names.size(), values.size());
    const std::vector<std::pair<std::string, std::string>> expected = {
        {"simulation", "7"},
        {"dna_S_A", "1"},
        {"dna_S_B", "0"},
        {"dna_S_all", "2"},
        {"dna_pi_A", "1"},
        {"dna_pi_B", "0"},
        {"dna_pi_all", "1.16667"},
        {"dna_thetaW_A", "1"},
        {"dna_thetaW_B", "0"},
        {"dna_thetaW_all", "1.09091"},
        {"dna_tajimaD_A", "NA"},
        {"dna_tajimaD_B", "NA"},
        {"dna_tajimaD_all", "0.59158"},
        // Haplotypes per chromosome, A: 0 0 and 0 1; all: 0 0 1 1 and 0 1 1 1.
        {"dna_nhap_A", "1.5"},
        {"dna_nhap_B", "1"},
        {"dna_nhap_all", "2"},
        {"dna_hapdiv_A", "0.5"},
        {"dna_hapdiv_B", "0"},
        {"dna_hapdiv_all", "0.583333"},
        {"dna_dxy_A_B", "1.5"},
        {"dna_fst_A_B", "0.666667"},
        {"msat_nall_A", "2"},
        {"msat_nall_B", "2"},
        {"msat_nall_all", "3"},
        {"msat_he_A", "1"},
        {"msat_he_B", "1"},
        {"msat_he_all", "0.833333"},
        {"msat_range_A", "2"},
        {"msat_range_B", "3"},
        {"msat_range_all", "5"},
        {"msat_var_A", "2"},
        {"msat_var_B", "4.5"},
        {"msat_var_all", "4.25"},
        {"msat_M_A", "0.666667"},
        {"msat_M_B", "0.5"},
        {"msat_M_all", "0.5"},
        {"msat_dxy_A_B", "0.75"},
        {"msat_fst_A_B", "-0.333333"}};
    ASSERT_EQ(expected.size(), names.size());
    for (size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(expected[i].first, names[i]);
        EXPECT_EQ(expected[i].second, values[i]) << names[i];
    }
}

// A sample without genes in this run keeps its columns, all NA, and the pair
// columns that involve it are NA; every other value is that of the table
// without the sample.
TEST(StatisticsTable, ASampleWithoutGenesKeepsItsColumnsWithNA) {
    SimulationGenes genes(4);
    const int8_t site0[] = {0, 0, 1, 1};
    const int8_t site1[] = {0, 1, 1, 1};
    genes.dna.startChromosome();
    genes.dna.addSite(site0);
    genes.dna.addSite(site1);
    const int32_t locus[] = {10, 12, 12, 15};
    genes.microsatellites.addLocus(locus);
    const std::vector<StatisticsType> types = {StatisticsType::Dna, StatisticsType::Microsatellite};
    for (bool diploid : {false, true}) {
        const StatisticsTable withGone(types, {"A", "Gone", "B"}, {2, 0, 2}, diploid);
        const StatisticsTable withoutGone(types, {"A", "B"}, {2, 2}, diploid);
        EXPECT_EQ(StatisticsTable(types, {"A", "Gone", "B"}, {2, 2, 2}, diploid).header(),
                  withGone.header());
        const std::vector<std::string> names = fields(withGone.header());
        const std::vector<std::string> values = fields(withGone.row(1, genes));
        const std::vector<std::string> namesWithout = fields(withoutGone.header());
        const std::vector<std::string> valuesWithout = fields(withoutGone.row(1, genes));
        ASSERT_EQ(names.size(), values.size());
        int gone = 0;
        for (size_t i = 0; i < names.size(); ++i) {
            if (names[i].find("Gone") != std::string::npos) {
                EXPECT_EQ("NA", values[i]) << names[i];
                ++gone;
                continue;
            }
            size_t j = 0;
            while (j < namesWithout.size() && namesWithout[j] != names[i]) ++j;
            ASSERT_LT(j, namesWithout.size()) << names[i];
            EXPECT_EQ(valuesWithout[j], values[i]) << names[i];
        }
        // Per type: its statistics and 2 pairs x (dxy, fst).
        EXPECT_EQ(diploid ? 7 + 4 + 6 + 4 : 6 + 4 + 5 + 4, gone);
    }
}

// Names are cleaned byte by byte: each byte of a multi-byte UTF-8 character
// becomes '_' (so "é" gives "__"), as does a Latin-1 byte.
TEST(StatisticsTable, CleansSampleNamesBytePerByte) {
    const struct {
        const char* name;
        const char* label;
    } cases[] = {{"Z\xc3\xbcrich", "Z__rich"},            // Zürich in UTF-8
                 {"Z\xfcrich", "Z_rich"},                 // Zürich in Latin-1
                 {"\xe5\x8c\x97\xe4\xba\xac", "______"},  // two 3-byte characters
                 {"a.b-c_d9", "a.b-c_d9"},
                 {"", "sample"}};
    for (const auto& c : cases) EXPECT_EQ(c.label, cleanSampleName(c.name)) << c.label;
}

// A type whose every chromosome lost its genealogy: the recorder marks every
// type without data until a chromosome holding it is recorded, and all the
// type's columns are NA, not the S = 0, pi = 0, nhap = 1 of genes without sites.
TEST(StatisticsTable, ATypeWithoutRecordedChromosomeIsNA) {
    SimulationRecorder recorder;
    recorder.start(4);
    StatisticsTable table({StatisticsType::Snp, StatisticsType::Rflp}, {"A", "B"}, {2, 2}, true);
    table.addSiteFrequencySpectrum(3);
    table.addIsolationByDistance({{0, 0}, {0, 1}});
    const std::vector<std::string> names = fields(table.header());
    const std::vector<std::string> values = fields(table.row(1, recorder.genes()));
    ASSERT_EQ(names.size(), values.size());
    for (size_t i = 1; i < names.size(); ++i) EXPECT_EQ("NA", values[i]) << names[i];
    // Genes filled by hand have every type.
    const std::vector<std::string> filled = fields(table.row(1, SimulationGenes(4)));
    EXPECT_EQ("0", filled[1]) << names[1];
}

// The optional groups come after every column of the plain table, type by
// type: the spectrum (DNA and SNP only), then the isolation-by-distance fit.
TEST(StatisticsTable, AddsTheSpectrumAndIsolationByDistanceAfterEveryColumn) {
    const std::vector<StatisticsType> types = {StatisticsType::Dna, StatisticsType::Rflp,
                                               StatisticsType::Microsatellite};
    // Samples A, B, C of 2 genes on the equator at 0, 1 and 3 degrees.
    const std::vector<GeoPosition> positions = {{0, 0}, {0, 1}, {0, 3}};
    const StatisticsTable plain(types, {"A", "B", "C"}, {2, 2, 2}, false);
    StatisticsTable table(types, {"A", "B", "C"}, {2, 2, 2}, false);
    table.addSiteFrequencySpectrum(2);
    table.addIsolationByDistance(positions);
    const std::string plainHeader = plain.header();
    const std::string header = table.header();
    ASSERT_EQ(0u, header.rfind(plainHeader.substr(0, plainHeader.size() - 1), 0));
    EXPECT_EQ(
        "\tdna_sfs_1\tdna_sfs_2\tdna_ibd_slope\tdna_ibd_r\trflp_ibd_slope\trflp_ibd_r"
        "\tmsat_ibd_slope\tmsat_ibd_r\n",
        header.substr(plainHeader.size() - 1));

    // DNA sites: A = 00, B = 01, C = 11 at site 0 (2 of 6: class 2); site 1
    // a singleton in C. Microsatellites all alike (no F_ST); RFLP no site.
    SimulationGenes genes(6);
    const int8_t site0[] = {0, 0, 0, 1, 1, 1};
    const int8_t site1[] = {0, 0, 0, 0, 0, 1};
    genes.dna.addSite(site0);
    genes.dna.addSite(site1);
    const int32_t locus[] = {10, 10, 10, 10, 10, 10};
    genes.microsatellites.addLocus(locus);
    const std::vector<std::string> names = fields(header);
    const std::vector<std::string> values = fields(table.row(1, genes));
    const std::vector<std::string> plainValues = fields(plain.row(1, genes));
    ASSERT_EQ(names.size(), values.size());
    for (size_t i = 0; i < plainValues.size(); ++i) EXPECT_EQ(plainValues[i], values[i]);
    auto valueOf = [&](const std::string& column) {
        for (size_t i = 0; i < names.size(); ++i)
            if (names[i] == column) return values[i];
        return std::string("no column");
    };
    EXPECT_EQ("0.5", valueOf("dna_sfs_1"));
    EXPECT_EQ("0.5", valueOf("dna_sfs_2"));
    // pi: A 0, B 1, C 1; dxy: A-B 0.5, A-C 1.5, B-C 1; so F_ST 0, 2/3, 0 at
    // 1, 3 and 2 degrees of the equator.
    EXPECT_EQ("0", valueOf("dna_fst_A_B"));
    EXPECT_EQ("0", valueOf("dna_fst_B_C"));
    const double degree = kEarthRadiusKm * std::acos(-1.0) / 180;
    const IsolationByDistance fit =
        isolationByDistance({0.0, 2.0 / 3, 0.0}, {degree, 3 * degree, 2 * degree});
    ASSERT_EQ(3, fit.pairs);
    EXPECT_EQ(formatStatistic(fit.slope), valueOf("dna_ibd_slope"));
    EXPECT_EQ(formatStatistic(fit.correlation), valueOf("dna_ibd_r"));
    EXPECT_EQ("NA", valueOf("rflp_ibd_slope"));  // no site: no F_ST
    EXPECT_EQ("NA", valueOf("msat_ibd_r"));
}

}  // namespace
