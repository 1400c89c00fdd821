/*
 * Computes the per-sample sequence statistics from SiteStates. countStates tallies the four states
 * of a gene range at one site, skipping missing ones, and every per-site sum (S, pi, dxy) is built
 * from those tallies among the genes with a state there. haplotypesByChromosome numbers the
 * haplotypes of all genes once per chromosome, and sequenceStatistics then reads the sample's
 * slice of those numbers for nhap, diversity and heterozygosity. SampleSiteCounts keeps one
 * sample's tallies so that between-sample differences repeat the same arithmetic without rereading
 * genes, and fstOfSums turns such sums into Fst, giving 0 for values within rounding error.
 */
#include "summarystats/sequence_statistics.h"

#include <cmath>
#include <cstddef>
#include <limits>
#include <map>
#include <vector>

namespace {

// States 0..3 are counted; any other value, kMissingState included, is treated as missing by every
// tally here.
constexpr int kStates = 4;
const double kNotAvailable = std::numeric_limits<double>::quiet_NaN();

// Tallies of one gene range at one site: count[a] genes in state a, and present their sum, the
// genes with a state.
struct SiteCounts {
    int64_t count[kStates] = {0, 0, 0, 0};
    int64_t present = 0;
};

SiteCounts countStates(const int8_t* states, GeneRange genes) {
    SiteCounts counts;
    // The range is genes first to first + count - 1 of the site; the caller keeps it within
    // numGenes.
    const int8_t* end = states + genes.first + genes.count;
    for (const int8_t* s = states + genes.first; s != end; ++s) {
        if (*s >= 0 && *s < kStates) ++counts.count[*s];
    }
    for (int a = 0; a < kStates; ++a) counts.present += counts.count[a];
    return counts;
}

}  // namespace

std::vector<int> haplotypeNumbers(const SiteStates& sites, int chromosome) {
    const int n = sites.numGenes();
    // Refined site by site: the number of a gene after a site is that of the
    // pair (number before it, state there). At most n numbers exist at a time.
    std::vector<int> numbers(static_cast<size_t>(n), 0);
    // Code kStates stands for any missing state, so a gap takes its own branch of the refinement;
    // those genes are set to -1 after the last site anyway.
    constexpr int kCodes = kStates + 1;  // states and the missing state
    // Maps the key number * kCodes + state to a new number; numbers stay below n, so n * kCodes
    // entries cover every key, and only the touched entries listed in `used` are reset after each
    // site. Example: states A,A,C give numbers 0,0,1; then G,T,G give keys (0,G), (0,T), (1,G) and
    // numbers 0,1,2.
    std::vector<int> renumbered(static_cast<size_t>(n) * kCodes, -1);
    std::vector<int> used;
    bool anyGap = false;
    for (int s = sites.chromosomeBegin(chromosome); s < sites.chromosomeEnd(chromosome); ++s) {
        const int8_t* states = sites.site(s);
        // Numbering restarts at each site and follows gene order, which keeps the numbers dense
        // and ordered by first appearance.
        int next = 0;
        for (int g = 0; g < n; ++g) {
            const int state = states[g] >= 0 && states[g] < kStates ? states[g] : kStates;
            anyGap = anyGap || state == kStates;
            const size_t key = static_cast<size_t>(numbers[static_cast<size_t>(g)]) * kCodes +
                               static_cast<size_t>(state);
            if (renumbered[key] < 0) {
                renumbered[key] = next++;
                used.push_back(static_cast<int>(key));
            }
            numbers[static_cast<size_t>(g)] = renumbered[key];
        }
        for (int key : used) renumbered[static_cast<size_t>(key)] = -1;
        used.clear();
    }
    // A gene with a gap on the chromosome has no haplotype there.
    for (int s = sites.chromosomeBegin(chromosome); anyGap && s < sites.chromosomeEnd(chromosome);
         ++s) {
        const int8_t* states = sites.site(s);
        for (int g = 0; g < n; ++g) {
            if (states[g] < 0 || states[g] >= kStates) numbers[static_cast<size_t>(g)] = -1;
        }
    }
    // A chromosome without any site leaves every gene at 0, one shared haplotype.
    return numbers;
}

