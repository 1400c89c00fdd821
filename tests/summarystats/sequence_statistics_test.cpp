// Sequence statistics on small hand-worked data sets. Expected values were
// worked out by hand from the definitions (Tajima's D with exact fractions).

#include "summarystats/sequence_statistics.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace {

const double NA = std::nan("");

// Genes as strings of states, '0'..'3', '-' for a missing state;
// chromosomeStarts: the first site of each chromosome (none: one chromosome).
SiteStates sitesOf(const std::vector<std::string>& genes,
                   const std::vector<int>& chromosomeStarts = {}) {
    SiteStates sites(static_cast<int>(genes.size()));
    const size_t numSites = genes.empty() ? 0 : genes[0].size();
    for (size_t s = 0; s <= numSites; ++s) {
        for (int start : chromosomeStarts) {
            if (static_cast<size_t>(start) == s) sites.startChromosome();
        }
        if (s == numSites) break;
        std::vector<int8_t> column;
        for (const std::string& gene : genes)
            column.push_back(gene[s] == '-' ? kMissingState : static_cast<int8_t>(gene[s] - '0'));
        sites.addSite(column.data());
    }
    return sites;
}

void expectValue(double expected, double actual, const std::string& what) {
    if (std::isnan(expected)) {
        EXPECT_TRUE(std::isnan(actual)) << what << " should be NA, is " << actual;
    } else {
        EXPECT_NEAR(expected, actual, 1e-12 * (1.0 + std::fabs(expected))) << what;
    }
}

struct SequenceCase {
    const char* name;
    std::vector<std::string> genes;
    GeneRange sample;
    bool diploid;
    SequenceStatistics expected;             // S, pi, thetaW, D, nhap, hapdiv, ho
    std::vector<int> chromosomeStarts = {};  // none: all sites on one chromosome
};

class SequenceStatisticsTest : public ::testing::TestWithParam<SequenceCase> {};

TEST_P(SequenceStatisticsTest, MatchesHandWorkedValues) {
    const SequenceCase& c = GetParam();
    const SiteStates sites = sitesOf(c.genes, c.chromosomeStarts);
    const SequenceStatistics got =
        sequenceStatistics(sites, haplotypesByChromosome(sites), c.sample, c.diploid);
    expectValue(c.expected.segregatingSites, got.segregatingSites, "S");
    expectValue(c.expected.meanPairwiseDifferences, got.meanPairwiseDifferences, "pi");
    expectValue(c.expected.wattersonTheta, got.wattersonTheta, "thetaW");
    expectValue(c.expected.tajimaD, got.tajimaD, "tajimaD");
    expectValue(c.expected.haplotypes, got.haplotypes, "nhap");
    expectValue(c.expected.haplotypeDiversity, got.haplotypeDiversity, "hapdiv");
    expectValue(c.expected.observedHeterozygosity, got.observedHeterozygosity, "ho");
}

// 000 001 101 101: pairwise differences 1,2,2,1,1,0 -> pi 7/6; S 2; a1 11/6;
// haplotype counts 1,1,2 -> 4/3 (1 - 6/16) = 5/6; individuals (000,001) and
// (101,101): one of two heterozygous.
const std::vector<std::string> kFour = {"000", "001", "101", "101"};

