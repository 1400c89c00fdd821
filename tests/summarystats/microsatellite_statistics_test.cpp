// Microsatellite statistics on small hand-worked data sets.

#include "summarystats/microsatellite_statistics.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace {

const double NA = std::nan("");
const int32_t M = kMissingRepeats;

// Loci as lists of repeat numbers, one per gene.
LocusRepeats lociOf(const std::vector<std::vector<int32_t>>& loci) {
    LocusRepeats repeats(loci.empty() ? 0 : static_cast<int>(loci[0].size()));
    for (const std::vector<int32_t>& locus : loci) repeats.addLocus(locus.data());
    return repeats;
}

void expectValue(double expected, double actual, const std::string& what) {
    if (std::isnan(expected)) {
        EXPECT_TRUE(std::isnan(actual)) << what << " should be NA, is " << actual;
    } else {
        EXPECT_NEAR(expected, actual, 1e-12 * (1.0 + std::fabs(expected))) << what;
    }
}

struct MicrosatelliteCase {
    const char* name;
    std::vector<std::vector<int32_t>> loci;
    GeneRange sample;
    bool diploid;
    MicrosatelliteStatistics expected;  // nall, he, range, var, M, ho
};

class MicrosatelliteStatisticsTest : public ::testing::TestWithParam<MicrosatelliteCase> {};

TEST_P(MicrosatelliteStatisticsTest, MatchesHandWorkedValues) {
    const MicrosatelliteCase& c = GetParam();
    const MicrosatelliteStatistics got =
        microsatelliteStatistics(lociOf(c.loci), c.sample, c.diploid);
    expectValue(c.expected.alleles, got.alleles, "nall");
    expectValue(c.expected.expectedHeterozygosity, got.expectedHeterozygosity, "he");
    expectValue(c.expected.range, got.range, "range");
    expectValue(c.expected.variance, got.variance, "var");
    expectValue(c.expected.garzaWilliamsonM, got.garzaWilliamsonM, "M");
    expectValue(c.expected.observedHeterozygosity, got.observedHeterozygosity, "ho");
}

// Locus 1: 10 12 12 15: k 3, he 4/3 (1 - 6/16) = 5/6, range 5, mean 12.25,
// squares 12.75 -> var 4.25, M 3/6; individuals (10,12), (12,15) both
// heterozygous. Locus 2: 7 7 7 7: k 1, he 0, range 0, var 0, M 1, ho 0.
const std::vector<std::vector<int32_t>> kTwoLoci = {{10, 12, 12, 15}, {7, 7, 7, 7}};

INSTANTIATE_TEST_SUITE_P(
    Cases, MicrosatelliteStatisticsTest,
    ::testing::Values(
        MicrosatelliteCase{
            "two_loci_haploid", kTwoLoci, {0, 4}, false, {2, 5.0 / 12, 2.5, 2.125, 0.75, NA}},
        MicrosatelliteCase{
            "two_loci_diploid", kTwoLoci, {0, 4}, true, {2, 5.0 / 12, 2.5, 2.125, 0.75, 0.5}},
        // Repeat numbers below the reference (negative): -3 -3 1: k 2, he
        // 3/2 (1 - 5/9) = 2/3, range 4, mean -5/3, var (16/9 + 16/9 + 64/9)/2 = 16/3.
        MicrosatelliteCase{
            "negative_sizes", {{-3, -3, 1}}, {0, 3}, false, {2, 2.0 / 3, 4, 16.0 / 3, 0.4, NA}},
        // One gene: he and var need two.
        MicrosatelliteCase{"one_gene", {{4, 9}, {2, 2}}, {1, 1}, true, {1, NA, 0, NA, 1, NA}},
        // Genes 2 and 3 only.
        MicrosatelliteCase{
            "range_inside_matrix", {{1, 1, 5, 8}}, {2, 2}, true, {2, 1, 3, 4.5, 0.5, 1}},
        // A missing repeat number leaves the gene out at that locus: locus 1
        // is 3 5 (k 2, he 1, range 2, var 2, M 2/3), locus 2 is 6 6 6.
        MicrosatelliteCase{
            "missing", {{3, M, 5}, {6, 6, 6}}, {0, 3}, false, {1.5, 0.5, 1, 1, 5.0 / 6, NA}},
        // ... and its individual out of ho: locus 1 has no complete
        // individual, locus 2's (6,7) is heterozygous.
        MicrosatelliteCase{
            "missing_diploid", {{3, M}, {6, 7}}, {0, 2}, true, {1.5, 1, 0.5, 0.5, 1, 1}},
        // No locus at all.
        MicrosatelliteCase{"no_locus", {}, {0, 0}, true, {NA, NA, NA, NA, NA, NA}}),
    [](const ::testing::TestParamInfo<MicrosatelliteCase>& caseInfo) {
        return std::string(caseInfo.param.name);
    });

TEST(MicrosatelliteStatistics, PairDifferencesAndFst) {
    // a = genes 0,1, b = genes 2,3. Locus 1: a {10,12}, b {12,15}: hb 1 - 1/4
    // = 3/4, he 1 and 1. Locus 2: all 7: hb 0, he 0. FST = 1 - 1/(3/4).
    const LocusRepeats loci = lociOf(kTwoLoci);
    const MicrosatellitePair pair = microsatellitePair(loci, {0, 2}, {2, 2});
    EXPECT_DOUBLE_EQ(0.375, pair.between);
    EXPECT_DOUBLE_EQ(1.0 - 1.0 / 0.75, pair.fst);

    // Fixed differences: a all 1, b all 2: hb 1, he 0 -> FST 1.
    const MicrosatellitePair fixed = microsatellitePair(lociOf({{1, 1, 2, 2}}), {0, 2}, {2, 2});
    EXPECT_DOUBLE_EQ(1.0, fixed.between);
    EXPECT_DOUBLE_EQ(1.0, fixed.fst);

    // One gene in a: differences defined, FST not.
    const MicrosatellitePair single = microsatellitePair(loci, {0, 1}, {2, 2});
    EXPECT_DOUBLE_EQ((1.0 + 0.0) / 2, single.between);
    EXPECT_TRUE(std::isnan(single.fst));

    // Equal within and between: exactly 0. a {11, 12}, b {10, 10, 12}: he 1
    // and 2/3, within 5/6; hb 1 - 1/6 = 5/6, rounded otherwise in doubles.
    EXPECT_EQ(0.0, microsatellitePair(lociOf({{11, 12, 10, 10, 12}}), {0, 2}, {2, 3}).fst);

    // Nothing differs anywhere: FST NA.
    EXPECT_TRUE(std::isnan(microsatellitePair(lociOf({{7, 7, 7, 7}}), {0, 2}, {2, 2}).fst));
}

}  // namespace