ChromosomeHaplotypes haplotypesByChromosome(const SiteStates& sites) {
    ChromosomeHaplotypes haplotypes;
    for (int c = 0; c < sites.numChromosomes(); ++c)
        haplotypes.push_back(haplotypeNumbers(sites, c));
    return haplotypes;
}

// Returns 0 for n <= 1; callers check n before dividing by it.
double wattersonA1(int n) {
    double a1 = 0.0;
    for (int i = 1; i < n; ++i) a1 += 1.0 / i;
    return a1;
}

double tajimaD(int n, double segregatingSites, double pi) {
    // With n >= 4, a1 is positive, so the division is defined.
    if (n < 4 || !(segregatingSites > 0.0) || std::isnan(pi)) return kNotAvailable;
    return tajimaDOfTheta(n, segregatingSites, pi, segregatingSites / wattersonA1(n));
}

double tajimaDOfTheta(int n, double segregatingSites, double pi, double wattersonTheta) {
    // The same checks as tajimaD, so callers giving their own theta get the same NA cases.
    if (n < 4 || !(segregatingSites > 0.0) || std::isnan(pi)) return kNotAvailable;
    const double nd = n;
    double a1 = 0.0;
    double a2 = 0.0;
    for (int i = 1; i < n; ++i) {
        a1 += 1.0 / i;
        a2 += 1.0 / (static_cast<double>(i) * i);
    }
    const double b1 = (nd + 1.0) / (3.0 * (nd - 1.0));
    const double b2 = 2.0 * (nd * nd + nd + 3.0) / (9.0 * nd * (nd - 1.0));
    const double c1 = b1 - 1.0 / a1;
    const double c2 = b2 - (nd + 2.0) / (a1 * nd) + a2 / (a1 * a1);
    const double e1 = c1 / a1;
    const double e2 = c2 / (a1 * a1 + a2);
    const double S = segregatingSites;
    const double variance = e1 * S + e2 * S * (S - 1.0);
    // A variance not above 0 gives NA instead of a division by zero or the root of a negative
    // number.
    if (!(variance > 0.0)) return kNotAvailable;
    return (pi - wattersonTheta) / std::sqrt(variance);
}

