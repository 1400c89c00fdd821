// The folded site-frequency spectrum: the class of a minor-allele count
// against its definition by frequency intervals, the minor-allele count of
// sites with missing genes and with three or four states, and the shares of a
// small hand-worked set of sites.

#include "summarystats/site_frequency_spectrum.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

namespace {

// The class by its definition: singletons apart, then the minor-allele
// frequencies (0, 1/2] cut into classes - 1 intervals of equal width, each
// open below and closed above; compared in integers (m/n against j/(2(K-1))).
int classByIntervals(int m, int n, int classes) {
    if (m < 1) return 0;
    if (m == 1) return 1;
    for (int k = 2; k <= classes; ++k) {
        const int64_t lower = k - 2;  // in units of 1/(2(K-1))
        const int64_t upper = k - 1;
        // m/n in those units, times n
        const int64_t scaled = 2 * static_cast<int64_t>(classes - 1) * m;
        if (scaled > lower * n && scaled <= upper * n) return k;
    }
    return -1;
}

TEST(SiteFrequencySpectrum, ClassesFollowTheFrequencyIntervals) {
    for (int classes = kMinSfsClasses; classes <= 7; ++classes) {
        for (int n = 2; n <= 40; ++n) {
            for (int m = 0; m <= n / 2; ++m) {
                EXPECT_EQ(classByIntervals(m, n, classes), sfsClassOf(m, n, classes))
                    << "m " << m << " n " << n << " classes " << classes;
            }
        }
    }
    // Boundaries land in the class below them: with 4 classes the widths are
    // 1/6, and 2 of 12 is 1/6 exactly.
    EXPECT_EQ(2, sfsClassOf(2, 12, 4));
    EXPECT_EQ(3, sfsClassOf(3, 12, 4));
    EXPECT_EQ(4, sfsClassOf(6, 12, 4));
    EXPECT_EQ(0, sfsClassOf(1, 10, 0));  // no spectrum asked for
}

// Sites as strings of the genes' states, '0'..'3', '-' for a missing state.
SiteStates sitesOf(const std::vector<std::string>& columns) {
    SiteStates sites(columns.empty() ? 0 : static_cast<int>(columns[0].size()));
    for (const std::string& column : columns) {
        std::vector<int8_t> states;
        for (char c : column)
            states.push_back(c == '-' ? kMissingState : static_cast<int8_t>(c - '0'));
        sites.addSite(states.data());
    }
    return sites;
}

TEST(SiteFrequencySpectrum, MinorAlleleCountsLeaveMissingGenesOut) {
    const struct {
        const char* states;  // one site
        int minor;
    } cases[] = {
        {"000001", 1}, {"001100", 2}, {"000111", 3},
        {"111110", 1}, {"0011--", 2},  // 2 of the 4 genes with a state
        {"0-----", 0}, {"------", 0}, {"000000", 0},
        {"001122", 3},  // the most frequent state against the rest, capped at n/2
        {"000012", 2}, {"0123--", 2},
    };
    for (const auto& c : cases) {
        std::vector<int8_t> site;
        for (const char* s = c.states; *s != '\0'; ++s)
            site.push_back(*s == '-' ? kMissingState : static_cast<int8_t>(*s - '0'));
        EXPECT_EQ(c.minor, minorAlleleCount(site.data(), GeneRange{0, 6})) << c.states;
    }
}

TEST(SiteFrequencySpectrum, SharesOfTheSegregatingSites) {
    // Sites of 6 genes: a singleton, 2 of 6, 3 of 6, 1 of the 3 genes with a
    // state (a singleton), a monomorphic site with a missing gene, and a site
    // where one gene only has a state. With 4 classes (widths 1/6): classes
    // 1, 3, 4, 1; the last two do not segregate.
    const SiteStates sites = sitesOf({"000001", "000011", "000111", "01-0--", "0000-0", "1-----"});
    const std::vector<double> shares = foldedSpectrumShares(sites, GeneRange{0, 6}, 4);
    ASSERT_EQ(4u, shares.size());
    EXPECT_DOUBLE_EQ(0.5, shares[0]);
    EXPECT_DOUBLE_EQ(0.0, shares[1]);
    EXPECT_DOUBLE_EQ(0.25, shares[2]);
    EXPECT_DOUBLE_EQ(0.25, shares[3]);
    // Within the first three genes only the third site segregates (1 of 3).
    const std::vector<double> firstThree = foldedSpectrumShares(sites, GeneRange{0, 3}, 2);
    EXPECT_EQ((std::vector<double>{1.0, 0.0}), firstThree);
    // No segregating site: every share is NA.
    for (double share : foldedSpectrumShares(sites, GeneRange{1, 1}, 3))
        EXPECT_TRUE(std::isnan(share));
}

}  // namespace
