/*
 * Builds the tab-separated summary-statistics table. The constructor fixes the order of the data
 * types, makes a unique label for each sample and turns the sample sizes into consecutive gene
 * ranges. header() and row() then walk that same order of types, statistics, samples and pairs, so
 * each value lands under its column. The add methods switch on the optional spectrum and
 * isolation-by-distance groups, and they must be called before header() or row(). row() gathers
 * those groups in a separate list and writes it after every type's main columns.
 */
#include "summarystats/statistics_table.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <set>

#include "summarystats/isolation_by_distance.h"
#include "summarystats/site_frequency_spectrum.h"

namespace {

// The names fix how many values row() reads from each sample's vector, so each list must match its
// values function in count and order: 6 or 7 names for sequences, 5 or 6 for microsatellites. The
// vectors are static, so the returned reference stays valid.
const std::vector<std::string>& statisticNames(StatisticsType type, bool diploid) {
    static const std::vector<std::string> sequence = {"S",       "pi",   "thetaW",
                                                      "tajimaD", "nhap", "hapdiv"};
    static const std::vector<std::string> sequenceDiploid = {"S",    "pi",     "thetaW", "tajimaD",
                                                             "nhap", "hapdiv", "ho"};
    static const std::vector<std::string> microsatellite = {"nall", "he", "range", "var", "M"};
    static const std::vector<std::string> microsatelliteDiploid = {"nall", "he", "range",
                                                                   "var",  "M",  "ho"};
    // DNA, SNP and RFLP share the sequence names.
    if (type == StatisticsType::Microsatellite)
        return diploid ? microsatelliteDiploid : microsatellite;
    return diploid ? sequenceDiploid : sequence;
}

// The order matches statisticNames, and ho is appended last only for diploid data, so the two
// lists stay the same length.
std::vector<double> sequenceValues(const SequenceStatistics& s, bool diploid) {
    std::vector<double> values = {s.segregatingSites, s.meanPairwiseDifferences,
                                  s.wattersonTheta,   s.tajimaD,
                                  s.haplotypes,       s.haplotypeDiversity};
    if (diploid) values.push_back(s.observedHeterozygosity);
    return values;
}

std::vector<double> microsatelliteValues(const MicrosatelliteStatistics& s, bool diploid) {
    std::vector<double> values = {s.alleles, s.expectedHeterozygosity, s.range, s.variance,
                                  s.garzaWilliamsonM};
    if (diploid) values.push_back(s.observedHeterozygosity);
    return values;
}

}  // namespace

// Any type that is not SNP or RFLP gets the DNA sites, Microsatellite included.
const SiteStates& SimulationGenes::sequences(StatisticsType type) const {
    if (type == StatisticsType::Snp) return snp;
    if (type == StatisticsType::Rflp) return rflp;
    return dna;
}

// Also marks every type as having data again, so a reused object starts out like a new one.
void SimulationGenes::clear() {
    dna.clear();
    snp.clear();
    rflp.clear();
    microsatellites.clear();
    for (bool& without : withoutData_) without = false;
}

// -0.0 is written as "0" rather than "-0", and 3.0 becomes "3". Values that are not whole, such as
// 0.123456789, become "0.123457". Whole numbers of 1e15 or more, such as 2e15, fall through to
// %.6g and are written as "2e+15".
std::string formatStatistic(double value) {
    if (std::isnan(value)) return "NA";
    char text[32];
    if (std::fabs(value) < 1e15 && value == std::floor(value)) {
        std::snprintf(text, sizeof text, "%.0f", value == 0.0 ? 0.0 : value);
    } else {
        std::snprintf(text, sizeof text, "%.6g", value);
    }
    return text;
}

// An empty name becomes "sample". Otherwise each byte is handled on its own, so "pop A" becomes
// "pop_A".
std::string cleanSampleName(const std::string& name) {
    std::string clean = name.empty() ? "sample" : name;
    for (char& c : clean) {
        const bool kept = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                          (c >= '0' && c <= '9') || c == '.' || c == '-' || c == '_';
        if (!kept) c = '_';
    }
    return clean;
}