INSTANTIATE_TEST_SUITE_P(
    Cases, SequenceStatisticsTest,
    ::testing::Values(
        SequenceCase{"four_genes_haploid",
                     kFour,
                     {0, 4},
                     false,
                     {2, 7.0 / 6, 12.0 / 11, 0.5915801398995606, 3, 5.0 / 6, NA}},
        SequenceCase{"four_genes_diploid",
                     kFour,
                     {0, 4},
                     true,
                     {2, 7.0 / 6, 12.0 / 11, 0.5915801398995606, 3, 5.0 / 6, 0.5}},
        // kFour with sites 0-1 on one chromosome and site 2 on another: S, pi,
        // thetaW and D still over all sites; haplotypes 00 00 10 10 (2 of
        // them, diversity 1 - 4/12 = 2/3, no heterozygous individual) and
        // 0 1 1 1 (2, diversity 1 - 6/12 = 1/2, one of two heterozygous):
        // means 2, 7/12 and 1/4.
        SequenceCase{"two_chromosomes",
                     kFour,
                     {0, 4},
                     true,
                     {2, 7.0 / 6, 12.0 / 11, 0.5915801398995606, 2, 7.0 / 12, 0.25},
                     {0, 2}},
        // A chromosome without a polymorphic site still counts: one
        // haplotype, diversity 0, nobody heterozygous.
        SequenceCase{"chromosome_without_sites",
                     kFour,
                     {0, 4},
                     true,
                     {2, 7.0 / 6, 12.0 / 11, 0.5915801398995606, 2, 5.0 / 12, 0.25},
                     {0, 3}},
        // Five genes 000 100 010 001 000 (singletons): S 3, differences
        // sum 12 over 10 pairs -> pi 6/5; a1 25/12 -> thetaW 36/25.
        SequenceCase{"five_genes_D_negative",
                     {"000", "100", "010", "001", "000"},
                     {0, 5},
                     false,
                     {3, 6.0 / 5, 36.0 / 25, -1.0484930845477098, 4, 0.9, NA}},
        // Three genes: Tajima's variance is 0 below four genes.
        SequenceCase{"three_genes_no_D",
                     {"0", "1", "2"},
                     {0, 3},
                     false,
                     {1, 1.0, 1.0 / 1.5, NA, 3, 1.0, NA}},
        // No segregating site: D is NA, diversity 0.
        SequenceCase{"monomorphic",
                     {"22", "22", "22", "22", "22"},
                     {0, 5},
                     true,
                     {0, 0.0, 0.0, NA, 1, 0.0, 0.0}},
        // A single gene: only S and the haplotype count are defined.
        SequenceCase{"one_gene", {"01", "10"}, {1, 1}, true, {0, NA, NA, NA, 1, NA, NA}},
        // The sample is genes 2..5 only: the first two never count.
        SequenceCase{"range_inside_matrix",
                     {"33", "32", "00", "01", "00", "01"},
                     {2, 4},
                     true,
                     {1, 4.0 / 6, 1.0 / (11.0 / 6), 1.632993161855452, 2, 4.0 / 6, 1.0}},
        // A missing state leaves the gene out of that site: site 0 (0,1,-)
        // 1 differing pair of 1 and 2 genes, thetaW 1 / a1(2) = 1; site 1
        // (0,0,0) none. The gene with the gap has no haplotype: 2 haplotypes
        // of the other two genes, diversity 1.
        SequenceCase{"missing_state",
                     {"00", "10", "-0"},
                     {0, 3},
                     false,
                     {1, 1.0, 1.0, NA, 2, 1.0, NA}},
        // Diploid, four individuals: individual 1's second gene lacks site 1.
        // Site 0 (0,1,0,1,0,0,1,1): pi 16/28, segregating with 8 genes; site 1
        // (0,0,1,-,0,0,0,0): 6 differing pairs of 21, segregating with 7
        // genes. Haplotypes of the 7 genes with both sites: 00 10 01 00 00
        // 10 10 -> 3 haplotypes (3, 3, 1 copies), diversity 1 - 12/42;
        // ho over individuals 0, 2, 3: 1, 0, 0.
        SequenceCase{"missing_state_diploid",
                     {"00", "10", "01", "1-", "00", "00", "10", "10"},
                     {0, 8},
                     true,
                     {2, 16.0 / 28 + 6.0 / 21, 1 / wattersonA1(8) + 1 / wattersonA1(7),
                      tajimaDOfTheta(8, 2, 16.0 / 28 + 6.0 / 21,
                                     1 / wattersonA1(8) + 1 / wattersonA1(7)),
                      3, 1 - 12.0 / 42, 1.0 / 3}}),
    [](const ::testing::TestParamInfo<SequenceCase>& caseInfo) {
        return std::string(caseInfo.param.name);
    });