SequenceStatistics sequenceStatistics(const SiteStates& sites,
                                      const ChromosomeHaplotypes& haplotypes, GeneRange sample,
                                      bool diploid) {
    SequenceStatistics stats{};
    const int n = sample.count;
    int64_t segregating = 0;
    // Segregating sites by the number of genes with a state there: with gaps,
    // Watterson's estimator sums 1/a1(n_s) over the segregating sites.
    std::map<int64_t, int64_t> segregatingByGenes;
    double pi = 0.0;
    for (int s = 0; s < sites.numSites(); ++s) {
        const SiteCounts counts = countStates(sites.site(s), sample);
        // The distinct states the sample carries at the site; two or more make it segregating.
        int carried = 0;
        int64_t sameStatePairs = 0;
        for (int a = 0; a < kStates; ++a) {
            if (counts.count[a] > 0) ++carried;
            // Ordered pairs of genes sharing a state: c(c - 1) for each state.
            sameStatePairs += counts.count[a] * (counts.count[a] - 1);
        }
        if (carried >= 2) {
            ++segregating;
            ++segregatingByGenes[counts.present];
        }
        if (counts.present >= 2) {
            const double pairs = static_cast<double>(counts.present) * (counts.present - 1);
            // Share of ordered pairs that differ. Example: states A,A,C give present 3, pairs 6
            // and same-state pairs 2, so the site adds 4/6.
            pi += (pairs - static_cast<double>(sameStatePairs)) / pairs;
        }
    }
    stats.segregatingSites = n >= 1 ? static_cast<double>(segregating) : kNotAvailable;
    stats.meanPairwiseDifferences = n >= 2 ? pi : kNotAvailable;
    // The smallest key is the segregating site with the fewest genes having a state, so gaps count
    // only when they fall at a segregating site. Each key is at least 2 (two states carried), so
    // every a1 below is positive.
    const bool gaps = !segregatingByGenes.empty() && segregatingByGenes.begin()->first < n;
    if (!gaps) {
        stats.wattersonTheta =
            n >= 2 ? static_cast<double>(segregating) / wattersonA1(n) : kNotAvailable;
        stats.tajimaD =
            tajimaD(n, static_cast<double>(segregating), stats.meanPairwiseDifferences);
    } else {
        double theta = 0.0;
        for (const auto& genesAndSites : segregatingByGenes) {
            theta += static_cast<double>(genesAndSites.second) /
                     wattersonA1(static_cast<int>(genesAndSites.first));
        }
        stats.wattersonTheta = n >= 2 ? theta : kNotAvailable;
        stats.tajimaD = tajimaDOfTheta(n, static_cast<double>(segregating),
                                       stats.meanPairwiseDifferences, stats.wattersonTheta);
    }

    // Haplotypes chromosome by chromosome, each chromosome's values summed
    // then divided by the number of chromosomes where they are defined (every
    // chromosome unless genes with gaps, left out, leave too few).
    const int individuals = diploid ? n / 2 : 0;
    double haplotypeCount = 0.0;
    double diversity = 0.0;
    double heterozygosity = 0.0;
    int countedChromosomes = 0;
    int diverseChromosomes = 0;
    int heterozygousChromosomes = 0;
    std::vector<int64_t> copies;
    std::vector<int> firstOf;  // the haplotypes met, to reset `local`
    // Maps a chromosome-wide haplotype number, below numGenes, to its slot in copies; the reset
    // through firstOf leaves it all -1 between chromosomes.
    std::vector<int> local(static_cast<size_t>(sites.numGenes()) + 1, -1);
    for (const std::vector<int>& numbers : haplotypes) {
        // The sample's genes renumbered by first appearance.
        copies.clear();
        firstOf.clear();
        int withHaplotype = 0;
        for (int g = sample.first; g < sample.first + n; ++g) {
            const int h = numbers[static_cast<size_t>(g)];
            // A gene with a gap on this chromosome counts in no haplotype statistic there.
            if (h < 0) continue;
            ++withHaplotype;
            if (local[static_cast<size_t>(h)] < 0) {
                local[static_cast<size_t>(h)] = static_cast<int>(copies.size());
                copies.push_back(0);
                firstOf.push_back(h);
            }
            ++copies[static_cast<size_t>(local[static_cast<size_t>(h)])];
        }
        for (int h : firstOf) local[static_cast<size_t>(h)] = -1;
        if (withHaplotype >= 1) {
            // Distinct haplotypes among the sample's genes that have one.
            haplotypeCount += static_cast<double>(copies.size());
            ++countedChromosomes;
        }
        if (withHaplotype >= 2) {
            double sameHaplotypePairs = 0.0;
            for (int64_t c : copies) sameHaplotypePairs += static_cast<double>(c) * (c - 1);
            const double pairs = static_cast<double>(withHaplotype) * (withHaplotype - 1);
            // Unbiased diversity through ordered pairs. Example: copies {2, 1} give pairs 6 and
            // same 2, so 4/6, equal to 3/2 (1 - 5/9).
            diversity += (pairs - sameHaplotypePairs) / pairs;
            ++diverseChromosomes;
        }
        if (individuals > 0) {
            int typed = 0;
            int heterozygous = 0;
            // Individual k is genes first + 2k and first + 2k + 1; with an odd count the last gene
            // belongs to no individual. The numbers are chromosome-wide, so equal numbers mean
            // equal states.
            for (int k = 0; k < individuals; ++k) {
                const size_t g = static_cast<size_t>(sample.first + 2 * k);
                if (numbers[g] < 0 || numbers[g + 1] < 0) continue;
                ++typed;
                if (numbers[g] != numbers[g + 1]) ++heterozygous;
            }
            if (typed > 0) {
                heterozygosity += static_cast<double>(heterozygous) / typed;
                ++heterozygousChromosomes;
            }
        }
    }
    // Each mean divides by the chromosomes where that value was defined, not by all chromosomes.
    stats.haplotypes =
        countedChromosomes > 0 ? haplotypeCount / countedChromosomes : kNotAvailable;
    stats.haplotypeDiversity =
        diverseChromosomes > 0 ? diversity / diverseChromosomes : kNotAvailable;
    stats.observedHeterozygosity = heterozygousChromosomes > 0
                                       ? heterozygosity / heterozygousChromosomes
                                       : kNotAvailable;
    return stats;
}

