#pragma once
// The folded site-frequency spectrum of sequence sites, in a fixed number of
// minor-allele-frequency classes so that it does not grow with the sample.
//
// At a site, over its n genes with a state (a missing gene is left out), with
// c the count of the site's most frequent state, the minor-allele count is
//   m = min(n − c, ⌊n/2⌋)
// (a site of three or four states is split into its most frequent state and
// the rest). The site segregates when m >= 1. With K >= 2 classes:
//   class 1       m = 1 (singletons);
//   class k >= 2  m >= 2 and (k − 2)/(2(K − 1)) < m/n <= (k − 1)/(2(K − 1)),
// that is, the minor-allele frequencies (0, 1/2] cut into K − 1 classes of
// equal width, singletons taken out into class 1. Class k of a site with
// m >= 2 is 1 + ⌈2(K − 1) m / n⌉, computed in integers.
// Each class's value is its share of the segregating sites.

#include <vector>

#include "summarystats/sequence_statistics.h"

constexpr int kMinSfsClasses = 2;
constexpr int kMaxSfsClasses = 20;

// The class (1 .. classes) of a site with minor-allele count m among n genes
// with a state; 0 when the site does not segregate (m < 1).
int sfsClassOf(int minorCount, int genesWithState, int classes);

// The minor-allele count m of a site over the genes of `genes` (above).
int minorAlleleCount(const int8_t* states, GeneRange genes);

// Shares of the segregating sites of `genes` in each of the classes; all NaN
// when no site segregates.
std::vector<double> foldedSpectrumShares(const SiteStates& sites, GeneRange genes, int classes);