TEST(SequenceStatistics, HaplotypesAreNumberedByFirstAppearance) {
    const SiteStates sites = sitesOf({"01", "11", "01", "1-", "11"});
    EXPECT_EQ((std::vector<int>{0, 1, 0, -1, 1}), haplotypeNumbers(sites, 0));
    // No site: every gene carries the same (empty) haplotype.
    EXPECT_EQ((std::vector<int>{0, 0, 0}), haplotypeNumbers(SiteStates(3), 0));
    // Each site on its own chromosome: numbered chromosome by chromosome.
    const SiteStates split = sitesOf({"01", "11", "01", "1-", "11"}, {0, 1});
    EXPECT_EQ((ChromosomeHaplotypes{{0, 1, 0, 1, 1}, {0, 0, 0, -1, 0}}),
              haplotypesByChromosome(split));
}

TEST(SequenceStatistics, DifferencesBetweenSamplesAndHudsonFst) {
    // a = {00, 01}, b = {11, 11}: differences 2,2,1,1 -> 3/2; pi 1 and 0 ->
    // FST 1 - (1/2)/(3/2) = 2/3.
    const SiteStates sites = sitesOf({"00", "01", "11", "11"});
    const double between = meanDifferencesBetween(sites, {0, 2}, {2, 2});
    EXPECT_DOUBLE_EQ(1.5, between);
    EXPECT_DOUBLE_EQ(2.0 / 3, hudsonFst(1.0, 0.0, between));
    // No difference between the samples, none within: NA, not a division by 0.
    EXPECT_TRUE(std::isnan(hudsonFst(0.0, 0.0, 0.0)));
    EXPECT_TRUE(std::isnan(hudsonFst(NA, 0.5, 1.0)));
    EXPECT_TRUE(std::isnan(meanDifferencesBetween(sites, {0, 0}, {2, 2})));
    // One gene each is enough for differences between.
    EXPECT_DOUBLE_EQ(1.0, meanDifferencesBetween(sites, {1, 1}, {2, 1}));
}

// Equal means within and between make F_ST exactly 0, although their
// per-site quotients round differently: A = 011, B = 0100 at site 1 and
// A = 000, B = 0010 at site 2 give pi 2/3 + 0 and 1/2 + 1/2, within 5/6, and
// dxy 7/12 + 1/4 = 5/6, whose sums in doubles left F_ST = 1.1e-16.
TEST(SequenceStatistics, AnFstOfZeroIsWrittenZero) {
    const SiteStates sites = sitesOf({"00", "10", "10", "00", "10", "01", "00"});
    const GeneRange a{0, 3};
    const GeneRange b{3, 4};
    const double between = meanDifferencesBetween(sites, a, b);
    const double piA =
        sequenceStatistics(sites, haplotypesByChromosome(sites), a, false).meanPairwiseDifferences;
    const double piB =
        sequenceStatistics(sites, haplotypesByChromosome(sites), b, false).meanPairwiseDifferences;
    ASSERT_NE(0.5 * (piA + piB), between);  // the rounding the fault came from
    EXPECT_EQ(0.0, hudsonFst(piA, piB, between, sites.numSites()));
    // A value above the rounding bound of its sums is kept.
    EXPECT_EQ(1.0 - 0.5 / (0.5 + 1e-14), fstOfSums(0.5, 0.5 + 1e-14, 2));
    EXPECT_EQ(0.0, fstOfSums(0.5, 0.5 + 2e-16, 2));
}

