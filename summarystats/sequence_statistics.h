#pragma once
// Summary statistics of sequence data (DNA, SNP and RFLP sites) for one sample
// of genes, from the states of the genes at their sites. Pure functions on
// plain arrays; a statistic that cannot be computed is NaN (written "NA").
//
// A sample is a range of consecutive genes. With diploid data, genes 2k and
// 2k + 1 of a sample (counted from its first gene) form individual k.
//
// Formulas (n genes, S segregating sites, a1 = sum_{i=1}^{n-1} 1/i):
//   pi       mean number of pairwise differences = sum over sites of
//            (differing pairs / pairs) among the genes with a state there;
//   thetaW   S / a1 (Watterson 1975), needs n >= 2;
//   tajimaD  (pi - S/a1) / sqrt(e1 S + e2 S (S - 1)) (Tajima 1989), needs
//            n >= 4 and S >= 1 (its variance is 0 otherwise);
//   haplotype diversity  n/(n-1) (1 - sum x_i^2) over the haplotype
//            frequencies x_i (Nei 1987, eq. 8.4), needs n >= 2.
// S, pi and thetaW (and so D) are summed over all sites, whatever their
// chromosome. A haplotype is a gene's states on one chromosome (its linked
// sites): the number of haplotypes, haplotype diversity and observed
// heterozygosity are the means over the chromosomes of their values on each,
// since unlinked chromosomes joined into one sequence would make nearly every
// gene a haplotype of its own.
//
// Missing genes (kMissingState) are left out site by site: at a site, S and
// pi count only the n_s genes with a state there, and thetaW sums 1/a1(n_s)
// over the segregating sites (S / a1(n) when no gene is missing). Tajima's D
// takes that thetaW and pi, with the variance of n genes (n the sample's
// genes). A gene with a gap at a site of a chromosome has no haplotype on it:
// nhap, haplotype diversity (with the genes that have one) and ho (over the
// individuals whose two genes have one) are computed without it, and averaged
// over the chromosomes where they are defined.

#include <cstddef>
#include <cstdint>
#include <vector>

// A gene without a state at a site (its data could not be kept).
constexpr int8_t kMissingState = -1;

// The states (allele classes 0..3, or kMissingState) of numGenes genes at a
// series of sites, stored site by site.
class SiteStates {
  public:
    explicit SiteStates(int numGenes = 0) : numGenes_(numGenes) {}
    int numGenes() const { return numGenes_; }
    int numSites() const {
        return numGenes_ > 0 ? static_cast<int>(states_.size() / numGenes_) : 0;
    }
    // Appends one site: states of genes 0 .. numGenes - 1.
    void addSite(const int8_t* states) {
        states_.insert(states_.end(), states, states + numGenes_);
    }
    const int8_t* site(int s) const { return states_.data() + static_cast<size_t>(s) * numGenes_; }
    // The sites added from now on, up to the next call, are those of a new
    // chromosome (possibly none: a chromosome without a polymorphic site).
    void startChromosome() { chromosomeStarts_.push_back(numSites()); }
    // Without any chromosome started, all sites form one chromosome.
    int numChromosomes() const {
        return chromosomeStarts_.empty() ? 1 : static_cast<int>(chromosomeStarts_.size());
    }
    int chromosomeBegin(int c) const {
        return chromosomeStarts_.empty() ? 0 : chromosomeStarts_[static_cast<size_t>(c)];
    }
    int chromosomeEnd(int c) const {
        return static_cast<size_t>(c) + 1 < chromosomeStarts_.size()
                   ? chromosomeStarts_[static_cast<size_t>(c) + 1]
                   : numSites();
    }
    void clear() {
        states_.clear();
        chromosomeStarts_.clear();
    }

  private:
    int numGenes_;
    std::vector<int8_t> states_;
    std::vector<int> chromosomeStarts_;  // first site of each chromosome
};

struct GeneRange {
    int first;
    int count;
};

struct SequenceStatistics {
    double segregatingSites;
    double meanPairwiseDifferences;  // pi
    double wattersonTheta;
    double tajimaD;
    double haplotypes;              // distinct haplotypes, mean over chromosomes
    double haplotypeDiversity;      // unbiased, mean over chromosomes
    double observedHeterozygosity;  // diploid data: individuals carrying two
                                    // haplotypes, mean over chromosomes
};

// Haplotype of every gene on one chromosome, numbered 0, 1, ... by first
// appearance: two genes share a number when their states agree at every site
// of the chromosome. A gene with a missing state on the chromosome gets -1.
std::vector<int> haplotypeNumbers(const SiteStates& sites, int chromosome);
// haplotypeNumbers of every chromosome, in order.
using ChromosomeHaplotypes = std::vector<std::vector<int>>;
ChromosomeHaplotypes haplotypesByChromosome(const SiteStates& sites);

// Watterson's a1 = sum_{i=1}^{n-1} 1/i.
double wattersonA1(int n);
// Tajima's D of n genes with S segregating sites and mean pairwise
// differences pi; NaN when n < 4 or S = 0.
double tajimaD(int n, double segregatingSites, double pi);
// The same with Watterson's estimator given (with gaps, the sum of 1/a1(n_s)).
double tajimaDOfTheta(int n, double segregatingSites, double pi, double wattersonTheta);

// The statistics of the genes in `sample`; haplotypes:
// haplotypesByChromosome(sites).
SequenceStatistics sequenceStatistics(const SiteStates& sites,
                                      const ChromosomeHaplotypes& haplotypes, GeneRange sample,
                                      bool diploid);

// Mean number of differences between a gene of a and a gene of b (dxy); NaN
// when a sample has no gene.
double meanDifferencesBetween(const SiteStates& sites, GeneRange a, GeneRange b);

// The state counts of one sample at every site, counted once so that the
// differences between many pairs of samples need no pass over their genes.
class SampleSiteCounts {
  public:
    SampleSiteCounts(const SiteStates& sites, GeneRange sample);
    int numGenes() const { return numGenes_; }
    int numSites() const { return static_cast<int>(present_.size()); }
    const int32_t* counts(int s) const { return counts_.data() + static_cast<size_t>(s) * 4; }
    int32_t present(int s) const { return present_[static_cast<size_t>(s)]; }

  private:
    int numGenes_;
    std::vector<int32_t> counts_;  // 4 per site
    std::vector<int32_t> present_;
};

// The same value as meanDifferencesBetween(sites, a, b), to the last bit,
// from the counts of a and b.
double meanDifferencesBetween(const SampleSiteCounts& a, const SampleSiteCounts& b);

// Hudson, Slatkin & Maddison (1992): 1 - ((withinA + withinB) / 2) / between;
// NaN when a term is NaN or between is 0. summedTerms: the number of per-site
// quotients summed into each mean (see fstOfSums).
double hudsonFst(double withinA, double withinB, double between, int summedTerms = 1);

// 1 - within / between, or 0 when its magnitude is within the rounding error
// of sums of summedTerms correctly rounded quotients (each term within half a
// unit in the last place, each sum adding at most its terms' count of them):
// |1 - within/between| <= (2 summedTerms + 4) 2^-53. Equal within and between
// sums, whose per-site quotients round differently (2/3 against 5/6 + ...),
// then give 0 instead of a value like 1.1e-16. NaN when a term is NaN or
// between is not above 0.
double fstOfSums(double within, double between, int summedTerms);