StatisticsTable::StatisticsTable(const std::vector<StatisticsType>& typesPresent,
                                 const std::vector<std::string>& sampleNames,
                                 const std::vector<int>& sampleSizes, bool diploid)
    : diploid_(diploid) {
    // The types are taken in this fixed order whatever the order of typesPresent, and each one is
    // added at most once even if it is listed twice.
    for (StatisticsType type : {StatisticsType::Dna, StatisticsType::Snp, StatisticsType::Rflp,
                                StatisticsType::Microsatellite}) {
        if (std::find(typesPresent.begin(), typesPresent.end(), type) != typesPresent.end())
            types_.push_back(type);
    }
    // "all" is reserved because the pooled columns end in "_all".
    std::set<std::string> used = {"all"};
    int first = 0;
    // Extra entries in the longer of the two lists are ignored.
    for (size_t s = 0; s < sampleNames.size() && s < sampleSizes.size(); ++s) {
        std::string label = cleanSampleName(sampleNames[s]);
        // Two samples named "A" give "A" and "A.2". If "A.2" is also taken, underscores are
        // appended until the label is unused.
        if (used.count(label) != 0) label += "." + std::to_string(s + 1);
        while (used.count(label) != 0) label += "_";
        used.insert(label);
        labels_.push_back(label);
        // Negative sizes count as zero genes. Sizes 3, 0, 2 give the ranges {0,3}, {3,0}, {3,2}.
        const int size = sampleSizes[s] > 0 ? sampleSizes[s] : 0;
        samples_.push_back({first, size});
        first += size;
    }
}

// Out-of-range counts such as 1 or 21 turn the spectrum off instead of failing.
void StatisticsTable::addSiteFrequencySpectrum(int classes) {
    sfsClasses_ = classes >= kMinSfsClasses && classes <= kMaxSfsClasses ? classes : 0;
}

// The distances are stored in the same pair order as the fst columns: (0,1), (0,2), (1,2) for
// three samples. Any pair whose later sample has no position gets NaN. Calling this again replaces
// the earlier distances.
void StatisticsTable::addIsolationByDistance(const std::vector<GeoPosition>& positions) {
    isolationByDistance_ = true;
    pairKilometres_.clear();
    const double unknown = std::numeric_limits<double>::quiet_NaN();
    for (size_t a = 0; a < labels_.size(); ++a) {
        for (size_t b = a + 1; b < labels_.size(); ++b) {
            pairKilometres_.push_back(
                b < positions.size() ? greatCircleKm(positions[a], positions[b]) : unknown);
        }
    }
}

// The ranges are consecutive, so the end of the last range is the total number of genes, or 0 with
// no samples.
int StatisticsTable::numGenes() const {
    return samples_.empty() ? 0 : samples_.back().first + samples_.back().count;
}

// The first loop writes each type's statistics, each one per sample and then "_all", followed by
// all dxy pairs and then all fst pairs. The second loop writes the optional groups type by type,
// in the same order in which row() fills `extra`.
std::string StatisticsTable::header() const {
    std::string line = "simulation";
    const bool prefixed = types_.size() > 1;
    for (StatisticsType type : types_) {
        const std::string prefix = prefixed ? statisticsTypePrefix(type) : "";
        for (const std::string& stat : statisticNames(type, diploid_)) {
            for (const std::string& label : labels_) line += "\t" + prefix + stat + "_" + label;
            line += "\t" + prefix + stat + "_all";
        }
        for (const char* pairStat : {"dxy", "fst"}) {
            for (size_t a = 0; a < labels_.size(); ++a) {
                for (size_t b = a + 1; b < labels_.size(); ++b) {
                    line += "\t" + prefix + pairStat + "_" + labels_[a] + "_" + labels_[b];
                }
            }
        }
    }
    for (StatisticsType type : types_) {
        const std::string prefix = prefixed ? statisticsTypePrefix(type) : "";
        if (hasSpectrum(type)) {
            for (int k = 1; k <= sfsClasses_; ++k)
                line += "\t" + prefix + "sfs_" + std::to_string(k);
        }
        if (isolationByDistance_) line += "\t" + prefix + "ibd_slope\t" + prefix + "ibd_r";
    }
    return line + "\n";
}

bool StatisticsTable::hasSpectrum(StatisticsType type) const {
    return sfsClasses_ > 0 && (type == StatisticsType::Dna || type == StatisticsType::Snp);
}