TEST(SequenceStatistics, WattersonA1AndTajimaDLimits) {
    EXPECT_DOUBLE_EQ(0.0, wattersonA1(1));
    EXPECT_DOUBLE_EQ(1.0 + 0.5 + 1.0 / 3, wattersonA1(4));
    EXPECT_TRUE(std::isnan(tajimaD(3, 2.0, 1.0)));
    EXPECT_TRUE(std::isnan(tajimaD(10, 0.0, 0.0)));
    EXPECT_FALSE(std::isnan(tajimaD(4, 1.0, 0.5)));
}

}  // namespace

namespace {

// The differences between samples from counted states against the plain pass
// over the genes, on random data with missing states: equal to the last bit.
TEST(SequenceStatistics, CountedDifferencesEqualThePlainOnes) {
    uint32_t state = 12345;
    auto next = [&state]() {
        state = state * 1664525u + 1013904223u;
        return state >> 8;
    };
    for (int trial = 0; trial < 20; ++trial) {
        const int numGenes = 2 + static_cast<int>(next() % 40);
        const int numSites = static_cast<int>(next() % 60);
        SiteStates sites(numGenes);
        std::vector<int8_t> column(static_cast<size_t>(numGenes));
        for (int s = 0; s < numSites; ++s) {
            for (int8_t& c : column) c = static_cast<int8_t>(static_cast<int>(next() % 5) - 1);
            sites.addSite(column.data());
        }
        const int split = static_cast<int>(next() % static_cast<uint32_t>(numGenes + 1));
        const GeneRange a{0, split};
        const GeneRange b{split, numGenes - split};
        const double plain = meanDifferencesBetween(sites, a, b);
        const double counted =
            meanDifferencesBetween(SampleSiteCounts(sites, a), SampleSiteCounts(sites, b));
        if (std::isnan(plain)) {
            EXPECT_TRUE(std::isnan(counted)) << trial;
        } else {
            EXPECT_EQ(plain, counted) << trial;
        }
    }
}

// A gene missing at every site is left out of every statistic but Tajima's
// D (whose variance takes the sample's genes): the sample with it gives, to
// the last bit, the values of the sample without it; random data without gaps
// on two chromosomes.
TEST(SequenceStatistics, AGeneMissingEverywhereIsLeftOut) {
    uint32_t state = 777;
    auto next = [&state]() {
        state = state * 1664525u + 1013904223u;
        return state >> 8;
    };
    for (int trial = 0; trial < 20; ++trial) {
        const int numGenes = 3 + static_cast<int>(next() % 30);
        const int numSites = 1 + static_cast<int>(next() % 40);
        // Genes 0 .. numGenes - 1, then the same genes with an empty one added last.
        SiteStates without(numGenes);
        SiteStates with(numGenes + 1);
        std::vector<int8_t> column(static_cast<size_t>(numGenes) + 1, kMissingState);
        for (int s = 0; s < numSites; ++s) {
            if (s == 0 || s == numSites / 2) {
                without.startChromosome();
                with.startChromosome();
            }
            for (int g = 0; g < numGenes; ++g)
                column[static_cast<size_t>(g)] = static_cast<int8_t>(next() % 3);
            without.addSite(column.data());
            with.addSite(column.data());
        }
        const SequenceStatistics a =
            sequenceStatistics(without, haplotypesByChromosome(without), {0, numGenes}, false);
        const SequenceStatistics b =
            sequenceStatistics(with, haplotypesByChromosome(with), {0, numGenes + 1}, false);
        EXPECT_EQ(a.segregatingSites, b.segregatingSites) << trial;
        EXPECT_EQ(a.meanPairwiseDifferences, b.meanPairwiseDifferences) << trial;
        EXPECT_EQ(a.wattersonTheta, b.wattersonTheta) << trial;
        EXPECT_EQ(a.haplotypes, b.haplotypes) << trial;
        EXPECT_EQ(a.haplotypeDiversity, b.haplotypeDiversity) << trial;
        EXPECT_EQ(meanDifferencesBetween(without, {0, 1}, {1, numGenes - 1}),
                  meanDifferencesBetween(with, {0, 1}, {1, numGenes}))
            << trial;
    }
}

}  // namespace
