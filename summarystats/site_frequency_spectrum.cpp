/*
 * Sorts the segregating sites of a gene range into a folded site frequency spectrum: countSite
 * reduces each site to a minor-allele count, sfsClassOf maps that to a class 1..classes (0 for
 * none), and foldedSpectrumShares returns each class's share of the counted sites.
 */
#include "summarystats/site_frequency_spectrum.h"

#include <cstdint>
#include <limits>

int sfsClassOf(int minorCount, int genesWithState, int classes) {
    // Class 0 means the site is not counted: no minor allele, fewer than two genes with a state,
    // or too few classes.
    if (minorCount < 1 || genesWithState < 2 || classes < kMinSfsClasses) return 0;
    if (minorCount == 1) return 1;
    const int64_t scaled = 2 * static_cast<int64_t>(classes - 1) * minorCount;
    // Ceiling of 2 (classes - 1) minor / genes, in 64-bit integers. Example: 5 classes and 10
    // genes: minor 2 gives ceiling(16/10) = 2, class 3; minor 5, half the genes, gives 40/10 = 4,
    // class 5.
    const int64_t ceiling = (scaled + genesWithState - 1) / genesWithState;
    const int64_t k = 1 + ceiling;
    return static_cast<int>(k < classes ? k : classes);
}

namespace {

struct SiteCount {
    int minor;
    int present;
};

// One pass over the genes: the minor-allele count and the genes with a state.
SiteCount countSite(const int8_t* states, GeneRange genes) {
    int counts[4] = {0, 0, 0, 0};
    const int8_t* end = states + genes.first + genes.count;
    for (const int8_t* s = states + genes.first; s != end; ++s) {
        if (*s >= 0 && *s < 4) ++counts[*s];
    }
    int present = 0;
    int most = 0;
    for (int c : counts) {
        present += c;
        if (c > most) most = c;
    }
    const int rest = present - most;
    // Genes outside the most common state, at most half the genes. Example: counts 3, 2, 2 give
    // rest 4, capped at 3.
    return {rest < present / 2 ? rest : present / 2, present};
}

}  // namespace

int minorAlleleCount(const int8_t* states, GeneRange genes) {
    return countSite(states, genes).minor;
}

std::vector<double> foldedSpectrumShares(const SiteStates& sites, GeneRange genes, int classes) {
    // Every class stays NaN when no site is counted, including whenever classes is below
    // kMinSfsClasses.
    std::vector<double> shares(static_cast<size_t>(classes > 0 ? classes : 0),
                               std::numeric_limits<double>::quiet_NaN());
    std::vector<int64_t> counts(shares.size(), 0);
    int64_t segregating = 0;
    for (int s = 0; s < sites.numSites(); ++s) {
        const SiteCount site = countSite(sites.site(s), genes);
        const int k = sfsClassOf(site.minor, site.present, classes);
        if (k == 0) continue;
        ++counts[static_cast<size_t>(k - 1)];
        ++segregating;
    }
    if (segregating == 0) return shares;
    for (size_t k = 0; k < shares.size(); ++k)
        shares[k] = static_cast<double>(counts[k]) / static_cast<double>(segregating);
    return shares;
}
