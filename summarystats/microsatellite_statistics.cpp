/*
 * Computes microsatellite statistics for one sample and for two samples, locus by locus. For each
 * locus the repeat numbers of a gene range are copied into one reused buffer, missing ones
 * dropped, and sorted, so equal alleles sit in runs that the counting helpers walk. Per-locus
 * values go into LocusMean accumulators, whose means become the returned fields, NaN where no
 * locus contributed.
 */
#include "summarystats/microsatellite_statistics.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <vector>

namespace {

const double kNotAvailable = std::numeric_limits<double>::quiet_NaN();

// Sums a statistic over the loci where it is defined.
struct LocusMean {
    double sum = 0.0;
    int loci = 0;
    void add(double value) {
        sum += value;
        ++loci;
    }
    double mean() const { return loci > 0 ? sum / loci : kNotAvailable; }
};

// The repeat numbers present in a range, sorted.
void sortedRepeats(const int32_t* locus, GeneRange genes, std::vector<int32_t>& out) {
    out.clear();
    for (int g = genes.first; g < genes.first + genes.count; ++g) {
        if (locus[g] != kMissingRepeats) out.push_back(locus[g]);
    }
    std::sort(out.begin(), out.end());
}

// Ordered pairs of distinct genes carrying the same allele, in a sorted list.
double sameAllelePairs(const std::vector<int32_t>& sorted) {
    double same = 0.0;
    // Each run of c equal values gives c(c − 1) ordered pairs; for example, {3,3,3,5} gives 3·2 +
    // 1·0 = 6.
    for (size_t i = 0; i < sorted.size();) {
        size_t j = i;
        while (j < sorted.size() && sorted[j] == sorted[i]) ++j;
        const double copies = static_cast<double>(j - i);
        same += copies * (copies - 1.0);
        i = j;
    }
    return same;
}

// Share of ordered pairs of distinct genes that differ: {3,3,3,5} has n = 4, 12 pairs and 6 alike,
// so 0.5. Callers pass at least two values, because with fewer, pairs is 0.
double unbiasedHeterozygosity(const std::vector<int32_t>& sorted) {
    const double n = static_cast<double>(sorted.size());
    const double pairs = n * (n - 1.0);
    return (pairs - sameAllelePairs(sorted)) / pairs;
}

// Pairs (gene of a, gene of b) carrying the same allele, from sorted lists.
double sameAlleleBetween(const std::vector<int32_t>& a, const std::vector<int32_t>& b) {
    double same = 0.0;
    size_t i = 0;
    size_t j = 0;
    // Merge walk over two sorted lists: when values match, both runs are consumed and their
    // lengths multiplied, so two 4s in a and three in b give 6.
    while (i < a.size() && j < b.size()) {
        if (a[i] < b[j]) {
            ++i;
        } else if (b[j] < a[i]) {
            ++j;
        } else {
            const int32_t allele = a[i];
            const size_t firstA = i;
            const size_t firstB = j;
            while (i < a.size() && a[i] == allele) ++i;
            while (j < b.size() && b[j] == allele) ++j;
            same += static_cast<double>(i - firstA) * static_cast<double>(j - firstB);
        }
    }
    return same;
}

}  // namespace

MicrosatelliteStatistics microsatelliteStatistics(const LocusRepeats& loci, GeneRange sample,
                                                  bool diploid) {
    LocusMean alleles, heterozygosity, range, variance, m, observed;
    std::vector<int32_t> sorted;
    for (int l = 0; l < loci.numLoci(); ++l) {
        const int32_t* locus = loci.locus(l);
        sortedRepeats(locus, sample, sorted);
        const size_t n = sorted.size();
        if (n >= 1) {
            int k = 1;
            // Distinct alleles are counted as changes of value along the sorted list, starting
            // from one.
            for (size_t i = 1; i < n; ++i) k += sorted[i] != sorted[i - 1] ? 1 : 0;
            const double spread = static_cast<double>(sorted.back()) - sorted.front();
            alleles.add(k);
            range.add(spread);
            // A single allele gives range 0 and M = 1.
            m.add(k / (spread + 1.0));
        }
        if (n >= 2) {
            heterozygosity.add(unbiasedHeterozygosity(sorted));
            double mean = 0.0;
            for (int32_t x : sorted) mean += x;
            mean /= static_cast<double>(n);
            double squares = 0.0;
            for (int32_t x : sorted) squares += (x - mean) * (x - mean);
            variance.add(squares / static_cast<double>(n - 1));
        }
        if (diploid) {
            int individuals = 0;
            int heterozygous = 0;
            // Genes g and g + 1 form one individual, pairing from the range's first gene; an odd
            // last gene is left out, as is any individual missing either repeat number.
            for (int g = sample.first; g + 1 < sample.first + sample.count; g += 2) {
                if (locus[g] == kMissingRepeats || locus[g + 1] == kMissingRepeats) continue;
                ++individuals;
                if (locus[g] != locus[g + 1]) ++heterozygous;
            }
            if (individuals > 0) observed.add(static_cast<double>(heterozygous) / individuals);
        }
    }
    MicrosatelliteStatistics stats{};
    stats.alleles = alleles.mean();
    stats.expectedHeterozygosity = heterozygosity.mean();
    stats.range = range.mean();
    stats.variance = variance.mean();
    stats.garzaWilliamsonM = m.mean();
    // For haploid data ho is NaN whatever the loci hold.
    stats.observedHeterozygosity = diploid ? observed.mean() : kNotAvailable;
    return stats;
}

MicrosatellitePair microsatellitePair(const LocusRepeats& loci, GeneRange a, GeneRange b) {
    LocusMean between;
    double withinSum = 0.0;
    double betweenSum = 0.0;
    int fstLoci = 0;
    std::vector<int32_t> inA, inB;
    for (int l = 0; l < loci.numLoci(); ++l) {
        sortedRepeats(loci.locus(l), a, inA);
        sortedRepeats(loci.locus(l), b, inB);
        // hb needs a gene in each sample; F_ST loci also need two in each, so both within-sample
        // heterozygosities are defined.
        if (inA.empty() || inB.empty()) continue;
        const double pairs = static_cast<double>(inA.size()) * static_cast<double>(inB.size());
        // Share of cross-sample gene pairs that differ: 2 × 3 = 6 pairs with 2 alike gives 2/3.
        const double hb = (pairs - sameAlleleBetween(inA, inB)) / pairs;
        between.add(hb);
        if (inA.size() >= 2 && inB.size() >= 2) {
            withinSum += 0.5 * (unbiasedHeterozygosity(inA) + unbiasedHeterozygosity(inB));
            betweenSum += hb;
            ++fstLoci;
        }
    }
    MicrosatellitePair pair{};
    pair.between = between.mean();
    // Both sums cover only the fstLoci loci, while loci with a single gene in a sample enter the
    // between mean alone.
    pair.fst = fstLoci > 0 ? fstOfSums(withinSum, betweenSum, fstLoci) : kNotAvailable;
    return pair;
}