double meanDifferencesBetween(const SiteStates& sites, GeneRange a, GeneRange b) {
    if (a.count < 1 || b.count < 1) return kNotAvailable;
    double differences = 0.0;
    for (int s = 0; s < sites.numSites(); ++s) {
        const SiteCounts inA = countStates(sites.site(s), a);
        const SiteCounts inB = countStates(sites.site(s), b);
        // Sites where either sample has no gene with a state add nothing.
        if (inA.present == 0 || inB.present == 0) continue;
        int64_t samePairs = 0;
        // Pairs of one gene of a and one of b in the same state. Example: a with A,C and b with
        // A,A give 4 pairs, 2 alike, so the site adds 0.5.
        for (int k = 0; k < kStates; ++k) samePairs += inA.count[k] * inB.count[k];
        const double pairs = static_cast<double>(inA.present) * static_cast<double>(inB.present);
        differences += (pairs - static_cast<double>(samePairs)) / pairs;
    }
    return differences;
}

// Stores kStates counts per site, flattened site by site, the layout counts(s) reads with its
// stride of 4.
SampleSiteCounts::SampleSiteCounts(const SiteStates& sites, GeneRange sample)
    : numGenes_(sample.count),
      counts_(static_cast<size_t>(sites.numSites()) * kStates, 0),
      present_(static_cast<size_t>(sites.numSites()), 0) {
    for (int s = 0; s < sites.numSites(); ++s) {
        const SiteCounts site = countStates(sites.site(s), sample);
        for (int a = 0; a < kStates; ++a) {
            counts_[static_cast<size_t>(s) * kStates + static_cast<size_t>(a)] =
                static_cast<int32_t>(site.count[a]);
        }
        present_[static_cast<size_t>(s)] = static_cast<int32_t>(site.present);
    }
}

double meanDifferencesBetween(const SampleSiteCounts& a, const SampleSiteCounts& b) {
    if (a.numGenes() < 1 || b.numGenes() < 1) return kNotAvailable;
    double differences = 0.0;
    // Only the sites both samples hold are summed.
    const int numSites = a.numSites() < b.numSites() ? a.numSites() : b.numSites();
    for (int s = 0; s < numSites; ++s) {
        if (a.present(s) == 0 || b.present(s) == 0) continue;
        const int32_t* inA = a.counts(s);
        const int32_t* inB = b.counts(s);
        int64_t samePairs = 0;
        // The same integer products and double operations in the same order as the SiteStates
        // version, which is why the sums agree to the bit.
        for (int k = 0; k < kStates; ++k) samePairs += static_cast<int64_t>(inA[k]) * inB[k];
        const double pairs = static_cast<double>(a.present(s)) * static_cast<double>(b.present(s));
        differences += (pairs - static_cast<double>(samePairs)) / pairs;
    }
    return differences;
}

double hudsonFst(double withinA, double withinB, double between, int summedTerms) {
    if (std::isnan(withinA) || std::isnan(withinB)) return kNotAvailable;
    // A NaN between is caught by fstOfSums.
    return fstOfSums(0.5 * (withinA + withinB), between, summedTerms);
}

double fstOfSums(double within, double between, int summedTerms) {
    if (std::isnan(within) || std::isnan(between) || !(between > 0.0)) return kNotAvailable;
    const double fst = 1.0 - within / between;
    // summedTerms of 1 or less counts as 1, a bound of 6 * 2^-53.
    const double terms = summedTerms > 1 ? summedTerms : 1;
    // Example: 10 terms give a bound of 24 * 2^-53, about 2.7e-15; any smaller |fst| is reported
    // as 0.
    const double roundingBound = (2.0 * terms + 4.0) * std::ldexp(1.0, -53);
    return std::fabs(fst) <= roundingBound ? 0.0 : fst;
}