// Each type's values holds one vector per sample plus the pooled vector last. They are written
// statistic by statistic across the samples, which matches the header.
std::string StatisticsTable::row(int sim, const SimulationGenes& genes) const {
    const GeneRange pooled{0, numGenes()};
    const double kNotAvailable = std::numeric_limits<double>::quiet_NaN();
    std::string line = std::to_string(sim);
    auto put = [&line](double value) {
        line += '\t';
        line += formatStatistic(value);
    };
    // The optional groups, written after every type's columns.
    std::vector<double> extra;
    for (StatisticsType type : types_) {
        const bool hasData = genes.hasData(type);
        // Per sample then pooled, statistic by statistic.
        std::vector<std::vector<double>> values;
        std::vector<double> dxy;
        std::vector<double> fst;
        if (type == StatisticsType::Microsatellite) {
            const LocusRepeats& loci = genes.microsatellites;
            for (const GeneRange& sample : samples_)
                values.push_back(microsatelliteValues(
                    microsatelliteStatistics(loci, sample, diploid_), diploid_));
            values.push_back(
                microsatelliteValues(microsatelliteStatistics(loci, pooled, diploid_), diploid_));
            for (size_t a = 0; a < samples_.size(); ++a) {
                for (size_t b = a + 1; b < samples_.size(); ++b) {
                    const MicrosatellitePair pair =
                        microsatellitePair(loci, samples_[a], samples_[b]);
                    dxy.push_back(pair.between);
                    fst.push_back(pair.fst);
                }
            }
        } else {
            const SiteStates& sites = genes.sequences(type);
            // The haplotypes are computed once per type and shared by the per-sample and pooled
            // statistics.
            const ChromosomeHaplotypes haplotypes = haplotypesByChromosome(sites);
            std::vector<double> pi;
            std::vector<SampleSiteCounts> counts;
            for (const GeneRange& sample : samples_) {
                // Site counts are kept for each sample so that dxy can be computed for every pair
                // below.
                counts.emplace_back(sites, sample);
                const SequenceStatistics stats =
                    sequenceStatistics(sites, haplotypes, sample, diploid_);
                pi.push_back(stats.meanPairwiseDifferences);
                values.push_back(sequenceValues(stats, diploid_));
            }
            values.push_back(
                sequenceValues(sequenceStatistics(sites, haplotypes, pooled, diploid_), diploid_));
            for (size_t a = 0; a < samples_.size(); ++a) {
                for (size_t b = a + 1; b < samples_.size(); ++b) {
                    const double between = meanDifferencesBetween(counts[a], counts[b]);
                    dxy.push_back(between);
                    // Fst comes from the two samples' within-sample pi and their between-sample
                    // differences.
                    fst.push_back(hudsonFst(pi[a], pi[b], between, sites.numSites()));
                }
            }
            // The spectrum always covers the pooled genes. The number of shares, sfsClasses_,
            // matches the header's sfs columns.
            if (hasSpectrum(type)) {
                const std::vector<double> shares = foldedSpectrumShares(sites, pooled, sfsClasses_);
                for (double share : shares) extra.push_back(hasData ? share : kNotAvailable);
            }
        }
        if (isolationByDistance_) {
            // The fst values and pairKilometres_ are in the same pair order. This group also
            // applies to microsatellites.
            const IsolationByDistance fit = isolationByDistance(fst, pairKilometres_);
            extra.push_back(hasData ? fit.slope : kNotAvailable);
            extra.push_back(hasData ? fit.correlation : kNotAvailable);
        }
        // A type without data: every value NA, not those of genes without sites.
        const size_t numStats = statisticNames(type, diploid_).size();
        for (size_t k = 0; k < numStats; ++k) {
            for (const std::vector<double>& ofSample : values)
                put(hasData ? ofSample[k] : kNotAvailable);
        }
        for (double value : dxy) put(hasData ? value : kNotAvailable);
        for (double value : fst) put(hasData ? value : kNotAvailable);
    }
    // Written after every type's main columns, in the same order as the header's second loop.
    for (double value : extra) put(value);
    return line + "\n";
}

const char* statisticsTypePrefix(StatisticsType type) {
    switch (type) {
        case StatisticsType::Dna:
            return "dna_";
        case StatisticsType::Snp:
            return "snp_";
        case StatisticsType::Rflp:
            return "rflp_";
        case StatisticsType::Microsatellite:
            return "msat_";
    }
    // Only reached if type holds none of the four enumerators.
    return "";
}
