#pragma once
// Summary statistics of microsatellite loci for one sample of genes, from the
// repeat numbers of the genes at their loci. Each statistic is computed per
// locus and averaged over the loci where it is defined; NaN ("NA") where it is
// defined at none. Samples are ranges of genes (see sequence_statistics.h).
//
// Per locus, over the n genes with a repeat number there, k alleles of
// frequencies p_i, repeat numbers x_j:
//   alleles   k, needs n >= 1;
//   he        n/(n-1) (1 - sum p_i^2) (Nei 1987, eq. 7.39), needs n >= 2;
//   range     max x - min x, needs n >= 1;
//   variance  sum (x_j - mean)^2 / (n - 1), needs n >= 2;
//   M         k / (range + 1) (Garza & Williamson 2001), needs n >= 1;
//   ho        diploid data: share of individuals whose two genes differ.
// Between two samples a and b, per locus: hb = 1 - sum_i pa_i pb_i (the
// chance that a gene of a and a gene of b differ), and
//   fst = 1 - (sum over loci of (he_a + he_b)/2) / (sum over loci of hb),
// the estimator of Hudson, Slatkin & Maddison (1992) with "differ in repeat
// number" in place of "differ at a site", over the loci where both samples
// have at least 2 genes.

#include <cstddef>
#include <cstdint>
#include <limits>
#include <vector>

#include "summarystats/sequence_statistics.h"

// A gene without a repeat number at a locus.
constexpr int32_t kMissingRepeats = std::numeric_limits<int32_t>::min();

// Repeat numbers of numGenes genes at a series of loci, stored locus by locus.
class LocusRepeats {
  public:
    explicit LocusRepeats(int numGenes = 0) : numGenes_(numGenes) {}
    int numGenes() const { return numGenes_; }
    int numLoci() const {
        return numGenes_ > 0 ? static_cast<int>(repeats_.size() / numGenes_) : 0;
    }
    void addLocus(const int32_t* repeats) {
        repeats_.insert(repeats_.end(), repeats, repeats + numGenes_);
    }
    const int32_t* locus(int l) const {
        return repeats_.data() + static_cast<size_t>(l) * numGenes_;
    }
    void clear() { repeats_.clear(); }

  private:
    int numGenes_;
    std::vector<int32_t> repeats_;
};

struct MicrosatelliteStatistics {
    double alleles;
    double expectedHeterozygosity;
    double range;
    double variance;
    double garzaWilliamsonM;
    double observedHeterozygosity;
};

struct MicrosatellitePair {
    double between;  // mean over loci of hb
    double fst;
};

MicrosatelliteStatistics microsatelliteStatistics(const LocusRepeats& loci, GeneRange sample,
                                                  bool diploid);
MicrosatellitePair microsatellitePair(const LocusRepeats& loci, GeneRange a, GeneRange b);
